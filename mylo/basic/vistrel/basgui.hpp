// BasGUI: the viewer application. Constructing one runs it:
//
//   std::vector<std::shared_ptr<GuiModule>> modules = {...};
//   BasGUI gui({.title = "my viewer", .modules = modules});   // returns when closed
//
// The constructor reads the viewer configuration ("configs/default.cfg" or
// the built-in default), builds the key-command table, opens the main
// window (control panel at the left, a notebook of tabs at the right),
// starts one worker-initialisation thread per processing entry, binds keys
// and the mouse wheel and runs the window's event loop until the window is
// closed.
//
// Tabs: one picture tab per sensor entry (in entry order, index = the
// entry's viewer_ind), then the file viewer "viewer" (index num_viewer - 1),
// then the configuration text "dovrents" (index num_viewer).
//
// Threads. The constructing thread is the window thread: it alone touches Tk
// (widgets, toolkit variables' set()). Every field another thread reads or
// writes lives in `state`, a ViewerState that each background thread
// captures by std::shared_ptr, so nothing it uses dangles once the
// constructor has returned and the BasGUI is gone. After the window is
// closed no thread reaches the window: work handed over with post() is
// dropped, and a wait for the window thread (window_call) gives up with
// TclError. Background work (camera loops, runs, sources, recordings,
// worker initialisations) runs as tasks of the viewer's TaskGroup
// (`ViewerState::tasks`), never on a detached thread. Closing the window
// marks the viewer closing (folder runs and recordings end at their next
// step), ends the camera loops and stops the streaming cameras, drops the
// work handed to the window thread, and joins every task within a bound
// (a task still running then is named on standard error). The shared state
// lives in components with private fields and a mutex each; none calls
// another while holding its own lock, except that an entry's mutex may be
// held while the configuration is read. No lock is held while waiting for
// the window thread.
//
// The operations are split over files by concern:
//   basgui_shell.cpp        construction, tabs and key help, the control panel
//   basgui_modules.cpp      module rows, worker initialisation, configuration
//                           editors and propagation
//   basgui_display.cpp      rendering, annotation overlay, magnifier, picture
//                           placement and results
//   basgui_interaction.cpp  keys, mouse, zoom, region crops, the work space
//   basgui_runs.cpp         camera rows and loops (stop_all_sensors too), the
//                           dispatch of a Run press, detector runs on a camera
//                           frame
//   basgui_sources.cpp      single images, image folders and the image list,
//                           frame loading, navigation, the detector run over
//                           the file viewer's images (run_detect_dir_)
//   basgui_pdf.cpp          the PDF source (open_image_from_pdf); Poppler in
//                           internal/vistrel_pdf.cpp (libmylo_vistrel_pdf.so)
//   basgui_record.cpp       snapshots, camera recordings and folder videos
//   task_group.cpp          the viewer's background tasks
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mylo/basic/vistrel/camera_runs.hpp"
#include "mylo/basic/vistrel/configuration.hpp"
#include "mylo/basic/vistrel/display.hpp"
#include "mylo/basic/vistrel/file_browser.hpp"
#include "mylo/basic/vistrel/gui_module.hpp"
#include "mylo/basic/vistrel/recorder.hpp"
#include "mylo/basic/vistrel/task_group.hpp"
#include "mylo/basic/vistrel/tk_variable.hpp"
#include "mylo/utils/tolvin/tk.hpp"
#include "mylo/utils/tramble/config/cfg.hpp"
#include "mylo/utils/tramble/geometry/workspace.hpp"
#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/value.hpp"

namespace mylo::brindle {
class RGBD;
}

namespace mylo::vistrel {

// The key commands of the viewer, in key order: keys "1" to "6".
inline const std::vector<std::string> commands = {"show_annotation", "switch_imshow", "show_roi",
                                                  "90_rot",          "crop_roi",      "measure"};

// What a bound handler learns of a Tk event (Tk's %x %y %A %K %W).
struct TkEvent {
  int x = 0;  // pointer position in the widget
  int y = 0;
  std::string char_;   // the character a key produced ("" for none)
  std::string keysym;  // the key's name ("Up", "a", ...)
  std::string widget;  // path of the widget that received the event
};

// The fields of the viewer that threads other than the window thread touch.
// Each is atomic, set before any background thread starts and constant
// after, or a component that guards its own fields with one mutex of its
// own (configuration, file browser, display, camera rows, recorder).
struct MYLO_API ViewerState : std::enable_shared_from_this<ViewerState> {
  ViewerState() = default;
  ViewerState(const ViewerState&) = delete;
  ViewerState& operator=(const ViewerState&) = delete;

