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
// (widgets, toolkit variables' set()). What other threads read or write is
// the viewer's shared state (internal/viewer_state.hpp), which BasGUI holds
// privately and each background thread captures by std::shared_ptr, so
// nothing it uses dangles once the constructor has returned and the BasGUI
// is gone. Others reach it through BasGUI's accessors: the fields the Parts
// name (modules(), rgbds(), args(), im_ind(), ...) and the components. The
// state is the entries and the window's handles (set before any
// background thread starts, constant after) and these components, each with
// private fields and one mutex of its own (the task group is safe by
// itself); none calls another while holding its own lock, and no lock is
// held while waiting for the window thread:
//   configuration.hpp  the sectioned and flat configurations, the work space
//   file_browser.hpp   the open folder, its image list, the shown entry
//   display.hpp        frames per tab, scales, pointer, clicks, the shown
//                      result, overlay flags and modes, viewer_info, the "LM"
//                      helper, the newest-picture slots
//   camera_runs.hpp    camera loops and cameras, the last Run press
//   recorder.hpp       camera recordings and their frames
//   task_group.hpp     the viewer's background tasks
// An entry's worker_mutex is held for each call into its worker and may be
// held while the configuration is read.
//
// After the window is closed no thread reaches the window: work handed over
// with post() is dropped, and a wait for the window thread (window_call)
// gives up with TclError. Background work (camera loops, runs, sources,
// recordings, worker initialisations) runs as tasks of the viewer's task
// group, never on a detached thread. Closing the window asks the tasks to
// stop (folder runs and recordings end at their next step), ends the camera
// loops and stops the streaming cameras, drops the work handed to the
// window thread, and joins every task within a bound (a task still running
// then is named on standard error).
//
// The operations are split over files by concern:
//   basgui_shell.cpp        construction, tabs and key help, the control panel
//   basgui_state.cpp        the accessors, and the operations BasGUI hands to
//                           its shared state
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
// and the components each in their own file (above).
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

// What the viewer's threads share: its components (internal/viewer_state.hpp).
struct ViewerState;

// The constructor's arguments, by name.
struct BasGUIArgs {
  std::string title = "unnamed";                               // window title
  std::array<int, 2> gui_size = {1200, 800};                   // window size (width, height)
  std::array<int, 2> im_disp_scale = {1000, 600};              // box the pictures are fitted into
  std::optional<std::string> default_cfg_path = std::nullopt;  // none: "configs/default.cfg"
  std::vector<std::shared_ptr<GuiModule>> modules = {};        // hosted entries, display order
  std::vector<std::string> test_dirs = {};                     // folders with quick-open buttons
};

