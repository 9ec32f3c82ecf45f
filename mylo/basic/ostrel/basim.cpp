/*
 * Gives the image mixin its behaviour. load_params stores the configuration, adds absent options
 * as none, builds the optional work space and reads the background images. get_rgbd merges the
 * caller's arrays with those members and the configuration's depth options into a new RGBD.
 * save_rgbd writes the colour and depth images under root_dir with one shared name. get_rgbd, and
 * save_rgbd for a frame with any image, read args and raise AttributeError until load_params has
 * stored a configuration.
 */
#include "mylo/basic/ostrel/basim.hpp"

#include <fmt/format.h>

#include <chrono>
#include <iostream>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "mylo/basic/ostrel/internal/first_image.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/path.hpp"
#include "mylo/utils/tramble/values/timefmt.hpp"

namespace mylo::ostrel {

namespace {

// A text option; AttributeError when absent, TypeError for another kind.
std::string text_option(const CFG& cfg, std::string_view name) {
  Value v = cfg.get(name);
  if (!v.is_str()) throw TypeError(fmt::format("option '{}' must be a text, not {}", name, v.type_name()));
  return v.as_str();
}

// The configuration, or AttributeError when the object has none.
CFG& require_args(const std::shared_ptr<CFG>& args, std::string_view need) {
  if (!args) throw AttributeError(fmt::format("no configuration: cannot read '{}'", need));
  return *args;
}

// The 20-digit time string of now, unique in this process: when the clock
// gives a microsecond already handed out, the next free one is taken, so
// captures saved at once by several threads never share a name.
std::string unique_time_str() {
  using namespace std::chrono;
  static std::mutex mutex;
  static system_clock::time_point last{};
  // The time is cut to whole microseconds, so one microsecond is the smallest step the "%f" field
  // shows and the step used below.
  system_clock::time_point t = time_point_cast<microseconds>(system_clock::now());
  {
    std::lock_guard lock(mutex);
    // Two threads reading the same microsecond, say ...05.000007: the second finds t <= last and
    // takes ...05.000008. A clock that stepped backwards is handled the same way.
    if (t <= last) t = last + microseconds(1);
    last = t;
  }
  return format_local_time("%Y%m%d%H%M%S%f", t);
}

}  // namespace

BasIm::~BasIm() = default;

void BasIm::load_params(std::shared_ptr<CFG> a) {
  args = std::move(a);
  if (!args) return;
  CFG& cfg = *args;
  // Once these options exist as none, the get and value_cast calls below and in get_rgbd see none
  // instead of raising for a missing option.
  for (const char* option : {"depth_inpaint_rad", "depth_denoise_ksize", "crop_rect", "crop_poly"})
    if (!cfg.has(option)) cfg.set(option, Value());

  const Value crop_poly = cfg.get("crop_poly");
  const Value crop_rect = cfg.get("crop_rect");
  if (!crop_poly.is_none() || !crop_rect.is_none()) {
    // The work space is built in a local first, so an exception from poly_from_value,
    // box_from_value or bound_margin's cast leaves the member workspace as it was.
    std::optional<omnivel::WorkSpace> ws;
    ws.emplace(crop_poly.is_none() ? std::nullopt : std::optional(tramble::poly_from_value(crop_poly)),
               crop_rect.is_none() ? std::nullopt : std::optional(tramble::box_from_value(crop_rect)),
               value_cast<std::optional<std::int64_t>>(cfg.get("bound_margin")));
    workspace = std::move(ws);
  } else {
    workspace = std::nullopt;
  }

  // With bg_dir set, both root_dir and bg_dir must be texts; text_option raises otherwise.
  if (cfg.has("bg_dir")) {
    const std::string fold = path_join(text_option(cfg, "root_dir"), text_option(cfg, "bg_dir"));
    std::optional<cv::Mat> rgb =
        internal::read_first_image(path_join(fold, "rgb.*"), cv::IMREAD_COLOR, ChannelOrder::rgb);
    bg_rgb = std::move(rgb);
    bg_depth = internal::read_first_image(path_join(fold, "depth.*"), cv::IMREAD_UNCHANGED);
  } else {
    bg_rgb = std::nullopt;
    bg_depth = std::nullopt;
  }
  std::cout << "BasIm params loaded ...\n";
}

std::shared_ptr<RGBD> BasIm::get_rgbd(const GetRgbdArgs& a) {
  MYLO_ASSERT(a.rgb || a.depth);
  CFG& cfg = require_args(args, "depth_denoise_ksize");
  // A background the caller gives replaces the member for this call only; the member is not
  // changed.
  const std::optional<cv::Mat>& rgb_bg = a.bg_rgb ? a.bg_rgb : bg_rgb;
  const std::optional<cv::Mat>& depth_bg = a.bg_depth ? a.bg_depth : bg_depth;
  // This covers a configuration changed after load_params, so the cast below sees none rather than
  // a missing option.
  if (!cfg.has("depth_denoise_ksize")) cfg.set("depth_denoise_ksize", Value());
  return RGBD::create({
      .rgb = a.rgb,
      .depth = a.depth,
      .workspace = workspace,
      .rgb_bg = rgb_bg,
      .depth_bg = depth_bg,
      .depth_unit = a.depth_uint,
      .depth_min = cfg.get("depth_min").as_float(),
      .depth_max = cfg.get("depth_max").as_float(),
      .depth_denoise_ksize = value_cast<std::optional<std::int64_t>>(cfg.get("depth_denoise_ksize")),
  });
}

void BasIm::save_rgbd(const RGBD& rgbd, std::optional<std::string> filename,
                      const std::string& save_dir_name) {
  // The day is taken once, so both files of a capture land in the same MMDD folder even across
  // midnight.
  const std::string day = omnivel::Tramble().get_current_time_str("%m%d");
  const omnivel::Mavren mavren;
  if (rgbd.hasRgb) {
    const std::string root = text_option(require_args(args, "root_dir"), "root_dir");
    // The name save_array returns is kept in filename, so the depth write below reuses it instead
    // of taking a new time string.
    filename = mavren.save_array(rgbd.bgr(), std::vector<std::string>{root, save_dir_name, day, "image"},
                                 filename ? *filename : unique_time_str());
  }
  if (rgbd.hasDepth) {
    const std::string root = text_option(require_args(args, "root_dir"), "root_dir");
    mavren.save_array(*rgbd.depth, std::vector<std::string>{root, save_dir_name, day, "depth"},
                      filename ? *filename : unique_time_str());
  }
  std::cout << "image saved ...\n";
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

void BasImObj::load_params(std::shared_ptr<CFG> a) {
  // BasObj's load step runs first; BasIm's then has the final say on args.
  BasObj::load_params(a);
  BasIm::load_params(std::move(a));
}

}  // namespace mylo::ostrel