  // ---- constant once the window is built ------------------------------
  std::vector<std::shared_ptr<GuiModule>> modules;  // the hosted entries, in display order
  int num_sensor = 0;                               // number of sensor entries
  int num_viewer = 0;                               // picture tabs: num_sensor + 1
  std::optional<tolvin::TkRef> tk;                  // the window's app (post() from any thread)
  std::optional<tolvin::Widget> viewer_parent;      // the notebook of tabs

  // The toolkit variables of the control panel (get() from any thread).
  std::optional<BooleanVar> show_steps_var, flag_run_all_var, flag_run_acc_var, flag_hold_var;
  std::optional<StringVar> str_range_min, str_range_max, ann_format_var;
  std::optional<BooleanVar> flag_show_mask_var, flag_show_box_var, flag_show_add_im_var,
      flag_show_add_sym_var, flag_show_add_key_var, flag_show_add_graph_var;

  // The viewer's background work; closed when the window is.
  std::shared_ptr<TaskGroup> tasks = std::make_shared<TaskGroup>("viewer");

  // The sectioned configuration (args_), the flat one (args) and the work
  // space.
  const std::shared_ptr<Configuration> config = std::make_shared<Configuration>();

  // ---- frames and display ------------------------------------------------------
  // The tabs' frames, the display box, pointer, clicks, the shown result,
  // the overlay flags and modes, the pictures on their way to the tabs.
  const std::shared_ptr<Display> display = std::make_shared<Display>();

  // ---- the file browser, the last Run press, the recorder ------------------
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
  void show_result(const cv::Mat& im, int viewer_ind, const brindle::RGBD& frame, const std::string& mode);
  // detected_disp = a copy of detected (none when there is none).
  void show_detected(const std::shared_ptr<brindle::RGBD>& rgbd, const std::string& mod_type);

  // ---- camera loops and runs (any thread; basgui_runs.cpp) ---------------------
  // The camera rows' loops and cameras, and the last Run press.
  const std::shared_ptr<CameraRuns> runs = std::make_shared<CameraRuns>();
  // update_im_viewer with the caption `caption` (none: viewer_info).
  void place_picture(std::optional<cv::Mat> im, int viewer_ind, std::optional<std::string> caption);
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

// The constructor's arguments, by name.
struct BasGUIArgs {
  std::string title = "unnamed";                               // window title
  std::array<int, 2> gui_size = {1200, 800};                   // window size (width, height)
  std::array<int, 2> im_disp_scale = {1000, 600};              // box the pictures are fitted into
  std::optional<std::string> default_cfg_path = std::nullopt;  // none: "configs/default.cfg"
  std::vector<std::shared_ptr<GuiModule>> modules = {};        // hosted entries, display order
  std::vector<std::string> test_dirs = {};                     // folders with quick-open buttons
};

class MYLO_API BasGUI {
 public:
  // Runs the viewer; returns when its main window has been closed. Errors
  // before the event loop (an unreadable configuration file, no display)
  // propagate and no loop runs.
  explicit BasGUI(const BasGUIArgs& args = {});
  ~BasGUI();
  BasGUI(const BasGUI&) = delete;
  BasGUI& operator=(const BasGUI&) = delete;

  // Called with every viewer the calling thread constructs from now on,
  // right before its event loop starts (tests drive the running viewer
  // through it). Returns the previous hook. An exception from the hook is
  // printed, not thrown.
  static std::function<void(BasGUI&)> set_run_hook(std::function<void(BasGUI&)> hook);

