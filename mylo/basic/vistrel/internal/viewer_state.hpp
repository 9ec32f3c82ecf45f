// The viewer's shared state (BasGUI holds it privately; the viewer's own
// sources and tests reach it, other code goes through BasGUI's accessors).
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "mylo/basic/vistrel/basgui.hpp"
#include "mylo/basic/vistrel/camera_runs.hpp"
#include "mylo/basic/vistrel/configuration.hpp"
#include "mylo/basic/vistrel/display.hpp"
#include "mylo/basic/vistrel/file_browser.hpp"
#include "mylo/basic/vistrel/gui_module.hpp"
#include "mylo/basic/vistrel/recorder.hpp"
#include "mylo/basic/vistrel/task_group.hpp"
#include "mylo/basic/vistrel/tk_variable.hpp"
#include "mylo/utils/tolvin/tk.hpp"

namespace mylo::vistrel {

// What the viewer's threads share. Each background thread captures it by
// std::shared_ptr, so nothing it uses dangles once the BasGUI is gone. It
// holds the entries and the window's handles, set while the window is built
// (before any background thread starts) and constant after, and the
// components, each guarding its own fields with one mutex of its own
// (configuration, file browser, display, camera runs, recorder) or safe by
// itself (the task group); none calls another while holding its own lock.
// Its operations are the shares of BasGUI's that run on any thread.
struct MYLO_API ViewerState : std::enable_shared_from_this<ViewerState> {
  ViewerState() = default;
  ViewerState(const ViewerState&) = delete;
  ViewerState& operator=(const ViewerState&) = delete;

  // ---- constant once the window is built ------------------------------
  std::vector<std::shared_ptr<GuiModule>> modules;  // the hosted entries, in display order
  int num_sensor = 0;                               // number of sensor entries
  int num_viewer = 0;                               // picture tabs: num_sensor + 1
  std::optional<tolvin::TkRef> tk;                  // the window's app (post() from any thread)
  std::string drain_command;  // Tcl command: the drain job of a tab (window thread; set with the display)
  std::optional<tolvin::Widget> viewer_parent;  // the notebook of tabs

  // The toolkit variables of the control panel (get() from any thread).
  std::optional<BooleanVar> show_steps_var, flag_run_all_var, flag_run_acc_var, flag_hold_var;
  std::optional<StringVar> str_range_min, str_range_max, ann_format_var;
  std::optional<BooleanVar> flag_show_mask_var, flag_show_box_var, flag_show_add_im_var,
      flag_show_add_sym_var, flag_show_add_key_var, flag_show_add_graph_var;

  // The viewer's background work; closed when the window is.
  const std::shared_ptr<TaskGroup> tasks = std::make_shared<TaskGroup>("viewer");

  // The sectioned configuration (args_), the flat one (args) and the work
  // space.
  const std::shared_ptr<Configuration> config = std::make_shared<Configuration>();

  // ---- frames and display ------------------------------------------------------
  // The tabs' frames, the display box, pointer, clicks, the shown result,
  // the overlay flags and modes, the pictures on their way to the tabs.
  const std::shared_ptr<Display> display = std::make_shared<Display>();

  // ---- the file browser and the recorder -----------------------------------
  // The open folder, its image list and the file viewer's entry.
  const std::shared_ptr<FileBrowser> files = std::make_shared<FileBrowser>();
  // The recordings: the running or the last one with the frames it
  // sampled (the frames were acc_rgbd).
  const std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();

  // ---- the window thread -------------------------------------------------------
  // Runs `fn` on the window thread and returns its result: at once on that
  // thread, else handed over with post() and waited for. TclError when the
  // window is gone, before or during the wait.
  template <class F>
  auto window_call(F fn) -> decltype(fn());
  // The index of the notebook's selected tab (any thread; see window_call).
  int get_current_tab_ind();

  // ---- display (any thread) ----------------------------------------------------
  // The picture of `rgbd` in the current display mode (or the shown
  // detection result) with the overlays switched on; rewrites viewer_info.
  cv::Mat rgbd_disp(const brindle::RGBD& rgbd);
  // The annotation overlay of the file viewer's image on `rgbd_disp`.
  cv::Mat show_annotation(cv::Mat rgbd_disp);
  // `im` with the magnified patch around `pt` (none: mouse_loc) pasted in;
  // `im` itself when the point is outside it.
  cv::Mat draw_roi(const cv::Mat& im, std::optional<std::array<int, 2>> pt = std::nullopt);
  // Shows `im` (none: the rendering of the tab's frame) fitted into
  // im_disp_scale in the picture tab `viewer_ind` (negative: from the end).
  // Off the window thread the picture goes into the tab's newest-picture
  // slot and the window thread shows it.
  void update_im_viewer(std::optional<cv::Mat> im = std::nullopt, int viewer_ind = -1);
  // Shows a worker's picture `im` of `frame`, made in display mode `mode`,
  // in the tab `viewer_ind` as update_im_viewer does, captioned with the
  // frame's size and that mode (not the text of the last rendering).
  // `constant`: nobody changes the picture's pixels (the display's copy of
  // a result), so a tab shown later takes it without a copy.
  void show_result(cv::Mat im, int viewer_ind, const brindle::RGBD& frame, const std::string& mode,
                   bool constant = false);
  // detected_disp = a copy of detected (none when there is none).
  void show_detected(const std::shared_ptr<brindle::RGBD>& rgbd, const std::string& mod_type);

