/*
 * Runs a camera driver's viewer loop: each pass gets a frame, shows it, maps the pressed key
 * through a command table and dispatches that command. load_params builds the table from the
 * option 'command' and adds "0" for do_nothing, which is the key an idle pass yields. Recording,
 * captures, frame transfer and workspace selection are all handled inside run. The window's mouse
 * callback reaches the sensor only through a shared, mutex-guarded target that the destructor
 * clears. ESC releases everything and exits the process, while any other exception ends run after
 * "unexpected stop ...".
 */
#include "mylo/sensor/corvex/sensor.hpp"

#include <fmt/format.h>

#include <chrono>
#include <iostream>
#include <limits>
#include <opencv2/highgui.hpp>  // window flags only; windows go through tramble
#include <opencv2/imgproc.hpp>
#include <thread>
#include <vector>

#include "mylo/utils/tramble/arrays/mavren.hpp"
#include "mylo/utils/tramble/display/window.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/exit_hook.hpp"
#include "mylo/utils/tramble/values/ndarray.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo::corvex {

namespace {

// The tag in front of the errors the loop prints and goes on after.
constexpr std::string_view kTag = "++++++++++";

// Ends the line and makes it visible before a wait.
void print_line(std::string_view text) { std::cout << text << std::endl; }

// The option the caller needs is named in the error message.
CFG& require_args(const std::shared_ptr<CFG>& args, std::string_view need) {
  if (!args) throw AttributeError(fmt::format("no configuration: cannot read '{}'", need));
  return *args;
}

// The names of the option `command`.
std::vector<std::string> command_names(const Value& v) {
  // Any sequence of strings is accepted; a non-sequence, or an item that is not a string, raises
  // TypeError naming its type.
  if (!v.is_sequence())
    throw TypeError(fmt::format("option 'command' must be a list of command names, not {}", v.type_name()));
  std::vector<std::string> names;
  for (const Value& item : v.items()) {
    if (!item.is_str())
      throw TypeError(
          fmt::format("option 'command' holds a {} where a command name belongs", item.type_name()));
    names.push_back(item.as_str());
  }
  return names;
}

// A colour option as three drawing channels.
cv::Scalar color_option(const CFG& cfg, std::string_view name) {
  // Only the first three channels are used, and extra values are ignored.
  const tramble::DrawColor c = tramble::color_from_value(cfg.get(name));
  if (c.size() < 3) throw ValueError(fmt::format("option '{}' needs three colour values", name));
  return cv::Scalar(c[0], c[1], c[2]);
}

int int_option(const CFG& cfg, std::string_view name) {
  // The value is read as 64-bit and narrowed only after a range check, so 2147483648 raises an
  // error rather than wrapping.
  const std::int64_t v = cfg.get<std::int64_t>(name);
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
    throw ValueError(fmt::format("option '{}' is out of range: {}", name, v));
  return static_cast<int>(v);
}

}  // namespace

// callback_target_ can outlive the sensor when a window callback still holds it, so the back
// pointer is set and cleared under its mutex.
Sensor::Sensor() : callback_target_(std::make_shared<CallbackTarget>()) {
  MutexLock lock(callback_target_->mu);
  callback_target_->sensor = this;
}

// The callback takes this same lock, so a callback in flight either finishes first or afterwards
// sees null and does nothing.
Sensor::~Sensor() {
  MutexLock lock(callback_target_->mu);
  callback_target_->sensor = nullptr;
}

void Sensor::load_params(std::shared_ptr<CFG> a) {
  ostrel::BasImObj::load_params(a);
  pelorn::BasOnMouse::load_params(a);
  CFG& cfg = require_args(args, "command");
  load_client_params(cfg);
  Value table = omnivel::Tramble().get_command_keys(command_names(cfg.get("command")));
  // The entry is set after get_command_keys numbers the commands from "1", so passes without a key
  // still find an entry.
  table.as_dict().set("0", Value("do_nothing"));
  cmd_dict = std::move(table);
  show_mouse_click = false;
  flag_exit = false;
}

void Sensor::load_client_params(const CFG& cfg) {
  std::string h = "127.0.0.1";
  int p = 8888;
  if (cfg.has("host")) {
    const Value v = cfg.get("host");
    if (!v.is_str()) throw TypeError(fmt::format("option 'host' must be a text, not {}", v.type_name()));
    h = v.as_str();
  }
  if (cfg.has("port")) {
    const std::int64_t v = cfg.get<std::int64_t>("port");
    if (v < 0 || v > 65535) throw ValueError(fmt::format("option 'port' must lie in 0..65535, not {}", v));
    p = static_cast<int>(v);
  }
  host = std::move(h);
  port = p;
}