  // ---- fields (window thread, or constant) --------------------------------
  std::shared_ptr<ViewerState> state;  // everything other threads touch
  std::vector<std::string> test_dirs;
  std::array<int, 2> gui_size;
  std::string default_cfg_path;
  Value key_commands;                      // dict key -> command name
  std::optional<bool> flag_rollUp;         // direction of the last wheel turn
  std::optional<std::string> pressed_key;  // the last key command's key

  // Widgets, made while the window is built.
  std::optional<tolvin::Widget> window;  // the main window "."
  std::optional<tolvin::Widget> fr_task_cmd, fr_config, viewer_parent;
  std::optional<int> btn_w2, btn_w2_lb, btn_w3, btn_w4, btn_w5;
  std::vector<tolvin::Widget> viewers;  // picture label of each picture tab
  std::optional<tolvin::Widget> btn_select_workspace, btn_save_video, key_command_viewer;
  std::optional<int> tab_height, tab_width;
  std::optional<tolvin::Widget> default_conf_viewer;

  // ---- shell ------------------------------------------------------------------------
  // The interaction state, from the entries and the configuration (before
  // the window exists).
  void init_params();
  // Fills the control panel and the notebook.
  void layout_module();
  // A picture tab captioned `tab_caption` appended to `parent` (none: the
  // viewer's notebook); returns its picture label.
  tolvin::Widget set_vision_viewer(const std::string& tab_caption,
                                   const std::optional<tolvin::Widget>& parent = std::nullopt);
  // A text tab appended to `parent` (none: the viewer's notebook); returns
  // its empty Text widget, tab_width characters wide and tab_height high.
  tolvin::Widget set_textbox_viewer(const std::string& name = "unnamed_configs",
                                    const std::optional<tolvin::Widget>& parent = std::nullopt);
  // The index of the selected tab of the notebook (any thread).
  int get_current_tab_ind();
  // Rewrites the key help: "<key>: <command>\n" per key command.
  void update_key_command_viewer();

  // ---- module rows and configuration --------------------------------------------
  // The row of a processing entry (name, "Int" "Int_" "args_" "prep" "dir",
  // its Run buttons); then starts the entry's worker initialisation.
  void add_module(const std::shared_ptr<GuiModule>& module);
  // Starts init_module_ on a background thread of its own and returns.
  void init_module(const std::shared_ptr<GuiModule>& module, bool change_cfg_path = false);
  // Builds the entry's worker: with change_cfg_path the file dialog picks
  // the entry's cfg_path first (on the window thread, awaited); then args_
  // is read from cfg_path, args merged, the worker made and
  // "<tag> <name> initialized ..." printed. Failures print
  // "<tag> <name> initialization failed: <error>" and keep what the steps
  // before had set. Any thread; needs no BasGUI once running.
  void init_module_(const std::shared_ptr<GuiModule>& module, bool change_cfg_path = false);
  // Opens the configuration editor of the entry, titled `name`.
  void popup_args(const std::shared_ptr<GuiModule>& module, const std::string& name = "unnamed");
  // The editor's actions ("Reload configs", "Save configs", "Reset configs").
  void reload_args(const std::shared_ptr<GuiModule>& module, const tolvin::Widget& tbx_args_,
                   const tolvin::Widget& tbx_args);
  void save_args(const std::shared_ptr<GuiModule>& module, const tolvin::Widget& tbx_args_,
                 const tolvin::Widget& tbx_args);
  void reset_args(const std::shared_ptr<GuiModule>& module, const tolvin::Widget& tbx_args_,
                  const tolvin::Widget& tbx_args);
  // Merges the viewer's sections into the entry's flat configuration (set
  // when none, else merged in place). AttributeError without args_.
  void get_module_args(const std::shared_ptr<GuiModule>& module);
  void update_all_modules_args();
  void update_after_change_args_();
  // Copies the options of the named sections (none: all of them) of an
  // entry's sectioned configuration into the viewer's; propagates nothing.
  void copy_args_sections_from_module(
      const std::shared_ptr<tramble::CFG>& module_args_,
      const std::optional<std::vector<std::string>>& section_names = std::nullopt);
  void set_preprocess_params_from_module(const std::shared_ptr<GuiModule>& module);
  void reload_configs();

