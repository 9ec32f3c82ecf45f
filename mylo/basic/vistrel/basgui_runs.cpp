// Camera rows and their acquisition loops, the dispatch of a Run press and
// the detector run on a frozen camera frame.
//
// Threads. The row's buttons run on the window thread; each streaming
// camera has one acquisition thread; each Run press of an entry that runs
// on its own thread starts one run thread. Loops and runs hold the
// ViewerState (never the BasGUI), hand pictures over through the display's
// newest-picture slots and read "Hold" and "Step" from the toolkit
// variables' copies, so they never touch Tk; the selected tab is asked of
// the window thread with no lock held.
//
// Locks: an entry's worker_mutex is held for each call into the entry's
// worker and for nothing else; the camera runs' and the display's own
// mutexes are never held while calling out. A camera's stop() is the one
// worker call made without the entry's mutex: it must end a get_rgbd()
// that holds it (the SensorWorker contract allows both at once).
//
// One loop per camera entry, and each Run and Stop a new session: see
// camera_runs.hpp.
#include <fmt/core.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "mylo/basic/vistrel/basgui.hpp"
#include "mylo/basic/vistrel/internal/viewer_state.hpp"
#include "mylo/basic/vistrel/internal/worker_calls.hpp"
#include "mylo/utils/brindle/rgbd.hpp"
#include "mylo/utils/tramble/arrays/mavren.hpp"
#include "mylo/utils/tramble/display/timer.hpp"
#include "mylo/utils/tramble/geometry/polyutils.hpp"
#include "mylo/utils/tramble/tramble.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/literal.hpp"
#include "mylo/utils/tramble/values/mutex.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo::vistrel {

