// Frame sources of the file viewer: single images, image folders and the
// image list, frame loading, navigation through the list and the detector
// run over the file viewer's images.
//
// Threads. The source buttons run on the window thread: they change the
// "path" options there, then open on a thread of their own, which holds the
// ViewerState and hands every window operation (tab selection, dialogs, the
// configuration propagation and its text tab) to the window thread, waiting
// for it with no lock held. The image list (paths, use_rgb, use_depth,
// num_im) is built aside and stored together by the file browser
// (file_browser.hpp), so no thread sees the list of one folder with the
// count of another; im_ind, rgbd_path and the file viewer's frame are each
// replaced whole.
#include <fmt/core.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <exception>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mylo/basic/vistrel/basgui.hpp"
#include "mylo/basic/vistrel/internal/path_options.hpp"
#include "mylo/basic/vistrel/internal/viewer_state.hpp"
#include "mylo/basic/vistrel/internal/worker_calls.hpp"
#include "mylo/utils/brindle/rgbd.hpp"
#include "mylo/utils/tramble/arrays/mavren.hpp"
#include "mylo/utils/tramble/display/timer.hpp"
#include "mylo/utils/tramble/tramble.hpp"
#include "mylo/utils/tramble/values/cores.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/image_file.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo::vistrel {

namespace {

using internal::current_mode;
using internal::detect_picture;
using internal::kTag;
using internal::need_hook;
using internal::path_section;
using internal::picture_order;
using internal::print_line;
using internal::remove_path_option;
using internal::report_current;
using internal::start_task;
using tramble::CFG;

// Element `i` of `v`, a negative index counting from the end.
template <class T>
const T& element(const std::vector<T>& v, std::int64_t i) {
  const auto n = static_cast<std::int64_t>(v.size());
  const std::int64_t k = i < 0 ? i + n : i;
  if (k < 0 || k >= n) throw IndexError("list index out of range");
  return v[static_cast<std::size_t>(k)];
}

std::string text_option(const CFG& cfg, const char* name) {
  const Value v = cfg.get(name);
  if (!v.is_str()) throw TypeError(fmt::format("option '{}' must be a text, not {}", name, v.type_name()));
  return v.as_str();
}

std::string slashes(std::string p) {
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

// An image list with what it was listed for.
struct Listing {
  std::vector<Entry> paths;
  bool use_rgb = false;
  bool use_depth = false;
};

// The image list of the open folder, by the flat configuration's patterns.
// A pattern option holding one text is turned into a one-element list in
// the flat configuration (a new flat object holding the same values).
Listing make_listing(ViewerState& st) {
  std::string root;
  std::shared_ptr<CFG> flat;
  Listing out;
  const std::optional<std::string> open = st.files->data_root();
  if (!open) throw AttributeError("'BasGUI' object has no attribute 'data_root'");
  root = *open;
  for (;;) {
    flat = st.config->args();
    if (!flat) throw AttributeError("'BasGUI' object has no attribute 'args'");
    std::shared_ptr<CFG> fresh;
    for (const char* name : {"im_suffixes", "depth_suffixes"}) {
      if (!flat->has(name) || !flat->get(name).is_str()) continue;
      if (!fresh) fresh = std::make_shared<CFG>(*flat);
      fresh->set(name, Value::list({flat->get(name)}));
    }
    if (!fresh) break;
    // Stored unless another flat configuration took its place meanwhile
    // (then that one is looked at).
    if (st.config->replace_args(flat, fresh)) {
      flat = fresh;
      break;
    }
  }
  out.use_rgb = flat->has("im_suffixes");
  out.use_depth = flat->has("depth_suffixes");
  const tramble::Tramble tb;
  if (out.use_rgb != out.use_depth) {
    const char* name = out.use_rgb ? "im_suffixes" : "depth_suffixes";
    for (const std::string& pattern : tramble::text_list(flat->get(name), name))
      for (std::string& p : path_glob(path_join(root, pattern), true)) {
        std::string im = slashes(std::move(p));
        if (tb.isimpath(im)) out.paths.push_back({std::move(im)});
      }
  } else if (out.use_rgb) {
    const auto colour = tramble::text_list(flat->get("im_suffixes"), "im_suffixes");
    const auto depth = tramble::text_list(flat->get("depth_suffixes"), "depth_suffixes");
    for (std::size_t i = 0; i < colour.size() && i < depth.size(); ++i)
      for (std::string& p : path_glob(path_join(root, colour[i]), true)) {
        std::string im = slashes(std::move(p));
        if (!tb.isimpath(im)) continue;
        std::string d = path_pair(im, root, colour[i], depth[i]);
        if (path_exists(d)) out.paths.push_back({std::move(im), std::move(d)});
      }
  }
  return out;
}

// Brings the picture tab `index` to the front (on the window thread).
void select_tab(ViewerState& st, int index) {
  if (!st.viewer_parent) throw AttributeError("'BasGUI' object has no attribute 'viewer_parent'");
  st.window_call([nb = *st.viewer_parent, index] { nb.call({"select", index}); });
}

tolvin::TkRef need_tk(const ViewerState& st) {
  if (!st.tk) throw tolvin::TclError("the viewer window is closed");
  return *st.tk;
}

// The body of an open: see BasGUI::open_dir_. `gui` is used on the window
// thread only, while its window (and so the viewer) exists.
void open_dir_in(const std::shared_ptr<ViewerState>& stp, BasGUI* gui,
                 const std::optional<std::string>& data_root, const std::optional<std::string>& im_suffixes,
                 const std::optional<std::string>& depth_suffixes) {
  ViewerState& st = *stp;
  // Before the guard: a failure here is the caller's.
  if (st.viewer_parent) select_tab(st, st.num_viewer - 1);
  try {
    std::string root;
    if (data_root) {
      root = *data_root;
    } else {
      root = st.window_call([tk = need_tk(st)] {
        return tk.call({"tk_chooseDirectory", "-initialdir", "data", "-title", "Select root directory"});
      });
    }
    st.files->set_data_root(root);
    st.config->edit([&](CFG& args_) {
      std::shared_ptr<CFG> path = path_section(args_);
      if (im_suffixes) path->set("im_suffixes", Value(*im_suffixes));
      if (depth_suffixes) path->set("depth_suffixes", Value(*depth_suffixes));
      path->set("root_dir", Value(root));
    });
    st.window_call([gui] { gui->update_after_change_args_(); });
    print_line(fmt::format("Root {} selected ...", root));

    Listing listing = make_listing(st);
    const auto n = static_cast<std::int64_t>(listing.paths.size());
    const bool use_rgb = listing.use_rgb, use_depth = listing.use_depth;
    // The entry is taken from this listing in the same step: an open on
    // another thread may publish its own list right after.
    const std::optional<Entry> entry = st.files->open_list(std::move(listing.paths), use_rgb, use_depth);
    if (n == 0) {
      print_line(fmt::format("No image in {} ...", root));
      return;
    }
    print_line(fmt::format("{} images ...", n));
    if (!entry) return;
    st.display->set_rgbd(-1, st.get_rgbd_from_path(entry, use_rgb, use_depth));
    st.update_im_viewer();
  } catch (...) {
    // Guarded: an open that fails stops where it is, silently.
  }
}

// A "Range" text as an integer: decimal digits with an optional sign and
// blanks around them; none for any other text. Values beyond 64 bits are
// held at the nearest 64-bit value (they are clamped to the list anyway).
std::optional<std::int64_t> range_number(const std::string& text) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  std::size_t b = 0, e = text.size();
  while (b < e && blank(text[b])) ++b;
  while (e > b && blank(text[e - 1])) --e;
  bool negative = false;
  if (b < e && (text[b] == '+' || text[b] == '-')) negative = text[b++] == '-';
  if (b == e) return std::nullopt;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t v = 0;
  for (std::size_t i = b; i < e; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    const int d = text[i] - '0';
    v = v > (kMax - d) / 10 ? kMax : v * 10 + d;
  }
  return negative ? -v : v;
}

// The picture of image file `p` as imread reads it with `flags`, the
// colour (IMREAD_COLOR) in red-green-blue order.
cv::Mat read_picture(const std::string& p, int flags) {
  return read_image_file_on_demand(p, flags,
                                   flags == cv::IMREAD_COLOR ? ChannelOrder::rgb : ChannelOrder::bgr);
}

std::int64_t clamp_index(std::int64_t v, std::int64_t n) {
  return std::min(std::max(v, std::int64_t{0}), n - 1);
}

}  // namespace