  // ---- display and interaction ---------------------------------------------------
  // The display's own state: picture slots and the annotation choices that
  // other threads read (called by the constructor once the tabs exist).
  void init_display();
  cv::Mat rgbd_disp(const brindle::RGBD& rgbd) { return state->rgbd_disp(rgbd); }
  cv::Mat show_annotation(cv::Mat rgbd_disp) { return state->show_annotation(std::move(rgbd_disp)); }
  cv::Mat draw_roi(const cv::Mat& im, std::optional<std::array<int, 2>> pt = std::nullopt) {
    return state->draw_roi(im, pt);
  }
  void update_im_viewer(std::optional<cv::Mat> im = std::nullopt, int viewer_ind = -1) {
    state->update_im_viewer(std::move(im), viewer_ind);
  }
  void show_detected(const std::shared_ptr<brindle::RGBD>& rgbd, const std::string& mod_type) {
    state->show_detected(rgbd, mod_type);
  }
  // Keys, mouse, zoom, region crops and the work space (window thread;
  // basgui_interaction.cpp).
  // The work space from the flat configuration's crop_poly / crop_rect /
  // bound_margin; options that make none are reported in one line.
  void set_workspace();
  // A key command of the selected picture tab ("1" to "6").
  void do_key_press(const TkEvent& event);
  void do_upKey(const TkEvent& event);    // next_im(false)
  void do_downKey(const TkEvent& event);  // next_im(true)
  // Wheel: im_disp_scale grows or shrinks by one step (each side kept
  // within 20 to 8192); the file viewer is shown again.
  void do_mouseRollUp(const TkEvent& event);
  void do_mouseRollDown(const TkEvent& event);
  void do_mouseRoll_();
  // Appends mouse_loc to click_locs (a new list is published).
  void do_mouse_click(const TkEvent& event);
  // mouse_loc in picture pixels of the selected tab; the file viewer is
  // shown again. Swallows every error.
  void do_mouse_move(const TkEvent& event);
  // Region crops: start a pick; write the box of the picked points cut from
  // tab `tab_ind`'s frame under <root_dir>/gui_crop and end the pick.
  void mouse_crop_roi();
  void mouse_save_roi(int tab_ind);
  // "Select ws" / "Set ws" / "Unset ws".
  void mouse_select_workspace();
  void set_mouse_workspace();
  void unset_workspace();

  // ---- camera rows, loops and runs (basgui_runs.cpp) ---------------------------------
  // The control row of a sensor entry: its short name, "Run" and "Pause".
  void add_sensor(const std::shared_ptr<GuiModule>& sensor);
  // The row's buttons (window thread). Run makes a new worker, starts the
  // camera and starts the entry's acquisition loop; Pause ends the loop and
  // leaves the camera running; Resume starts the loop again; Stop ends the
  // loop and stops the camera. Failures are printed.
  void run_sensor(const std::shared_ptr<GuiModule>& sensor);
  void pause_sensor(const std::shared_ptr<GuiModule>& sensor);
  void resume_sensor(const std::shared_ptr<GuiModule>& sensor);
  void stop_sensor(const std::shared_ptr<GuiModule>& sensor);
  // The acquisition loop, on the calling thread.
  void run_sensor_(const std::shared_ptr<GuiModule>& sensor) { state->run_sensor_(sensor); }
  std::shared_ptr<GuiModule> viewer_ind_to_sensor(int viewer_ind = 0) const {
    return state->viewer_ind_to_sensor(viewer_ind);
  }
  std::shared_ptr<GuiModule> tab2sensor(int tab_ind) const { return state->tab2sensor(tab_ind); }
  bool hold_detect() { return state->hold_detect(); }
  // A Run press of a processing entry: prints "<tag> <name> run<i> running
  // ...", records the entry and method, then runs the entry's category's
  // operation on a thread of its own (run_thread) or before it returns.
  // A failing run prints "<tag> <error>".
  void run_module(const std::shared_ptr<GuiModule>& module, int method_ind = 0);
  void run_detect_(const std::shared_ptr<GuiModule>& module, int method_ind = 0) {
    state->run_detect_(module, method_ind);
  }
  void run_dataset_(const std::shared_ptr<GuiModule>& module, int method_ind = 0) {
    state->run_dataset_(module, method_ind);
  }
  void run_general_module_(const std::shared_ptr<GuiModule>& module, int method_ind = 0) {
    state->run_general_module_(module, method_ind);
  }
  void run_detect_sensor_(const std::shared_ptr<GuiModule>& module, int method_ind,
                          const std::shared_ptr<GuiModule>& sensor) {
    state->run_detect_sensor_(module, method_ind, sensor);
  }