class BasGUI;
// The viewer's shared state, for the viewer's own code and tests (its type
// is complete in internal/viewer_state.hpp).
MYLO_API std::shared_ptr<ViewerState> state_of(const BasGUI& gui);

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

  // ---- fields the Parts name, shared with the viewer's threads (any thread) ---
  // The hosted entries, in display order, and the number of picture tabs.
  const std::vector<std::shared_ptr<GuiModule>>& modules() const;
  int num_viewer() const;
  // The frame of each picture tab (null: none); the last is the file
  // viewer's.
  std::vector<std::shared_ptr<brindle::RGBD>> rgbds() const;
  // The flat (args) and the sectioned (args_) configuration, the work space.
  std::shared_ptr<tramble::CFG> args() const;
  std::shared_ptr<const tramble::CFG> args_() const;
  std::shared_ptr<const tramble::WorkSpace> workspace() const;
  // The display's fields.
  bool flag_90_rot() const;
  bool flag_show_detected() const;
  std::shared_ptr<const cv::Mat> detected() const;
  std::shared_ptr<const cv::Mat> detected_disp() const;
  std::vector<std::string> flag_imshow_modes() const;
  // The last Run press.
  std::shared_ptr<GuiModule> just_executed_module() const;
  std::optional<std::int64_t> just_executed_method_ind() const;
  // The open folder and its image list.
  std::optional<std::string> data_root() const;
  std::shared_ptr<const ImageList> paths() const;
  std::optional<std::int64_t> num_im() const;
  std::optional<std::int64_t> im_ind() const;
  std::optional<bool> use_rgb() const;
  std::optional<bool> use_depth() const;
  std::optional<Entry> rgbd_path() const;
  // What the "Save vid" button did last (none before it was pressed).
  std::optional<bool> flag_save_video() const;
  // The control panel's toolkit variables ("Hold", "Step", "All", "Acc",
  // the "Range" entries); made with the window.
  const BooleanVar& flag_hold_var() const;
  const BooleanVar& show_steps_var() const;
  const BooleanVar& flag_run_all_var() const;
  const BooleanVar& flag_run_acc_var() const;
  const StringVar& str_range_min() const;
  const StringVar& str_range_max() const;

  // ---- the viewer's components (any thread) ----------------------------------------
  tolvin::TkRef tk() const;  // the window's app; TclError before it exists
  Configuration& config() const;
  Display& display() const;
  FileBrowser& files() const;
  CameraRuns& runs() const;
  Recorder& recorder() const;
  TaskGroup& tasks() const;
  // Expires once no thread of the viewer holds its shared state any more.
  std::weak_ptr<const void> state_lifetime() const;

  // ---- fields (window thread, or constant) --------------------------------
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
  cv::Mat rgbd_disp(const brindle::RGBD& rgbd);
  cv::Mat show_annotation(cv::Mat rgbd_disp);
  cv::Mat draw_roi(const cv::Mat& im, std::optional<std::array<int, 2>> pt = std::nullopt);
  void update_im_viewer(std::optional<cv::Mat> im = std::nullopt, int viewer_ind = -1);
  void show_detected(const std::shared_ptr<brindle::RGBD>& rgbd, const std::string& mod_type);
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
  void run_sensor_(const std::shared_ptr<GuiModule>& sensor);
  std::shared_ptr<GuiModule> viewer_ind_to_sensor(int viewer_ind = 0) const;
  std::shared_ptr<GuiModule> tab2sensor(int tab_ind) const;
  bool hold_detect();
  // A Run press of a processing entry: prints "<tag> <name> run<i> running
  // ...", records the entry and method, then runs the entry's category's
  // operation on a thread of its own (run_thread) or before it returns.
  // A failing run prints "<tag> <error>".
  void run_module(const std::shared_ptr<GuiModule>& module, int method_ind = 0);
  void run_detect_(const std::shared_ptr<GuiModule>& module, int method_ind = 0);
  void run_dataset_(const std::shared_ptr<GuiModule>& module, int method_ind = 0);
  void run_general_module_(const std::shared_ptr<GuiModule>& module, int method_ind = 0);
  void run_detect_sensor_(const std::shared_ptr<GuiModule>& module, int method_ind,
                          const std::shared_ptr<GuiModule>& sensor);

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
  void get_im_list();
  std::shared_ptr<brindle::RGBD> get_rgbd_from_path(
      const std::optional<std::vector<std::string>>& entry = std::nullopt,
      std::optional<bool> with_rgb = std::nullopt, std::optional<bool> with_depth = std::nullopt);
  void open_image_();
  void run_detect_dir_(const std::shared_ptr<GuiModule>& module, int method_ind = 0);

  // ---- snapshots, recording and folder videos (basgui_record.cpp) ----------------
  void save_image();
  void save_video();
  void create_video();
  // "Stop save": ends the sampling of the recording started on tab
  // `tab_ind`, restores the button and starts the writer.
  void stop_save_video(int tab_ind);
  void acc_frame_(int sensor_ind);
  void stop_save_video_(int viewer_ind);
  void create_video_();

 private:
  friend std::shared_ptr<ViewerState> state_of(const BasGUI& gui);
  std::shared_ptr<ViewerState> state;  // everything other threads touch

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

}  // namespace mylo::vistrel