// ---- frames from files --------------------------------------------------------------------

std::shared_ptr<brindle::RGBD> ViewerState::get_rgbd_from_path(const std::optional<Entry>& entry,
                                                               std::optional<bool> with_rgb,
                                                               std::optional<bool> with_depth) {
  Entry files;
  bool read_rgb = false, read_depth = false;
  {
    const FileBrowser::Snapshot shown = this->files->snapshot();
    auto take = [](const auto& given, const auto& field, const char* name) {
      if (given) return *given;
      if (!field) throw AttributeError(fmt::format("'BasGUI' object has no attribute '{}'", name));
      return *field;
    };
    files = take(entry, shown.rgbd_path, "rgbd_path");
    read_rgb = take(with_rgb, shown.use_rgb, "use_rgb");
    read_depth = take(with_depth, shown.use_depth, "use_depth");
  }
  if (files.empty()) throw IndexError("an image entry holds no path");
  const bool rot = display->flag(&DisplayFlags::rot_90);
  // Two files are decoded at once, the depth file on a thread of its own,
  // when the process has a second core to run it on.
  std::future<cv::Mat> depth_file;
  static const bool two_cores = usable_cores() > 1;
  if (two_cores && read_depth && read_rgb && files.size() > 1)
    depth_file = std::async(std::launch::async, read_picture, files.back(), cv::IMREAD_UNCHANGED);
  std::optional<cv::Mat> rgb, depth;
  if (read_rgb) {
    const std::string& p = files.front();
    rgb = read_picture(p, cv::IMREAD_COLOR);
    if (rgb->empty()) throw ValueError(fmt::format("cannot read the colour image '{}'", p));
    if (rot) cv::rotate(*rgb, *rgb, cv::ROTATE_90_COUNTERCLOCKWISE);
  }
  if (read_depth) {
    const std::string& p = files.back();
    cv::Mat d = depth_file.valid() ? depth_file.get() : read_picture(p, cv::IMREAD_UNCHANGED);
    if (!d.empty()) {
      if (rot) cv::rotate(d, d, cv::ROTATE_90_COUNTERCLOCKWISE);
      depth = std::move(d);
    } else if (rot) {
      throw ValueError(fmt::format("cannot read the depth image '{}' to turn it", p));
    }
  }
  std::shared_ptr<const tramble::WorkSpace> ws = config->workspace();
  std::shared_ptr<CFG> flat = config->args();
  if (!flat) throw AttributeError("'BasGUI' object has no attribute 'args'");
  return std::make_shared<brindle::RGBD>(
      brindle::RGBDArgs{.rgb = std::move(rgb),
                        .depth = std::move(depth),
                        .workspace = ws ? std::optional<tramble::WorkSpace>(*ws) : std::nullopt,
                        .depth_min = flat->get<double>("depth_min"),
                        .depth_max = flat->get<double>("depth_max")});
}

