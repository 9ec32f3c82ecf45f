// What BasGUI hands to its shared state: the accessors of the fields the
// Parts name and of the components, and the operations that run on any
// thread (their bodies are ViewerState's, in the basgui_*.cpp of their
// concern).
#include <fmt/core.h>

#include <utility>

#include "mylo/basic/vistrel/internal/viewer_state.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::vistrel {

// Gives BasGUI its view of a ViewerState held through a shared pointer: each accessor reads a
// field of the state or asks one of its components (display, config, files, runs, recorder), and
// each operation calls the ViewerState member of the same name with the same arguments. state_of
// hands out that shared pointer, so a holder can keep the state alive after the BasGUI is gone.
// The accessors of the optional Tk variables and of the Tk handle throw when the value has not
// been made yet. The component accessors dereference their pointers without a check, so they rely
// on those components being set.
std::shared_ptr<ViewerState> state_of(const BasGUI& gui) { return gui.state; }

// ---- fields the Parts name --------------------------------------------------------

const std::vector<std::shared_ptr<GuiModule>>& BasGUI::modules() const { return state->modules; }
int BasGUI::num_viewer() const { return state->num_viewer; }
std::vector<std::shared_ptr<brindle::RGBD>> BasGUI::rgbds() const { return state->display->rgbds(); }
std::shared_ptr<tramble::CFG> BasGUI::args() const { return state->config->args(); }
std::shared_ptr<const tramble::CFG> BasGUI::args_() const { return state->config->sections(); }
std::shared_ptr<const tramble::WorkSpace> BasGUI::workspace() const { return state->config->workspace(); }
bool BasGUI::flag_90_rot() const { return state->display->flag(&DisplayFlags::rot_90); }
bool BasGUI::flag_show_detected() const { return state->display->flag(&DisplayFlags::show_detected); }
std::shared_ptr<const cv::Mat> BasGUI::detected() const { return state->display->detected(); }
std::shared_ptr<const cv::Mat> BasGUI::detected_disp() const { return state->display->detected_disp(); }
// Dereferences the component's list and returns a copy, so later changes to the modes never reach
// the caller's vector.
std::vector<std::string> BasGUI::flag_imshow_modes() const { return *state->display->flag_imshow_modes(); }
std::shared_ptr<GuiModule> BasGUI::just_executed_module() const {
  return state->runs->just_executed_module();
}
std::optional<std::int64_t> BasGUI::just_executed_method_ind() const {
  return state->runs->just_executed_method_ind();
}
std::optional<std::string> BasGUI::data_root() const { return state->files->data_root(); }
std::shared_ptr<const ImageList> BasGUI::paths() const { return state->files->paths(); }
std::optional<std::int64_t> BasGUI::num_im() const { return state->files->num_im(); }
std::optional<std::int64_t> BasGUI::im_ind() const { return state->files->im_ind(); }
// Each of these two calls takes its own snapshot and keeps one field of it, so use_rgb and
// use_depth read one after the other come from two separate snapshots.
std::optional<bool> BasGUI::use_rgb() const { return state->files->snapshot().use_rgb; }
std::optional<bool> BasGUI::use_depth() const { return state->files->snapshot().use_depth; }
std::optional<Entry> BasGUI::rgbd_path() const { return state->files->rgbd_path(); }
std::optional<bool> BasGUI::flag_save_video() const { return state->recorder->flag_save_video(); }

namespace {

// Unwraps an optional field of the state by reference, or throws AttributeError naming the field
// when it is empty. For example, an unset flag_hold_var gives the message 'BasGUI' object has no
// attribute 'flag_hold_var'. The reference points into the state, so it stays valid only while the
// state keeps that optional engaged.
template <class T>
const T& made(const std::optional<T>& v, const char* name) {
  if (!v) throw AttributeError(fmt::format("'BasGUI' object has no attribute '{}'", name));
  return *v;
}

}  // namespace

const BooleanVar& BasGUI::flag_hold_var() const { return made(state->flag_hold_var, "flag_hold_var"); }
const BooleanVar& BasGUI::show_steps_var() const { return made(state->show_steps_var, "show_steps_var"); }
const BooleanVar& BasGUI::flag_run_all_var() const {
  return made(state->flag_run_all_var, "flag_run_all_var");
}
const BooleanVar& BasGUI::flag_run_acc_var() const {
  return made(state->flag_run_acc_var, "flag_run_acc_var");
}
const StringVar& BasGUI::str_range_min() const { return made(state->str_range_min, "str_range_min"); }
const StringVar& BasGUI::str_range_max() const { return made(state->str_range_max, "str_range_max"); }

