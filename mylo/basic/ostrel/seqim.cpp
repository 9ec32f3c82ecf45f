/*
 * Lists an image folder into entries, builds a frame from each entry's colour, depth and
 * background images, and walks the entries one by one. get_im_list fills paths and num_im from the
 * configuration. run waits in paths_exist until num_im is positive; then for each entry it sets
 * ind and rgbd_path, filters the stem through process_this, builds the frame and calls
 * process_single. move_processed_rgbd checks every target of the current entry before renaming any
 * file.
 */
#include "mylo/basic/ostrel/seqim.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iostream>
#include <opencv2/highgui.hpp>  // cv::WINDOW_NORMAL only; windows go through tramble
#include <opencv2/imgproc.hpp>

#include "mylo/basic/ostrel/internal/first_image.hpp"
#include "mylo/basic/ostrel/internal/moves.hpp"
#include "mylo/utils/tramble/display/window.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/exit_hook.hpp"
#include "mylo/utils/tramble/values/literal.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo::ostrel {

namespace {

// The patterns of option `name`: a text becomes a list holding it, written
// back into the configuration; a list or tuple must hold texts.
std::vector<std::string> pattern_list(CFG& cfg, const char* name) {
  // The value is converted before anything is written back, so a value that is neither a text nor
  // a list of texts fails and leaves the configuration unchanged.
  const Value v = cfg.get(name);
  std::vector<std::string> out = tramble::text_list(v, name);
  if (v.is_str()) cfg.set(name, Value::list({v}));
  return out;
}

std::string text_of(const CFG& cfg, const char* name) {
  Value v = cfg.get(name);
  if (!v.is_str()) throw TypeError(fmt::format("option '{}' must be a text, not {}", name, v.type_name()));
  return v.as_str();
}

std::string slashes(std::string p) {
  // "slash/a\b.png" is listed as "slash/a/b.png".
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

// Whether the option value `holder` holds the stem: list and tuple entries
// by equality, dict keys, a text by occurrence.
bool holds(const Value& holder, const std::string& stem) {
  // A text holds any stem that occurs inside it: "abcdef" holds "cde", and "xx" holds "x".
  if (holder.is_str()) return holder.as_str().find(stem) != std::string::npos;
  if (holder.is_sequence()) {
    const Value key(stem);
    for (const Value& item : holder.items())
      if (item == key) return true;
    return false;
  }
  if (holder.is_dict()) return holder.as_dict().contains(Value(stem));
  throw TypeError(fmt::format("a list of image names must be a list or a text, not {}", holder.type_name()));
}

}  // namespace

// ---- BasSeqIm -------------------------------------------------------------------

void BasSeqIm::get_im_list() {
  use_rgb = args && args->has("im_suffixes");
  use_depth = args && args->has("depth_suffixes");
  std::vector<ImEntry> found;
  // Exactly one pattern option: each match of each pattern becomes a one-path entry, so a file
  // matched by two patterns is listed twice. root_dir is read once per pattern, so an empty
  // pattern list never reads it.
  if (use_rgb != use_depth) {
    const auto patterns = pattern_list(*args, use_rgb ? "im_suffixes" : "depth_suffixes");
    for (const std::string& pattern : patterns)
      for (std::string& p : path_glob(path_join(text_of(*args, "root_dir"), pattern), true))
        found.push_back({slashes(std::move(p))});
  } else if (use_rgb) {
    const auto colour = pattern_list(*args, "im_suffixes");
    const auto depth = pattern_list(*args, "depth_suffixes");
    for (std::size_t i = 0; i < colour.size() && i < depth.size(); ++i) {
      const std::string root = text_of(*args, "root_dir");
      for (std::string& p : path_glob(path_join(root, colour[i]), true)) {
        std::string c = slashes(std::move(p));
        std::string d = path_pair(c, root, colour[i], depth[i]);
        // A colour file whose derived depth path does not exist gives no entry.
        if (path_exists(d)) found.push_back({std::move(c), std::move(d)});
      }
    }
  }
  paths = std::move(found);
  num_im = static_cast<std::int64_t>(paths.size());
  // has_bg is set only here, so a bg_dir added later takes effect only after the folder is listed
  // again.
  has_bg = args && args->has("bg_dir");
}

void BasSeqIm::get_rgbd_from_path(const ImEntry& entry) {
  MYLO_ASSERT(!entry.empty());
  std::optional<cv::Mat> rgb, depth, rgb_bg, depth_bg;
  if (use_rgb) {
    const std::string& p = entry.front();
    cv::Mat im = read_image_file_on_demand(p, cv::IMREAD_COLOR, ChannelOrder::rgb);
    // The throw comes before rgbd is assigned, so the previous frame stays.
    if (im.empty()) throw ValueError(fmt::format("cannot read the colour image '{}'", p));
    rgb = std::move(im);
  }
  if (use_depth) {
    const std::string& p = entry.back();
    cv::Mat d = read_image_file_on_demand(p, cv::IMREAD_UNCHANGED);
    if (!d.empty()) depth = std::move(d);
  }
  // The background folder is searched again on every call, so a background file replaced between
  // frames is read anew. A missing rgb.* or depth.* gives no background.
  if (has_bg) {
    const std::string fold = path_join(text_of(*args, "root_dir"), text_of(*args, "bg_dir"));
    rgb_bg = internal::read_first_image(path_join(fold, "rgb.*"), cv::IMREAD_COLOR, ChannelOrder::rgb);
    depth_bg = internal::read_first_image(path_join(fold, "depth.*"), cv::IMREAD_UNCHANGED);
  }
  // The qualified call bypasses virtual dispatch, so a subclass's get_rgbd is never used here.
  rgbd = BasIm::get_rgbd({.rgb = rgb, .depth = depth, .bg_rgb = rgb_bg, .bg_depth = depth_bg});
}

// ---- BasSeqImObj ----------------------------------------------------------------

void BasSeqImObj::load_params(std::shared_ptr<CFG> a) {
  // The listing runs before wait_key is read, so paths and num_im are set even when the missing
  // option throws.
  BasObj::load_params(a);
  BasIm::load_params(a);
  BasSeqIm::get_im_list();
  if (!args) throw AttributeError("no configuration: cannot read 'wait_key'");
  if (!args->get("wait_key").truthy()) return;
  const auto windows = tramble::image_windows();
  windows->named_window("viewer", cv::WINDOW_NORMAL);
  const Value size = args->get("window_size");
  // window_size is (height, width), and the width goes first here: (300, 500) gives a window 500
  // wide and 300 high. A one-entry size fails after the window already exists.
  windows->resize_window("viewer", value_cast<int>(size[1]), value_cast<int>(size[0]));
}

bool BasSeqImObj::paths_exist() {
  if (!num_im) throw AttributeError("the folder was never listed: no image count");
  if (*num_im > 0) return true;
  if (!args) throw AttributeError("no configuration: cannot read 'root_dir'");
  std::cout << "No images in " << plain_text(args->get("root_dir")) << '\n';
  if (!args->get("wait_key").truthy()) {
    std::cout.flush();
    exit_process(1);
  }
  const auto windows = tramble::image_windows();
  windows->show("viewer", cv::Mat(400, 600, CV_8UC1, cv::Scalar(150)));
  std::cout << "ESC: to exit,\tANY_KEY: to run with different configs ...\n";
  std::cout.flush();
  if (windows->wait_key(0) == 27) exit_process(0);
  // The reload lists the folder again. Returning false makes run call this once more, so the
  // prompt repeats until images appear or escape is pressed.
  reload_params();
  return false;
}

bool BasSeqImObj::process_this() {
  MYLO_ASSERT(!rgbd_path.empty());
  // Only the first path names the image: "/r/image/a.b.png" gives "a.b" and ".png", while
  // ".hidden" gives stem ".hidden" and no extension.
  std::tie(filename, fileext) = path_splitext(path_basename(rgbd_path.front()));
  const bool has_images = args && args->has("images");
  const bool has_ignores = args && args->has("ignores");
  // images is checked before ignores, and an empty images list skips every image.
  if (has_images && !holds(args->get("images"), filename)) {
    std::cout << ">>> This image not in test list >>> Skip\n";
    omnivel::Tramble().clscr();
    return false;
  }
  if (has_ignores && holds(args->get("ignores"), filename)) {
    std::cout << ">>> This image in ignore list >>> Skip\n";
    omnivel::Tramble().clscr();
    return false;
  }
  return true;
}

void BasSeqImObj::process_single() { std::cout << "processing single ... \n"; }

void BasSeqImObj::run() {
  while (!paths_exist()) {
  }
  const std::int64_t n = *num_im;
  for (std::int64_t i = 0; i < n; ++i) {
    // These are set before the filter, so they also name a skipped image.
    ind = i;
    rgbd_path = paths[static_cast<std::size_t>(i)];
    std::cout << "Image " << i << " out of " << n << '\n' << rgbd_path.front() << '\n';
    if (!process_this()) continue;
    get_rgbd_from_path(rgbd_path);
    process_single();
  }
}

void BasSeqImObj::move_processed_rgbd() {
  std::vector<internal::Move> moves;
  for (const std::string& p : rgbd_path)
    moves.emplace_back(p, path_join(path_dirname(p) + "_processed", path_basename(p)));
  // All targets are checked before the first rename, so one taken target also keeps the entry's
  // other files in place.
  internal::check_targets_free(moves);
  for (const auto& [src, dst] : moves) {
    const std::string fold = path_dirname(dst);
    if (!path_exists(fold)) path_makedirs(fold, true);
    internal::rename_no_replace(src, dst);
  }
}

// ---- BasSeqImDetectObj ------------------------------------------------------------

void BasSeqImDetectObj::construct(const ObjArgs& a) {
  BasSeqImObj::construct(a);
  BasDetectObj::construct(a);
}

void BasSeqImDetectObj::reload_params() {
  BasSeqImObj::reload_params();
  BasDetectObj::reload_params();
}

}  // namespace mylo::ostrel