void Sensor::start() { print_line("initiating sensor ..."); }
void Sensor::stop() { print_line("terminating sensor ..."); }
void Sensor::detect_single() { print_line("detecting single frame ..."); }
void Sensor::do_command(const std::optional<std::string>&) { print_line("doing command ..."); }

void Sensor::save_rgbd(const RGBD& frame, std::optional<std::string> filename,
                       const std::string& save_dir_name) {
  const omnivel::Tramble tramble;
  // One day folder and one name for both files.
  const std::string day = tramble.get_current_time_str("%m%d");
  // A frame with neither image writes no file but still prints "image saved ...".
  if (frame.hasRgb || frame.hasDepth) {
    const Value root = require_args(args, "root_dir").get("root_dir");
    if (!root.is_str())
      throw TypeError(fmt::format("option 'root_dir' must be a text, not {}", root.type_name()));
    // When no filename is given, the current time string is used; ".png" is always appended.
    const std::string name = (filename ? *filename : tramble.get_current_time_str()) + ".png";
    const std::string fold = path_join(root.as_str(), save_dir_name, day);
    std::vector<std::pair<cv::Mat, std::string>> files;
    if (frame.hasRgb) files.emplace_back(frame.bgr(), path_join(fold, "image", name));
    if (frame.hasDepth) {
      // hasDepth can be set without a depth map, and this case is rejected before any file is
      // written.
      if (!frame.depth) throw ValueError("the frame has no depth map to save");
      files.emplace_back(*frame.depth, path_join(fold, "depth", name));
    }
    // All files are handed over in one call, after the whole list has been built and checked.
    tramble::save_image_files(files);
  }
  print_line("image saved ...");
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

void Sensor::release_all() {
  // The stop hook runs first, and then any recording is finished; release on an already released
  // writer does nothing.
  stop();
  if (rgbdWriter) rgbdWriter->release();
}

// Each line reads like "1: \t start_save_video". AttributeError is raised when load_params has not
// built the table.
void Sensor::print_cmd_dict() const {
  if (!cmd_dict.is_dict())
    throw AttributeError("the sensor has no key-command table: it has no configuration");
  for (const auto& [key, command] : cmd_dict.as_dict())
    std::cout << key.as_str() << ": \t " << command.as_str() << '\n';
}

void Sensor::run() {
  start();
  // need_load_config makes the first pass that finds a key reload the parameters, even when the
  // key is the idle "0".
  bool need_load_config = true;
  // This is cleared so an earlier ESC cannot make a later unexpected error propagate.
  exiting_ = false;
  try {
    // The window exists before the first pass registers its mouse callback.
    tramble::image_windows()->named_window(kViewerTitle, cv::WINDOW_AUTOSIZE);
    for (;;) {
      print_cmd_dict();
      rgbd = get_rgbd();
      // A pass without a frame skips the window, the key and the dispatch.
      if (!rgbd) continue;
      const int key = vis_callback();
      // The table's keys are single ASCII characters.
      if (key < 0 || key > 127) continue;
      const Value* found = cmd_dict.as_dict().find(Value(std::string(1, static_cast<char>(key))));
      if (!found) continue;
      const std::string cmd = found->as_str();
      std::optional<std::string> command = cmd;

      // The reload runs before dispatch, so renamed keys take effect from the next pass.
      if (cmd == "reload_configs" || need_load_config) {
        reload_params();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (cmd == "save_image") {
        // A capture that cannot be written (a full disk) leaves no file
        // behind and does not stop the camera.
        try {
          save_rgbd(*rgbd);
        } catch (const Error& e) {
          std::cout << kTag << ' ' << e.what() << std::endl;
        }
      }
      if (cmd == "transfer_image") send(rgbd->todict());
      // The start runs before the write and the stop after it, so both the start and stop passes
      // are recorded: n passes between them give n + 2 frames.
      if (cmd == "start_save_video") start_save_video();
      if (rgbdWriter && write_vid) rgbdWriter->write(*rgbd);
      if (cmd == "stop_save_video") stop_save_video();
      if (cmd == "on_mouse") {
        init_locs();
        run_on_mouse(rgbd, kViewerTitle);
      }
      if (cmd == "detect_single") detect_single();
      if (cmd == "mouse_select_workspace") {
        init_locs();
        show_mouse_click = true;
      }
      if (cmd == "set_workspace") {
        // With fewer than three clicks, continue skips the screen clear and do_command, and
        // need_load_config keeps its value.
        if (click_locs.size() <= 2) continue;
        tramble::Poly pts;
        for (const cv::Point& p : click_locs) pts.push_back({p.x, p.y});
        const CFG& cfg = require_args(args, "bound_margin");
        auto ws = std::make_shared<WorkSpace>(
            std::move(pts), std::nullopt, value_cast<std::optional<std::int64_t>>(cfg.get("bound_margin")));
        args->set("workspace", Value(ws));
        workspace = *ws;
        show_mouse_click = false;
        // do_command receives no command after the workspace is set.
        command = std::nullopt;
      }

      omnivel::Tramble().clscr();
      do_command(command);
      need_load_config = false;
    }
  } catch (const std::exception&) {
    // When exiting_ is set, the exception comes from the ESC path, which has already run
    // release_all, so it propagates without a second release. Otherwise run returns normally after
    // stopping.
    if (exiting_) throw;
    print_line("unexpected stop ...");
    release_all();
  }
}

int Sensor::vis_callback() {
  if (!rgbd) throw ValueError("the window step needs a current frame");
  const CFG& cfg = require_args(args, "mspf");
  const auto windows = tramble::image_windows();
  // The window and its callback are registered on every pass; the callback holds only a weak_ptr,
  // so it never keeps the target alive.
  windows->named_window(kViewerTitle, cv::WINDOW_AUTOSIZE);
  windows->set_mouse_callback(kViewerTitle,
                              [target = std::weak_ptr(callback_target_)](int event, int x, int y, int flags) {
                                const auto t = target.lock();
                                if (!t) return;
                                MutexLock lock(t->mu);
                                if (t->sensor) t->sensor->on_mouse(event, x, y, flags);
                              });

  cv::Mat shown;
  // disp gives red-green-blue, which is converted to the window's blue-green-red order.
  cv::cvtColor(rgbd->disp("rgb"), shown, cv::COLOR_RGB2BGR);
  // The position (0, 0) is treated as no mouse position yet.
  if (mouse_loc != cv::Point(0, 0) && rgbd->pt_in_im_range(mouse_loc)) {
    cv::putText(shown, rgbd->val_str(mouse_loc), mouse_loc, cv::FONT_HERSHEY_COMPLEX,
                cfg.get<double>("text_scale"), color_option(cfg, "text_color"), 1);
  }
  if (show_mouse_click) {
    tramble::Poly pts;
    for (const cv::Point& p : click_locs) pts.push_back({p.x, p.y});
    shown = omnivel::PolyUtils().draw_poly(shown, pts);
  }
  windows->show(kViewerTitle, shown);
  std::cout.flush();

  int key = windows->wait_key(int_option(cfg, "mspf"));
  // A wait that times out after mspf milliseconds becomes '0', which dispatches do_nothing.
  if (key == -1) key = '0';
  if (key == omnivel::ESC_KEY) {
    // Everything is released, and exiting_ is set, before exit_process, so whatever exit_process
    // throws reaches run with the flag already set.
    release_all();
    exiting_ = true;
    exit_process(0);
  }
  return key;
}

void Sensor::start_save_video() {
  if (!rgbd) throw ValueError("a recording starts from a current frame");
  if (!rgbd->width || !rgbd->height) throw ValueError("the current frame has no size");
  // A reload may have renamed the key while a recording was open.
  if (rgbdWriter) rgbdWriter->release();
  rgbdWriter = std::make_shared<RGBDWriter>(RGBDWriterArgs{
      .args = args,
      .hasRgb = rgbd->hasRgb,
      .hasDepth = rgbd->hasDepth,
      .frame_size = cv::Size(static_cast<int>(*rgbd->width), static_cast<int>(*rgbd->height)),
  });
  // Every start_save_video entry becomes stop_save_video, so the same key stops the recording;
  // duplicate entries switch together.
  omnivel::Tramble().change_cmd_dict(cmd_dict, Value("start_save_video"), Value("stop_save_video"));
  write_vid = true;
}

void Sensor::stop_save_video() {
  // run catches this error, prints "unexpected stop ..." and stops the sensor.
  if (!rgbdWriter) throw AttributeError("no recording to stop: none was started");
  rgbdWriter->release();
  omnivel::Tramble().change_cmd_dict(cmd_dict, Value("stop_save_video"), Value("start_save_video"));
  write_vid = false;
}

std::optional<Value> Sensor::send(const Value& aDict) {
  if (!aDict.is_dict()) throw TypeError(fmt::format("send takes a dict, not {}", aDict.type_name()));
  Value out = Value::dict();
  for (const auto& [key, value] : aDict.as_dict()) {
    // Objects other than NdArray are sent as their attribute dict (a workspace, for example),
    // while arrays and plain values are sent unchanged.
    const bool plain_object = value.is_object() && !std::dynamic_pointer_cast<NdArray>(value.as_object());
    out.as_dict().set(key, plain_object ? value.as_object()->todict() : value);
  }
  return send_and_get_return(out);
}

}  // namespace mylo::corvex