  // ---- camera loops and runs (any thread; basgui_runs.cpp) ---------------------
  // The camera rows' loops and cameras, and the last Run press.
  const std::shared_ptr<CameraRuns> runs = std::make_shared<CameraRuns>();
  // update_im_viewer with the caption `caption` (none: viewer_info); see
  // show_result for `constant`.
  void place_picture(std::optional<cv::Mat> im, int viewer_ind, std::optional<std::string> caption,
                     bool constant = false);
  // The first entry whose viewer_ind is `viewer_ind`; null when none is.
  std::shared_ptr<GuiModule> viewer_ind_to_sensor(int viewer_ind = 0) const;
  // The first sensor entry whose viewer_ind is `tab_ind`; null when none is.
  std::shared_ptr<GuiModule> tab2sensor(int tab_ind) const;
  // True when "Hold" is ticked and the last Run press was of an entry whose
  // category is exactly "detector".
  bool hold_detect();
  // The acquisition loop of a sensor entry: passes until `on` is false at
  // the start of one, or until a pass fails (the error is printed).
  void run_sensor_(const std::shared_ptr<GuiModule>& sensor);
  // The run operations of a Run press. Errors propagate to the caller.
  void run_detect_(const std::shared_ptr<GuiModule>& module, int method_ind = 0);
  void run_dataset_(const std::shared_ptr<GuiModule>& module, int method_ind = 0);
  void run_general_module_(const std::shared_ptr<GuiModule>& module, int method_ind = 0);
  // Freezes the camera tab of `sensor`, runs the detector on its frame and
  // writes frame and result under data/<type>/<MMDD>/.
  void run_detect_sensor_(const std::shared_ptr<GuiModule>& module, int method_ind,
                          const std::shared_ptr<GuiModule>& sensor);
  // The window is closed: every loop is told to end and every started camera
  // is stopped.
  void stop_all_sensors();

  // ---- file sources (any thread; basgui_sources.cpp) ---------------------------
  // Lists the open folder (data_root) by the flat configuration's patterns
  // and publishes paths, use_rgb, use_depth and num_im together; a listing
  // that fails keeps the previous ones. A single pattern text of the flat
  // configuration becomes a one-element list there.
  void get_im_list();
  // The frame of an image entry ([colour], [depth] or [colour, depth]):
  // colour from its first path, depth (read unchanged) from its last, each
  // when asked for; both turned a quarter turn counter-clockwise while
  // flag_90_rot is set. Arguments not given are taken from the fields of
  // the same name. An unreadable colour file is an error; an unreadable
  // depth file gives no depth (an error while turning).
  std::shared_ptr<brindle::RGBD> get_rgbd_from_path(
      const std::optional<std::vector<std::string>>& entry = std::nullopt,
      std::optional<bool> with_rgb = std::nullopt, std::optional<bool> with_depth = std::nullopt);
  // Asks for an image file (on the window thread, waited for) and shows it,
  // colour only, in the file viewer. Fails silently.
  void open_image_();
  // The detector over the file viewer's images: the frame shown, or with
  // "All" or "Acc" ticked the "Range" of the image list. Errors propagate.
  void run_detect_dir_(const std::shared_ptr<GuiModule>& module, int method_ind = 0);

  // ---- snapshots, recording and folder videos (any thread; basgui_record.cpp) ----
  // Samples tab `sensor_ind`'s frame into the running recording's list
  // every 1 / vid_fps seconds until that recording is stopped.
  void acc_frame_(int sensor_ind);
  // Waits for the last recording's sampling to end, then writes its frames
  // as a video under data/<name of tab viewer_ind's entry>/<MMDD>/.
  void stop_save_video_(int viewer_ind);
  // The video of the file viewer's image list, written into data_root.
  void create_video_();
};

// ---- template definitions ------------------------------------------------------

template <class F>
auto ViewerState::window_call(F fn) -> decltype(fn()) {
  using R = decltype(fn());
  if (!tk || !tk->alive()) throw tolvin::TclError("the viewer window is closed");
  if (tk->on_window_thread()) return fn();
  // Only the job holds the promise: a job dropped with the app breaks it,
  // which ends the wait below.
  auto promise = std::make_shared<std::promise<R>>();
  std::future<R> result = promise->get_future();
  bool queued = tk->post([promise = std::move(promise), fn = std::move(fn)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        promise->set_value();
      } else {
        promise->set_value(fn());
      }
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  if (!queued) throw tolvin::TclError("the viewer window is closed");
  try {
    return result.get();
  } catch (const std::future_error&) {
    // The window went away with the job still queued: it was dropped.
    throw tolvin::TclError("the viewer window is closed");
  }
}

}  // namespace mylo::vistrel