namespace {

using internal::check_picture;
using internal::current_mode;
using internal::detect_picture;
using internal::kTag;
using internal::need_hook;
using internal::picture_order;
using internal::print_line;
using internal::report_current;

std::size_t tab_of(const ViewerState& st, const GuiModule& sensor) {
  if (!sensor.viewer_ind) throw AttributeError("'GuiModule' object has no attribute 'viewer_ind'");
  const int vi = *sensor.viewer_ind;
  if (vi < 0 || static_cast<std::size_t>(vi) >= st.display->num_tabs())
    throw IndexError(fmt::format("viewer tab index {} out of range", vi));
  return static_cast<std::size_t>(vi);
}

// The detector the camera loops pass their frames through, with its method,
// when hold_detect() holds.
struct Held {
  std::shared_ptr<GuiModule> module;
  int method_ind = 0;
};

std::optional<Held> held_detector(ViewerState& st) {
  if (!st.flag_hold_var || !st.flag_hold_var->get()) return std::nullopt;
  std::shared_ptr<const CameraRuns::LastRun> last = st.runs->last_run();
  if (!last->module || !last->method_ind) return std::nullopt;
  if (last->module->category != "detector") return std::nullopt;
  return Held{last->module, static_cast<int>(*last->method_ind)};
}

// The frame-rate stamp, drawn into `picture` in place.
void draw_stamp(cv::Mat& picture, double fps, const tramble::CFG& args) {
  const tramble::DrawColor c = tramble::color_from_value(args.get("text_color"));
  if (c.size() < 3) throw IndexError("the colour option text_color needs three values");
  const std::int64_t thick = args.get<std::int64_t>("text_thick");
  if (thick < -1 || thick > 1000) throw ValueError(fmt::format("text_thick {} is out of range", thick));
  cv::putText(picture, fmt::format("{:.2f} FPS", fps), cv::Point(50, 50), cv::FONT_HERSHEY_COMPLEX,
              args.get<double>("text_scale"),
              cv::Scalar(std::trunc(c[0]), std::trunc(c[1]), std::trunc(c[2])), static_cast<int>(thick));
}

// One pass of a camera's acquisition loop.
void sensor_pass(ViewerState& st, GuiModule& sensor) {
  tramble::Timer timer;
  const std::size_t vi = tab_of(st, sensor);

  // 1. A new frame unless the tab is frozen.
  if (sensor.flag_get_data.load().value_or(false)) {
    auto worker = std::dynamic_pointer_cast<SensorWorker>(sensor.worker.get());
    if (!worker) throw AttributeError(fmt::format("the sensor entry '{}' has no camera worker", sensor.name));
    std::shared_ptr<const tramble::WorkSpace> ws = st.config->workspace();
    const bool rot_90 = st.display->flag(&DisplayFlags::rot_90);
    std::shared_ptr<tramble::CFG> args = st.config->args();
    const double depth_min = args->get<double>("depth_min"), depth_max = args->get<double>("depth_max");
    std::shared_ptr<brindle::RGBD> frame;
    {
      std::lock_guard lk(sensor.worker_mutex);
      frame = worker->get_rgbd(ws ? std::optional<tramble::WorkSpace>(*ws) : std::nullopt, rot_90, depth_min,
                               depth_max);
    }
    if (!frame) throw ValueError(fmt::format("the camera of '{}' returned no frame", sensor.name));
    // A frame fetched while a run froze the tab is dropped.
    st.display->store_live_frame(static_cast<int>(vi), std::move(frame), sensor.flag_get_data);
  }
  std::shared_ptr<brindle::RGBD> frame = st.display->rgbd(static_cast<int>(vi));
  if (!frame) throw ValueError(fmt::format("the camera tab of '{}' has no frame", sensor.name));

  // 2. The held detector's picture, or the rendered frame.
  std::optional<cv::Mat> picture;
  std::optional<Held> held = held_detector(st);
  std::shared_ptr<ModuleWorker> held_worker = held ? held->module->worker.get() : nullptr;
  const std::string held_mode = current_mode(st);
  if (held_worker) {
    auto& det = need_hook<DetectorWorker>(held_worker, *held->module, "gui_process_single");
    picture = detect_picture(det, *held->module, frame, held->method_ind, "unnamed", held_mode);
  } else {
    picture = st.rgbd_disp(*frame);
  }

  // 3. The stamp, on live frames only.
  if (picture && sensor.flag_get_data.load().value_or(false))
    draw_stamp(*picture, timer.fps(), *st.config->args());

  // 4. To the tab (none: the tab renders its frame); the held detector's
  // picture is captioned with the frame and the mode it was made in.
  if (held_worker && picture)
    st.show_result(std::move(*picture), static_cast<int>(vi), *frame, held_mode);
  else
    st.update_im_viewer(std::move(picture), static_cast<int>(vi));
}

// The loop itself; the caller has claimed it.
void sensor_loop(ViewerState& st, const std::shared_ptr<GuiModule>& sensor) {
  for (;;) {
    const std::optional<std::uint64_t> session = st.runs->next_pass(*sensor);
    if (!session) return;
    try {
      sensor_pass(st, *sensor);
    } catch (...) {
      // Stopped during the pass: the failure is the stop's doing.
      if (!st.runs->pass_failed(*sensor, *session)) continue;
      report_current();
      return;
    }
  }
}

// Starts the entry's claimed loop on a thread of its own.
void start_loop(const std::shared_ptr<ViewerState>& st, const std::shared_ptr<GuiModule>& sensor) {
  try {
    const bool started = st->tasks->start(fmt::format("camera loop of '{}'", sensor->name), [st, sensor] {
      try {
        sensor_loop(*st, sensor);
      } catch (...) {
        // Only the printing itself can get here.
      }
    });
    if (!started) st->runs->loop_not_started(*sensor);  // the viewer is closing
  } catch (...) {
    st->runs->loop_not_started(*sensor);
    throw;
  }
}

// The camera worker's serial number: the entry's "serial" (none: the first
// camera).
std::optional<std::string> serial_of(const GuiModule& sensor) {
  if (!sensor.attrs.has("serial"))
    throw AttributeError(fmt::format(
        "the camera entry '{}' has no serial: give the entry a serial (the camera's serial number, or None "
        "for the first camera)",
        sensor.name));
  const Value v = sensor.attrs.get("serial");
  if (v.is_none()) return std::nullopt;
  return v.is_str() ? v.as_str() : plain_text(v);
}

// The detector run on the camera tab's frame; false when the tab has no
// frame (nothing was run or stored).
bool detect_on_camera(ViewerState& st, const std::shared_ptr<GuiModule>& module, int method_ind,
                      const std::shared_ptr<GuiModule>& sensor) {
  if (!sensor) throw ValueError("the selected tab belongs to no sensor entry");
  const std::size_t vi = tab_of(st, *sensor);

  // 1. to 4. Freeze the tab and take its frame, at once.
  std::shared_ptr<brindle::RGBD> frame =
      st.display->freeze_frame(static_cast<int>(vi), sensor->flag_get_data);
  if (!frame) {
    print_line(fmt::format("{} No image loaded...", kTag));
    return false;
  }
  const tramble::Tramble tb;
  const std::string day_root = path_join("data", sensor->type, tb.get_current_time_str("%m%d"));
  const std::string run_dir =
      path_join(day_root, fmt::format("{}_run{}", module->short_name, method_ind + 1));

  // 5., 6. The result becomes the viewer's.
  std::shared_ptr<ModuleWorker> worker = module->worker.get();
  if (!worker) throw AttributeError(fmt::format("the detector entry '{}' has no worker", module->name));
  auto& det = need_hook<DetectorWorker>(worker, *module, "gui_process_single");
  const std::optional<cv::Mat> result =
      detect_picture(det, *module, frame, method_ind, "unnamed", current_mode(st));
  st.display->set_detected(result ? std::make_shared<const cv::Mat>(*result) : nullptr);
  st.show_detected(frame, module->type);

  // 7. to 10. The frame and the result, under one time string.
  const std::string name = tb.get_current_time_str() + ".png";
  const tramble::Mavren mv;
  if (frame->hasRgb) mv.save_array_v3(frame->bgr(), path_join(day_root, "image", name));
  if (frame->hasDepth && frame->depth) mv.save_array_v3(*frame->depth, path_join(day_root, "depth", name));
  if (result) mv.save_array_v3(*result, path_join(run_dir, name), false, picture_order(*result));
  return true;
}

}  // namespace

