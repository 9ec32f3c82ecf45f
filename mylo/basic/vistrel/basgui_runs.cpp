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
// Locks, innermost last: an entry's worker_mutex (held for each call into
// the entry's worker and for nothing else), a camera's SensorRun::mu and
// SensorRun::frame_mu (never held while calling out).
// A camera's stop() is the one worker call made without the entry's mutex:
// it must end a get_rgbd() that holds it (the SensorWorker contract allows
// both at once).
//
// One loop per camera entry: a loop is started only when none runs
// (SensorRun::loop_running, changed together with `on` under
// SensorRun::mu), so a loop that finds `on` cleared and one that is about to
// be started never miss each other. A Stop (and a Run) counts a new session:
// a pass that fails after that failed because its camera was stopped, which
// ends nothing and prints nothing.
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

// The loop and camera state of one sensor entry.
struct SensorRun {
  Mutex mu;
  bool loop_running MYLO_GUARDED_BY(mu) = false;  // a loop has started and not yet decided to end
  bool started MYLO_GUARDED_BY(mu) = false;       // the entry's worker has a started camera
  std::uint64_t session MYLO_GUARDED_BY(mu) = 0;  // counts the Run and Stop presses
  // Held while `flag_get_data` is tested and the tab's frame stored, and
  // while a detector run clears the flag and takes the frame: the frame a
  // run processes is the one the tab stays on.
  Mutex frame_mu;
  // The buttons' commands, made once (window thread only).
  std::string run_cmd, stop_cmd, pause_cmd, resume_cmd;
};

struct RunState {
  Mutex mu;
  std::map<const GuiModule*, std::shared_ptr<SensorRun>> sensors MYLO_GUARDED_BY(mu);
};