// ---- the image list -----------------------------------------------------------------------

void ViewerState::get_im_list() {
  Listing listing = make_listing(*this);
  files->set_list(std::move(listing.paths), listing.use_rgb, listing.use_depth);
}

// ---- single images ------------------------------------------------------------------------

void BasGUI::open_image() {
  start_task(*state, "img", [st = state] { st->open_image_(); });
}

void ViewerState::open_image_() {
  try {
    const std::string path = window_call([tk = need_tk(*this)] {
      return tk.call({"tk_getOpenFile", "-initialdir", "data"});
    });
    // A cancelled dialog (no path) or a path that names nothing: nothing
    // to say.
    if (path.empty() || !path_exists(path)) return;
    if (!tramble::Tramble().isimpath(path)) {
      print_line(fmt::format("{} is not an image ...", path));
      return;
    }
    const Entry entry{path};
    files->set_rgbd_path(entry);
    display->set_rgbd(-1, get_rgbd_from_path(entry, true, false));
    update_im_viewer();
    select_tab(*this, num_viewer - 1);
  } catch (...) {
    // Guarded: stops where it failed, silently.
  }
}

// ---- image folders ------------------------------------------------------------------------

void BasGUI::open_dir() {
  state->config->edit([](CFG& args_) {
    path_section(args_)->set("im_suffixes", Value("*"));
    remove_path_option(args_, "depth_suffixes");
  });
  start_task(*state, "dir",
             [st = state, gui = this] { open_dir_in(st, gui, std::nullopt, std::nullopt, std::nullopt); });
}