// ---- lookups -------------------------------------------------------------------------

std::shared_ptr<GuiModule> ViewerState::viewer_ind_to_sensor(int viewer_ind) const {
  for (const auto& m : modules)
    if (m->viewer_ind && *m->viewer_ind == viewer_ind) return m;
  return nullptr;
}

std::shared_ptr<GuiModule> ViewerState::tab2sensor(int tab_ind) const {
  for (const auto& m : modules)
    if (m->is_sensor() && m->viewer_ind && *m->viewer_ind == tab_ind) return m;
  return nullptr;
}

bool ViewerState::hold_detect() { return held_detector(*this).has_value(); }

// ---- camera rows ----------------------------------------------------------------------

void BasGUI::add_sensor(const std::shared_ptr<GuiModule>& sensor) {
  if (!fr_task_cmd) throw AttributeError("'BasGUI' object has no attribute 'fr_task_cmd'");
  const int width = btn_w2_lb.value_or(5);
  CameraRuns::Commands cmds;
  cmds.run = command([this, sensor] { run_sensor(sensor); });
  cmds.stop = command([this, sensor] { stop_sensor(sensor); });
  cmds.pause = command([this, sensor] { pause_sensor(sensor); });
  cmds.resume = command([this, sensor] { resume_sensor(sensor); });
  state->runs->set_commands(*sensor, cmds);

  tolvin::Widget fr = make("frame", *fr_task_cmd);
  grid(make("label", fr, {"-text", sensor->short_name}), 0, 0);
  tolvin::Widget run = make("button", fr, {"-text", "Run", "-width", width, "-command", cmds.run});
  grid(run, 0, 1);
  tolvin::Widget pause = make("button", fr, {"-text", "Pause", "-width", width, "-command", cmds.pause});
  grid(pause, 0, 2);
  pack(fr);
  sensor->btn_run = run;
  sensor->btn_pause = pause;
}