namespace {

using internal::check_picture;
using internal::current_mode;
using internal::detect_picture;
using internal::kTag;
using internal::need_hook;
using internal::print_line;
using internal::report_current;
using internal::writer_order;

std::shared_ptr<RunState> runs_of(ViewerState& st) {
  std::shared_ptr<RunState> seen = st.runs.load();
  if (seen) return seen;
  auto fresh = std::make_shared<RunState>();
  // The first to publish wins; `seen` then holds its state.
  return st.runs.compare_exchange_strong(seen, fresh) ? fresh : seen;
}

std::shared_ptr<SensorRun> sensor_run(ViewerState& st, const GuiModule& sensor) {
  std::shared_ptr<RunState> runs = runs_of(st);
  MutexLock lk(runs->mu);
  std::shared_ptr<SensorRun>& sr = runs->sensors[&sensor];
  if (!sr) sr = std::make_shared<SensorRun>();
  return sr;
}

std::size_t tab_of(const ViewerState& st, const GuiModule& sensor) {
  if (!sensor.viewer_ind) throw AttributeError("'GuiModule' object has no attribute 'viewer_ind'");
  const int vi = *sensor.viewer_ind;
  if (vi < 0 || static_cast<std::size_t>(vi) >= st.rgbds.size())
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
  std::shared_ptr<const ViewerState::LastRun> last = st.last_run.load();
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
void sensor_pass(ViewerState& st, GuiModule& sensor, SensorRun& sr) {
  tramble::Timer timer;
  const std::size_t vi = tab_of(st, sensor);

  // 1. A new frame unless the tab is frozen.
  if (sensor.flag_get_data.load().value_or(false)) {
    auto worker = std::dynamic_pointer_cast<SensorWorker>(sensor.worker.get());
    if (!worker) throw AttributeError(fmt::format("the sensor entry '{}' has no camera worker", sensor.name));
    std::shared_ptr<const tramble::WorkSpace> ws = st.config->workspace();
    const bool rot_90 = st.flag_90_rot;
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
    MutexLock lk(sr.frame_mu);
    if (sensor.flag_get_data.load().value_or(false)) st.rgbds[vi].store(std::move(frame));
  }
  std::shared_ptr<brindle::RGBD> frame = st.rgbds[vi].load();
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
    st.show_result(*picture, static_cast<int>(vi), *frame, held_mode);
  else
    st.update_im_viewer(std::move(picture), static_cast<int>(vi));
}

// The loop itself; the caller has set loop_running.
void sensor_loop(ViewerState& st, const std::shared_ptr<GuiModule>& sensor, SensorRun& sr) {
  for (;;) {
    std::uint64_t session = 0;
    {
      MutexLock lk(sr.mu);
      if (!sensor->on.load().value_or(false)) {
        sr.loop_running = false;
        return;
      }
      session = sr.session;
    }
    try {
      sensor_pass(st, *sensor, sr);
    } catch (...) {
      {
        MutexLock lk(sr.mu);
        // Stopped during the pass: the failure is the stop's doing.
        if (sr.session != session) continue;
        sr.loop_running = false;
      }
      report_current();
      return;
    }
  }
}

// Starts the entry's loop on a thread of its own unless one runs; sr.mu is
// held.
void start_loop_locked(const std::shared_ptr<ViewerState>& st, const std::shared_ptr<GuiModule>& sensor,
                       const std::shared_ptr<SensorRun>& sr) MYLO_REQUIRES(sr->mu) {
  if (sr->loop_running) return;
  sr->loop_running = true;
  try {
    const bool started = st->tasks->start(fmt::format("camera loop of '{}'", sensor->name), [st, sensor, sr] {
      try {
        sensor_loop(*st, sensor, *sr);
      } catch (...) {
        // Only the printing itself can get here.
      }
    });
    if (!started) sr->loop_running = false;  // the viewer is closing
  } catch (...) {
    sr->loop_running = false;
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
  std::shared_ptr<SensorRun> sr = sensor_run(st, *sensor);

  // 1. to 4. Freeze the tab and take its frame, at once.
  std::shared_ptr<brindle::RGBD> frame;
  {
    MutexLock lk(sr->frame_mu);
    frame = st.rgbds[vi].load();
    if (frame) sensor->flag_get_data = false;
  }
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
  st.detected.store(result ? std::make_shared<const cv::Mat>(*result) : nullptr);
  st.show_detected(frame, module->type);

  // 7. to 10. The frame and the result, under one time string.
  const std::string name = tb.get_current_time_str() + ".png";
  const tramble::Mavren mv;
  if (frame->hasRgb) mv.save_array_v3(frame->bgr(), path_join(day_root, "image", name));
  if (frame->hasDepth && frame->depth) mv.save_array_v3(*frame->depth, path_join(day_root, "depth", name));
  if (result) mv.save_array_v3(writer_order(*result), path_join(run_dir, name));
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
  std::shared_ptr<SensorRun> sr = sensor_run(*state, *sensor);
  sr->run_cmd = command([this, sensor] { run_sensor(sensor); });
  sr->stop_cmd = command([this, sensor] { stop_sensor(sensor); });
  sr->pause_cmd = command([this, sensor] { pause_sensor(sensor); });
  sr->resume_cmd = command([this, sensor] { resume_sensor(sensor); });

  tolvin::Widget fr = make("frame", *fr_task_cmd);
  grid(make("label", fr, {"-text", sensor->short_name}), 0, 0);
  tolvin::Widget run = make("button", fr, {"-text", "Run", "-width", width, "-command", sr->run_cmd});
  grid(run, 0, 1);
  tolvin::Widget pause = make("button", fr, {"-text", "Pause", "-width", width, "-command", sr->pause_cmd});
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
    std::shared_ptr<SensorRun> sr = sensor_run(*state, *sensor);
    select_tab(*state, *sensor);
    const auto* factory = std::get_if<SensorFactory>(&sensor->module);
    if (!factory || !*factory)
      throw TypeError(fmt::format("the sensor entry '{}' has no camera factory", sensor->name));
    std::shared_ptr<SensorWorker> worker = (*factory)();
    if (!worker) throw ValueError(fmt::format("the camera factory of '{}' made no worker", sensor->name));
    {
      MutexLock lk(sr->mu);
      sr->started = false;
      ++sr->session;
    }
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
    {
      MutexLock lk(sr->mu);
      sr->started = true;
      sensor->flag_get_data = true;
      sensor->on = true;
      start_loop_locked(state, sensor, sr);
    }
    relabel(sensor->btn_run, "Stop", sr->stop_cmd);
  } catch (...) {
    report_current();
  }
}

void BasGUI::pause_sensor(const std::shared_ptr<GuiModule>& sensor) {
  try {
    if (!sensor->worker.get()) return;
    std::shared_ptr<SensorRun> sr = sensor_run(*state, *sensor);
    select_tab(*state, *sensor);
    {
      MutexLock lk(sr->mu);
      sensor->on = false;
    }
    relabel(sensor->btn_pause, "Resume", sr->resume_cmd);
  } catch (...) {
    report_current();
  }
}

void BasGUI::resume_sensor(const std::shared_ptr<GuiModule>& sensor) {
  try {
    if (!sensor->worker.get()) return;
    std::shared_ptr<SensorRun> sr = sensor_run(*state, *sensor);
    select_tab(*state, *sensor);
    relabel(sensor->btn_pause, "Pause", sr->pause_cmd);
    MutexLock lk(sr->mu);
    // No started camera (stopped, or its start failed): nothing to resume.
    if (!sr->started) return;
    sensor->on = true;
    start_loop_locked(state, sensor, sr);
  } catch (...) {
    report_current();
  }
}

void BasGUI::stop_sensor(const std::shared_ptr<GuiModule>& sensor) {
  try {
    std::shared_ptr<SensorRun> sr = sensor_run(*state, *sensor);
    select_tab(*state, *sensor);
    {
      MutexLock lk(sr->mu);
      sensor->on = false;
      ++sr->session;
    }
    // Without the entry's mutex: a pending get_rgbd() holds it until the
    // stop ends it. A stop that fails ends the command here: the camera may
    // still stream, so it stays started and the button keeps "Stop".
    if (auto worker = std::dynamic_pointer_cast<SensorWorker>(sensor->worker.get())) worker->stop();
    {
      MutexLock lk(sr->mu);
      sr->started = false;
    }
    relabel(sensor->btn_run, "Run", sr->run_cmd);
  } catch (...) {
    report_current();
  }
}

void ViewerState::run_sensor_(const std::shared_ptr<GuiModule>& sensor) {
  std::shared_ptr<SensorRun> sr = sensor_run(*this, *sensor);
  {
    MutexLock lk(sr->mu);
    if (sr->loop_running) return;  // the entry's loop runs already
    sr->loop_running = true;
  }
  sensor_loop(*this, sensor, *sr);
}

void ViewerState::stop_all_sensors() {
  std::shared_ptr<RunState> runs_now = runs.load();
  if (!runs_now) return;
  for (const auto& m : modules) {
    if (!m->is_sensor()) continue;
    std::shared_ptr<SensorRun> sr;
    {
      MutexLock lk(runs_now->mu);
      auto it = runs_now->sensors.find(m.get());
      if (it == runs_now->sensors.end()) continue;
      sr = it->second;
    }
    bool was_started = false;
    {
      MutexLock lk(sr->mu);
      if (m->on.load()) m->on = false;
      was_started = std::exchange(sr->started, false);
      ++sr->session;
    }
    if (!was_started) continue;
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
  state->set_just_executed(module, method_ind);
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
  flag_show_detected = true;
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
  std::shared_ptr<brindle::RGBD> frame = rgbds.back().load();
  const std::string filename = path_basename(paths->front());
  auto& ds = need_hook<DatasetWorker>(worker, *module, "gui_show_single");
  std::optional<cv::Mat> result;
  {
    std::lock_guard lk(module->worker_mutex);
    result = ds.gui_show_single(frame, method_ind, filename);
  }
  if (result) check_picture(*result, *module);
  detected.store(result ? std::make_shared<const cv::Mat>(*result) : nullptr);
  show_detected(frame, module->type);
  print_line(fmt::format("{} {} executed in {}", kTag, module->name, timer.pin_times_str()));
  flag_show_detected = true;
}

void ViewerState::run_general_module_(const std::shared_ptr<GuiModule>& module, int method_ind) {
  std::shared_ptr<ModuleWorker> worker = module->worker.get();
  if (!worker) return;
  auto& general = need_hook<GeneralWorker>(worker, *module, "gui_run_module");
  std::lock_guard lk(module->worker_mutex);
  general.gui_run_module(method_ind);
}

}  // namespace mylo::vistrel
