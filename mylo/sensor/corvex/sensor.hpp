// corvex::Sensor: the base of a camera driver that runs its own viewer.
//
// The viewer is the image window "viewer": each frame with the pixel values
// under the pointer, the clicked points when asked for, and a key-command
// table printed on the console on every pass. The table comes from the
// option `command` (key "1" for the first name, ...; see
// Tramble::get_command_keys) plus "0" -> "do_nothing", the command of a pass
// without a key. The loop knows these names:
//   reload_configs          reloads the configuration (also on the first pass)
//   save_image              writes the frame as a capture (save_rgbd: colour
//                           and depth all or none); a capture that cannot
//                           be written prints "<tag> <error>" and the loop
//                           goes on
//   transfer_image          sends the frame's attribute dict to the server
//   start_save_video /      starts / stops a recording (RGBDWriter); the key
//   stop_save_video         then names the other command
//   on_mouse                the point-picking loop of BasOnMouse on the frame
//   detect_single           the hook detect_single()
//   mouse_select_workspace  clears the clicked points and shows new ones
//   set_workspace           with more than 2 clicked points: they become the
//                           work space (args.workspace and `workspace`, so
//                           the frames that follow carry it until a reload)
// Every other name reaches only the hook do_command(). Escape releases
// everything and ends the process (mylo::exit_process(0)).
//
// A driver derives from it and overrides start, stop and get_rgbd (building
// its frame with BasIm::get_rgbd({.rgb = ..., .depth = ...})), and as needed
// detect_single, do_command, process_click_locs and load_params (calling
// this one first). It is built with ostrel::make, then run:
//
//   auto cam = ostrel::make<MyCamera>({.cfg_path = "configs/cam.cfg"});
//   cam->run();
//
// Options (flat configuration): command (list of names), mspf (key wait per
// pass, ms), text_scale and text_color (readout; the colour in the shown
// picture's blue-green-red order), bound_margin (picked work spaces), host
// and port (server of transfer_image; default 127.0.0.1 and 8888), and what
// the bases and the recording writer read (work space, depth window,
// root_dir, vid_fps, num_click).
//
// Everything runs on the thread that calls run(); the mouse callback runs
// inside the loop's key wait, on the window library's thread. It reaches the
// object through a target the destructor clears under its mutex, so a late
// callback never meets a destroyed object.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "mylo/basic/ostrel/basim.hpp"
#include "mylo/basic/pelorn/basonmouse.hpp"
#include "mylo/basic/wickam/client.hpp"
#include "mylo/sensor/corvex/rgbd_writer.hpp"
#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/mutex.hpp"
#include "mylo/utils/tramble/values/value.hpp"

namespace mylo::corvex {

using omnivel::WorkSpace;

// The title of the sensor's image window.
inline constexpr char kViewerTitle[] = "viewer";

class MYLO_API Sensor : public ostrel::BasImObj, public pelorn::BasOnMouse, public wickam::ClientThread {
 public:
  Sensor();
  ~Sensor() override;

  // Key-command table: a dict key -> command name, "0" -> "do_nothing" last.
  // None until configured.
  Value cmd_dict;
  // Whether the window draws the clicked points.
  bool show_mouse_click = false;
  // Stop request a driver may use; the base never reads it.
  bool flag_exit = false;
  // The current frame (none when the frame source gave none).
  std::shared_ptr<RGBD> rgbd;
  // The recording writer: null until the first recording, kept (released)
  // after it stops.
  std::shared_ptr<RGBDWriter> rgbdWriter;
  // Whether each pass writes its frame to rgbdWriter.
  bool write_vid = false;

  // In this order: BasImObj's load step, BasOnMouse's, the client's
  // (host, port), the key-command table from `command` (its lines printed),
  // "0" -> "do_nothing", show_mouse_click = flag_exit = false.
  // AttributeError without a configuration or without `command`; TypeError
  // when `command` is not a list of texts; IndexError for more than 34 names.
  void load_params(std::shared_ptr<CFG> args) override;

  // Hooks: the base versions print one line each and do nothing else.
  virtual void start();          // "initiating sensor ..."
  virtual void stop();           // "terminating sensor ..."
  virtual void detect_single();  // "detecting single frame ..."
  // Called at the end of each pass that ran a command, with its name (none
  // after a successful set_workspace).
  virtual void do_command(const std::optional<std::string>& command);  // "doing command ..."

  // stop(), then the release of the recording writer when there is one.
  virtual void release_all();

  // start(), then passes until escape ends the process or an error ends the
  // loop: the error is caught, "unexpected stop ..." printed, release_all()
  // run, and run() returns. Errors of start() and of that release_all()
  // reach the caller.
  virtual void run();
  // The window step of a pass: registers the mouse callback on "viewer",
  // shows the frame (disp("rgb") in blue-green-red) with the readout
  // RGBD::val_str at the pointer (inside the frame, off its outermost pixel
  // ring, not at (0, 0)) and, with show_mouse_click, the clicked points
  // (PolyUtils::draw_poly), then waits mspf ms for a key. Returns the key,
  // 48 ("0") when none was pressed. Escape: release_all(), then the process
  // ends.
  virtual int vis_callback();

  // A new recording of the current frame's images at its size (an open one
  // is released first); the entries "start_save_video" of the table become
  // "stop_save_video"; write_vid = true. ValueError without a current frame.
  virtual void start_save_video();
  // Releases the recording; the entries "stop_save_video" become
  // "start_save_video"; write_vid = false. AttributeError when nothing was
  // ever recorded.
  virtual void stop_save_video();

  // Writes the frame as a capture in the capture folder layout of
  // BasIm::save_rgbd (<root_dir>/<save_dir_name>/<MMDD>/image|depth/<name>.png,
  // `filename` none: a time string), with its colour and depth files written
  // together, all or none: when one cannot be written, neither is written or
  // changed and OSError names the file. Prints "image saved ..." and pauses
  // 0.03 s. A frame with neither image writes nothing and reads no option.
  void save_rgbd(const RGBD& rgbd, std::optional<std::string> filename = std::nullopt,
                 const std::string& save_dir_name = "cam_data") override;

  // One exchange with the server (host, port): `aDict` with every object
  // value other than an array sent as its attribute dict (a frame's
  // work space, for one). The reply dict, or none after a network failure
  // (ClientThread::send_and_get_return). TypeError when `aDict` is not a
  // dict.
  std::optional<Value> send(const Value& aDict);

 protected:
  // The client's part of the load step: host (a text, default "127.0.0.1")
  // and port (an integer 0..65535, default 8888). TypeError / ValueError for
  // other values.
  void load_client_params(const CFG& args);
  // Prints the key-command table, one "<key>: \t <command>" line per entry.
  // AttributeError when there is none (no configuration).
  void print_cmd_dict() const;

 private:
  // What the window's mouse callback reaches: the object, null once it is
  // gone. The callback holds `mu` while it calls the object.
  struct CallbackTarget {
    Mutex mu;
    Sensor* sensor MYLO_GUARDED_BY(mu) = nullptr;
  };
  std::shared_ptr<CallbackTarget> callback_target_;
  // Set just before escape ends the process, so that a test's exit hook
  // passes through the loop's error handling.
  bool exiting_ = false;
};

}  // namespace mylo::corvex