namespace {

void select_tab(const ViewerState& st, const GuiModule& sensor) {
  if (!st.viewer_parent) throw AttributeError("'BasGUI' object has no attribute 'viewer_parent'");
  if (!sensor.viewer_ind) throw AttributeError("'GuiModule' object has no attribute 'viewer_ind'");
  st.viewer_parent->call({"select", *sensor.viewer_ind});
}

void relabel(const std::optional<tolvin::Widget>& button, const char* text, const std::string& cmd) {
  if (button) button->call({"configure", "-text", text, "-command", cmd});
}

}  // namespace

void BasGUI::run_sensor(const std::shared_ptr<GuiModule>& sensor) {
  try {
    CameraRuns& runs = *state->runs;
    select_tab(*state, *sensor);
    const auto* factory = std::get_if<SensorFactory>(&sensor->module);
    if (!factory || !*factory)
      throw TypeError(fmt::format("the sensor entry '{}' has no camera factory", sensor->name));
    std::shared_ptr<SensorWorker> worker = (*factory)();
    if (!worker) throw ValueError(fmt::format("the camera factory of '{}' made no worker", sensor->name));
    runs.begin_run(*sensor);
    std::shared_ptr<ModuleWorker> old;
    {
      std::lock_guard lk(sensor->worker_mutex);
      old = sensor->worker.get();
      sensor->worker.set(worker);
    }
    old.reset();  // dropped without a call
    const std::optional<std::string> serial = serial_of(*sensor);
    {
      std::lock_guard lk(sensor->worker_mutex);
      worker->start(serial);
    }
    if (runs.camera_started(*sensor)) start_loop(state, sensor);
    relabel(sensor->btn_run, "Stop", runs.commands(*sensor).stop);
  } catch (...) {
    report_current();
  }
}

void BasGUI::pause_sensor(const std::shared_ptr<GuiModule>& sensor) {
  try {
    if (!sensor->worker.get()) return;
    select_tab(*state, *sensor);
    state->runs->pause(*sensor);
    relabel(sensor->btn_pause, "Resume", state->runs->commands(*sensor).resume);
  } catch (...) {
    report_current();
  }
}

void BasGUI::resume_sensor(const std::shared_ptr<GuiModule>& sensor) {
  try {
    if (!sensor->worker.get()) return;
    select_tab(*state, *sensor);
    relabel(sensor->btn_pause, "Pause", state->runs->commands(*sensor).pause);
    // No started camera (stopped, or its start failed): nothing to resume.
    if (state->runs->resume(*sensor)) start_loop(state, sensor);
  } catch (...) {
    report_current();
  }
}

void BasGUI::stop_sensor(const std::shared_ptr<GuiModule>& sensor) {
  try {
    select_tab(*state, *sensor);
    state->runs->begin_stop(*sensor);
    // Without the entry's mutex: a pending get_rgbd() holds it until the
    // stop ends it. A stop that fails ends the command here: the camera may
    // still stream, so it stays started and the button keeps "Stop".
    if (auto worker = std::dynamic_pointer_cast<SensorWorker>(sensor->worker.get())) worker->stop();
    state->runs->camera_stopped(*sensor);
    relabel(sensor->btn_run, "Run", state->runs->commands(*sensor).run);
  } catch (...) {
    report_current();
  }
}

void ViewerState::run_sensor_(const std::shared_ptr<GuiModule>& sensor) {
  if (!runs->claim_loop(*sensor)) return;  // the entry's loop runs already
  sensor_loop(*this, sensor);
}

void ViewerState::stop_all_sensors() {
  for (const auto& m : modules) {
    if (!m->is_sensor()) continue;
    if (!runs->stop_for_close(*m)) continue;  // never started, or stopped
    try {
      if (auto worker = std::dynamic_pointer_cast<SensorWorker>(m->worker.get())) worker->stop();
    } catch (...) {
      report_current();
    }
  }
}