void BasGUI::open_rgbd_dir() {
  state->config->edit([](CFG& args_) {
    std::shared_ptr<CFG> path = path_section(args_);
    path->set("im_suffixes", Value("image/*"));
    path->set("depth_suffixes", Value("depth/*"));
  });
  start_task(*state, "root>",
             [st = state, gui = this] { open_dir_in(st, gui, std::nullopt, std::nullopt, std::nullopt); });
}

void BasGUI::open_dir_from_args(const std::shared_ptr<GuiModule>& module) {
  if (module) {
    std::shared_ptr<CFG> module_args_ = module->args_.get();
    if (module_args_ && module_args_->has("path"))
      copy_args_sections_from_module(module_args_, std::vector<std::string>{"path"});
  }
  // The root as the options now stand, the entry's copied in.
  const std::string root = text_option(*path_section(*state->config->sections()), "root_dir");
  start_task(*state, "cfg>",
             [st = state, gui = this, root] { open_dir_in(st, gui, root, std::nullopt, std::nullopt); });
}

void BasGUI::open_dir_(const std::optional<std::string>& data_root,
                       const std::optional<std::string>& im_suffixes,
                       const std::optional<std::string>& depth_suffixes) {
  open_dir_in(state, this, data_root, im_suffixes, depth_suffixes);
}

// ---- navigation -----------------------------------------------------------------------------

void BasGUI::next_im(bool forward) {
  ViewerState& st = *state;
  try {
    const int tab = st.get_current_tab_ind();
    if (tab >= st.num_viewer) return;
    if (tab < st.num_viewer - 1) {
      std::shared_ptr<GuiModule> sensor = st.tab2sensor(tab);
      if (!sensor) throw ValueError("the selected tab belongs to no sensor entry");
      sensor->flag_get_data = true;  // live again, for good
      st.display->set_flag(&DisplayFlags::show_detected, false);
      return;
    }
    const std::optional<FileBrowser::Step> step = st.files->step(forward);
    if (!step) return;  // no folder opened yet
    print_line(fmt::format("[{}/{}] {}", step->im_ind, step->num_im, element(step->entry, 0)));
    st.display->set_rgbd(-1, st.get_rgbd_from_path(step->entry, step->use_rgb, step->use_depth));
    if (st.hold_detect()) {
      std::shared_ptr<GuiModule> module;
      std::int64_t method_ind = 0;
      {
        std::shared_ptr<const CameraRuns::LastRun> last = st.runs->last_run();
        module = last->module;
        method_ind = last->method_ind.value_or(0);
      }
      st.run_detect_dir_(module, static_cast<int>(method_ind));
      st.display->set_flag(&DisplayFlags::show_detected, true);
    } else {
      st.display->set_flag(&DisplayFlags::show_detected, false);
    }
    st.update_im_viewer();
  } catch (...) {
    // Guarded: stops at the failing step, silently.
  }
}

// ---- the detector over the file viewer's images ------------------------------------------