// ---- components ------------------------------------------------------------------------

tolvin::TkRef BasGUI::tk() const {
  // Before the window exists there is no Tk handle to copy, so the call fails with TclError
  // instead of returning an empty handle.
  if (!state->tk) throw tolvin::TclError("the viewer window is not made yet");
  return *state->tk;
}
// Components are returned by reference with no null check, so each pointer in the state must be
// set before these are called.
Configuration& BasGUI::config() const { return *state->config; }
Display& BasGUI::display() const { return *state->display; }
FileBrowser& BasGUI::files() const { return *state->files; }
CameraRuns& BasGUI::runs() const { return *state->runs; }
Recorder& BasGUI::recorder() const { return *state->recorder; }
TaskGroup& BasGUI::tasks() const { return *state->tasks; }
// Converts the owning pointer to a weak_ptr of const void, so a holder can test whether the state
// still exists without seeing its type or keeping it alive.
std::weak_ptr<const void> BasGUI::state_lifetime() const { return state; }

// ---- operations that run on any thread ----------------------------------------------------

cv::Mat BasGUI::rgbd_disp(const brindle::RGBD& rgbd) { return state->rgbd_disp(rgbd); }

// The Mat is taken by value and moved on, so a caller that passes a temporary hands its header
// over without another copy.
cv::Mat BasGUI::show_annotation(cv::Mat rgbd_disp) { return state->show_annotation(std::move(rgbd_disp)); }

cv::Mat BasGUI::draw_roi(const cv::Mat& im, std::optional<std::array<int, 2>> pt) {
  return state->draw_roi(im, pt);
}

void BasGUI::update_im_viewer(std::optional<cv::Mat> im, int viewer_ind) {
  state->update_im_viewer(std::move(im), viewer_ind);
}

void BasGUI::show_detected(const std::shared_ptr<brindle::RGBD>& rgbd, const std::string& mod_type) {
  state->show_detected(rgbd, mod_type);
}

// From here to the end each method is a plain call into ViewerState; any check of module,
// method_ind, viewer_ind or sensor is made there.
void BasGUI::run_sensor_(const std::shared_ptr<GuiModule>& sensor) { state->run_sensor_(sensor); }

std::shared_ptr<GuiModule> BasGUI::viewer_ind_to_sensor(int viewer_ind) const {
  return state->viewer_ind_to_sensor(viewer_ind);
}

std::shared_ptr<GuiModule> BasGUI::tab2sensor(int tab_ind) const { return state->tab2sensor(tab_ind); }

bool BasGUI::hold_detect() { return state->hold_detect(); }

void BasGUI::run_detect_(const std::shared_ptr<GuiModule>& module, int method_ind) {
  state->run_detect_(module, method_ind);
}

void BasGUI::run_dataset_(const std::shared_ptr<GuiModule>& module, int method_ind) {
  state->run_dataset_(module, method_ind);
}

void BasGUI::run_general_module_(const std::shared_ptr<GuiModule>& module, int method_ind) {
  state->run_general_module_(module, method_ind);
}

void BasGUI::run_detect_sensor_(const std::shared_ptr<GuiModule>& module, int method_ind,
                                const std::shared_ptr<GuiModule>& sensor) {
  state->run_detect_sensor_(module, method_ind, sensor);
}

void BasGUI::get_im_list() { state->get_im_list(); }

std::shared_ptr<brindle::RGBD> BasGUI::get_rgbd_from_path(
    const std::optional<std::vector<std::string>>& entry, std::optional<bool> with_rgb,
    std::optional<bool> with_depth) {
  // Both flags are optional and forwarded unchanged, so an empty one leaves the choice to the
  // state.
  return state->get_rgbd_from_path(entry, with_rgb, with_depth);
}

void BasGUI::open_image_() { state->open_image_(); }

void BasGUI::run_detect_dir_(const std::shared_ptr<GuiModule>& module, int method_ind) {
  state->run_detect_dir_(module, method_ind);
}

void BasGUI::acc_frame_(int sensor_ind) { state->acc_frame_(sensor_ind); }

void BasGUI::stop_save_video_(int viewer_ind) { state->stop_save_video_(viewer_ind); }

void BasGUI::create_video_() { state->create_video_(); }

}  // namespace mylo::vistrel