  // ---- frame sources (basgui_sources.cpp; "pdf>" in basgui_pdf.cpp) -------------------
  // The source buttons (window thread). "img" opens one image on a thread
  // of its own; "dir" (every file "*"), "root>" ("image/*" paired with
  // "depth/*") and "cfg>" / an entry's "dir" (the viewer's "path" options,
  // the entry's copied in first) set the "path" options, then open the
  // folder on a thread of its own. A configuration without a "path"
  // section (or root_dir) fails here and starts nothing.
  void open_image();
  void open_dir();
  void open_rgbd_dir();
  void open_dir_from_args(const std::shared_ptr<GuiModule>& module = nullptr);
  // "pdf>": asks for a document on the window thread, then renders its
  // pages into the page folder beside it on a task of the viewer and opens
  // that folder. OSError when the PDF renderer cannot be opened.
  void open_image_from_pdf();
  // The Up (false) and Down (true) keys: one image back or on in the file
  // viewer's image list (clamped at both ends), shown, with the held
  // detector run on it; on a camera tab the tab takes live frames again
  // for good and the detection result is no longer shown. Fails silently.
  void next_im(bool forward = true);
  // Opens an image folder in the file viewer (none: the folder is asked
  // for): stores it and the given patterns in the "path" options, lists it
  // and shows the entry at im_ind. Any thread; fails silently after the
  // file viewer's tab has been selected.
  void open_dir_(const std::optional<std::string>& data_root = std::nullopt,
                 const std::optional<std::string>& im_suffixes = std::nullopt,
                 const std::optional<std::string>& depth_suffixes = std::nullopt);
  void get_im_list() { state->get_im_list(); }
  std::shared_ptr<brindle::RGBD> get_rgbd_from_path(
      const std::optional<std::vector<std::string>>& entry = std::nullopt,
      std::optional<bool> with_rgb = std::nullopt, std::optional<bool> with_depth = std::nullopt) {
    return state->get_rgbd_from_path(entry, with_rgb, with_depth);
  }
  void open_image_() { state->open_image_(); }
  void run_detect_dir_(const std::shared_ptr<GuiModule>& module, int method_ind = 0) {
    state->run_detect_dir_(module, method_ind);
  }

  // ---- snapshots, recording and folder videos (basgui_record.cpp) ----------------
  void save_image();
  void save_video();
  void create_video();
  // "Stop save": ends the sampling of the recording started on tab
  // `tab_ind`, restores the button and starts the writer.
  void stop_save_video(int tab_ind);
  void acc_frame_(int sensor_ind) { state->acc_frame_(sensor_ind); }
  void stop_save_video_(int viewer_ind) { state->stop_save_video_(viewer_ind); }
  void create_video_() { state->create_video_(); }

 private:
  // A new widget path below `parent` (".w12", ".fr.w13").
  std::string child_path(const tolvin::Widget& parent);
  // A Tcl command running `fn` (a widget's -command).
  std::string command(std::function<void()> fn);
  // A Tcl command running `fn` with the event, for a binding script.
  std::string event_command(std::function<void(const TkEvent&)> fn);
  // A widget of Tk class `kind` (button, ttk::frame, ...) below `parent`,
  // made with the option words `options`.
  tolvin::Widget make(const std::string& kind, const tolvin::Widget& parent,
                      std::vector<tolvin::TclArg> options = {});
  void pack(const tolvin::Widget& w, std::vector<tolvin::TclArg> options = {});
  void grid(const tolvin::Widget& w, int row, int column);

  std::unique_ptr<tolvin::TkApp> app_;  // lives while the constructor runs
  // The "Save vid" button's commands, made on first use.
  std::string save_video_cmd_;
  std::map<int, std::string> stop_video_cmds_;  // by tab index
  std::uint64_t next_widget_ = 0;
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