// ---- module runs --------------------------------------------------------------------------

void BasGUI::run_module(const std::shared_ptr<GuiModule>& module, int method_ind) {
  print_line(fmt::format("{} {} run{} running ...", kTag, module->name, method_ind));
  state->runs->set_just_executed(module, method_ind);
  using Run = void (ViewerState::*)(const std::shared_ptr<GuiModule>&, int);
  const std::string& category = module->category;
  const Run run = category == "detector"  ? &ViewerState::run_detect_
                  : category == "dataset" ? &ViewerState::run_dataset_
                                          : &ViewerState::run_general_module_;
  auto body = [st = state, module, method_ind, run] {
    try {
      ((*st).*run)(module, method_ind);
    } catch (...) {
      report_current();
    }
  };
  if (!module->run_thread) {
    body();
    return;
  }
  try {
    state->tasks->start(fmt::format("run{} of '{}'", method_ind, module->name), std::move(body));
  } catch (...) {
    report_current();
  }
}

void ViewerState::run_detect_(const std::shared_ptr<GuiModule>& module, int method_ind) {
  const int tab = get_current_tab_ind();
  if (tab >= num_viewer) return;
  std::shared_ptr<ModuleWorker> worker = module->worker.get();
  if (!worker) return;
  need_hook<DetectorWorker>(worker, *module, "gui_process_single");
  const bool on_camera = tab < num_viewer - 1;
  const bool steps = show_steps_var && show_steps_var->get();
  {
    std::lock_guard lk(module->worker_mutex);
    if (!worker->args)
      throw AttributeError(fmt::format("the worker of '{}' has no configuration", module->name));
    worker->args->set("show_steps", Value(steps));
  }
  if (on_camera) {
    if (!detect_on_camera(*this, module, method_ind, tab2sensor(tab))) return;
  } else {
    run_detect_dir_(module, method_ind);
  }
  display->set_flag(&DisplayFlags::show_detected, true);
}

void ViewerState::run_detect_sensor_(const std::shared_ptr<GuiModule>& module, int method_ind,
                                     const std::shared_ptr<GuiModule>& sensor) {
  detect_on_camera(*this, module, method_ind, sensor);
}

void ViewerState::run_dataset_(const std::shared_ptr<GuiModule>& module, int method_ind) {
  tramble::Timer timer;
  const int tab = get_current_tab_ind();
  if (tab >= num_viewer) return;
  std::shared_ptr<ModuleWorker> worker = module->worker.get();
  if (!worker) return;
  const std::optional<Entry> paths = files->rgbd_path();
  if (!paths) {
    print_line(fmt::format("{} No image loaded...", kTag));
    return;
  }
  if (paths->empty()) throw IndexError("the file viewer's frame has no image path");
  std::shared_ptr<brindle::RGBD> frame = display->rgbd(-1);
  const std::string filename = path_basename(paths->front());
  auto& ds = need_hook<DatasetWorker>(worker, *module, "gui_show_single");
  std::optional<cv::Mat> result;
  {
    std::lock_guard lk(module->worker_mutex);
    result = ds.gui_show_single(frame, method_ind, filename);
  }
  if (result) check_picture(*result, *module);
  display->set_detected(result ? std::make_shared<const cv::Mat>(*result) : nullptr);
  show_detected(frame, module->type);
  print_line(fmt::format("{} {} executed in {}", kTag, module->name, timer.pin_times_str()));
  display->set_flag(&DisplayFlags::show_detected, true);
}

void ViewerState::run_general_module_(const std::shared_ptr<GuiModule>& module, int method_ind) {
  std::shared_ptr<ModuleWorker> worker = module->worker.get();
  if (!worker) return;
  auto& general = need_hook<GeneralWorker>(worker, *module, "gui_run_module");
  std::lock_guard lk(module->worker_mutex);
  general.gui_run_module(method_ind);
}

}  // namespace mylo::vistrel