void ViewerState::run_detect_dir_(const std::shared_ptr<GuiModule>& module, int method_ind) {
  if (!module) throw ValueError("no detector entry to run");
  const bool acc = flag_run_acc_var && flag_run_acc_var->get();
  const bool range_mode = acc || (flag_run_all_var && flag_run_all_var->get());

  // The entries to process.
  std::vector<Entry> chosen;
  {
    const FileBrowser::Snapshot shown = files->snapshot();
    if (range_mode) {
      if (!shown.paths) throw AttributeError("'BasGUI' object has no attribute 'paths'");
      chosen = *shown.paths;
    } else if (shown.rgbd_path) {
      chosen.push_back(*shown.rgbd_path);
    }
  }
  if (!range_mode && chosen.empty()) {
    print_line(fmt::format("{} No image loaded...", kTag));
    return;
  }
  std::shared_ptr<ModuleWorker> worker = module->worker.get();
  if (!worker) throw AttributeError(fmt::format("the detector entry '{}' has no worker", module->name));
  auto& det = need_hook<DetectorWorker>(worker, *module, "gui_process_single");

  const auto n = static_cast<std::int64_t>(chosen.size());
  auto range_text = [](const std::optional<StringVar>& var) { return var ? var->get() : std::string(); };
  const std::optional<std::int64_t> lo = range_number(range_text(str_range_min));
  const std::optional<std::int64_t> hi = range_number(range_text(str_range_max));
  const std::int64_t start = lo ? clamp_index(*lo, n) : 0;
  const std::int64_t end = std::max(hi ? clamp_index(*hi, n) : n, start);

  if (acc) {
    std::lock_guard lk(module->worker_mutex);
    det.init_acc();
  }
  const std::string mode = current_mode(*this);
  // Each result's file is written while the next frames are read and run
  // (its sync to disk is mostly waiting on the disk); a few at a time, the
  // oldest collected first. An error ends the run when it is collected, and
  // every file is collected before the run returns (or, on an error, when
  // this goes out of scope).
  constexpr std::size_t kSavesInFlight = 3;
  std::deque<std::future<void>> saving;
  auto collect = [&saving](std::size_t keep) {
    while (saving.size() > keep) {
      std::future<void> oldest = std::move(saving.front());
      saving.pop_front();
      oldest.get();
    }
  };
  for (std::int64_t j = 0; j < n; ++j) {
    if (tasks->stopping()) break;  // the window is closing: the run ends
    const Entry& entry = chosen[static_cast<std::size_t>(j)];
    if (entry.empty()) throw IndexError("an image entry holds no path");
    std::shared_ptr<brindle::RGBD> frame;
    if (range_mode) {
      if (j < start) continue;
      if (j > end) break;
      frame = get_rgbd_from_path(entry);
      print_line(fmt::format("[{}/{}] {}", j, n, entry.front()));
    } else {
      frame = display->rgbd(-1);
      if (!frame) throw ValueError("the file viewer has no frame");
    }
    const std::string filename = path_basename(entry.front());

    tramble::Timer timer;
    const std::optional<cv::Mat> result = detect_picture(det, *module, frame, method_ind, filename, mode);
    const std::shared_ptr<const cv::Mat> detected =
        result ? std::make_shared<const cv::Mat>(*result) : nullptr;
    display->set_detected(detected);
    timer.pin_time("predict_time");
    print_line(timer.pin_times_str());
    show_detected(frame, module->type);
    const DisplaySnapshot now = display->snapshot();
    if (!result || !now.detected_disp) continue;
    // The display's copy of this result: nobody changes its pixels (the
    // worker may reuse its own memory for the next frame), so the writer and
    // the tab take it as it is. When another result was set meanwhile, the
    // display's copy is that one's, and the run copies its own.
    const std::shared_ptr<const cv::Mat> kept =
        now.detected == detected ? now.detected_disp : std::make_shared<const cv::Mat>(result->clone());

    const std::string run_dir = path_join(text_option(*config->args(), "root_dir"),
                                          fmt::format("{}_run{}", module->short_name, method_ind + 1));
    collect(kSavesInFlight - 1);
    saving.push_back(std::async(std::launch::async, [kept, path = path_join(run_dir, filename)] {
      tramble::Mavren().save_array_v3(*kept, path, false, picture_order(*kept));
    }));
    if (module->run_thread) show_result(*kept, -1, *frame, mode, true);
  }
  collect(0);
  if (acc) {
    std::lock_guard lk(module->worker_mutex);
    det.finalize_acc();
  }
}

}  // namespace mylo::vistrel
