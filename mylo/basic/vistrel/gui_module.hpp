// GuiModule: one module the viewer hosts (an entry), and the camera worker
// contract SensorWorker.
//
// An entry names the factory of its worker, its display names, its module
// category, its configuration and its methods. Programs hand the viewer a
// list of std::shared_ptr<GuiModule>; the viewer shares the entries with its
// background threads, so an entry lives as long as its last user.
//
//   auto det = std::make_shared<GuiModule>(ostrel::worker_class<MyDet>(),
//                                          GuiModuleArgs{.type = "det", .name = "My detector",
//                                                        .category = "detector"});
//   auto cam = std::make_shared<GuiModule>(SensorFactory(make_camera),
//       GuiModuleArgs{.type = "realsense", .name = "Realsense0", .category = "vision_sensor",
//                     .extra = {{"serial", Value("0123")}}});
//
// Module category, from `category` alone (case-sensitive): a sensor entry
// when the text contains "sensor" anywhere (tested first); otherwise a
// detector entry when it equals "detector", a dataset entry when it equals
// "dataset", and a general entry for any other text.
//
// Threads: the fields the constructor sets never change afterwards. The
// fields the viewer adds later are replaced whole while other threads read
// them, so each is atomic or guarded; they stay "not set yet" (empty, null,
// nullopt) until the viewer sets them. `worker_mutex` is held by every call
// into the entry's worker, so a user's module need not be thread-safe.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "mylo/utils/tolvin/tk.hpp"
#include "mylo/utils/tramble/config/cfg.hpp"
#include "mylo/utils/tramble/config/module_worker.hpp"
#include "mylo/utils/tramble/geometry/workspace.hpp"
#include "mylo/utils/tramble/values/basdataobj.hpp"
#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/value.hpp"

namespace mylo::brindle {
class RGBD;
}

namespace mylo::vistrel {

// A value replaced whole while other threads read it: get() returns a copy,
// set() replaces it; both take a small lock of their own.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T v) : v_(std::move(v)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  T get() const {
    std::lock_guard lk(mu_);
    return v_;
  }
  void set(T v) {
    std::lock_guard lk(mu_);
    v_ = std::move(v);
  }

 private:
  mutable std::mutex mu_;
  T v_{};
};

// What the worker of a sensor (camera) entry offers. The viewer makes it
// with the entry's SensorFactory when the entry's "Run" is pressed, then
// calls start() on the window thread, get_rgbd() on the entry's acquisition
// thread (one call per frame; it blocks until a new frame is there) and
// stop() on the window thread, possibly while get_rgbd() still waits: the
// pending call then returns its frame or fails. `args` and reload_params()
// come from ModuleWorker: the viewer may store the entry's flat
// configuration in `args` at any time and then calls reload_params().
class MYLO_API SensorWorker : public ModuleWorker {
 public:
  ~SensorWorker() override;

  // Connects to the camera with the serial number `device_serial` (none:
  // the first one) and starts streaming frames of `size` (width, height).
  virtual void start(const std::optional<std::string>& device_serial = std::nullopt,
                     std::array<int, 2> size = {1280, 720}) = 0;
  // The next frame: colour in red-green-blue order, depth in raw counts,
  // built with `workspace` (none: no work space) and the depth window
  // [depth_min, depth_max], turned a quarter turn counter-clockwise when
  // `rot_90`.
  virtual std::shared_ptr<brindle::RGBD> get_rgbd(
      const std::optional<tramble::WorkSpace>& workspace = std::nullopt, bool rot_90 = false,
      double depth_min = 300, double depth_max = 1200) = 0;
  // Stops streaming and releases the camera.
  virtual void stop() = 0;
};

// Makes a new, unstarted camera worker.
using SensorFactory = std::function<std::shared_ptr<SensorWorker>()>;

// How an entry's worker is made: processing entries call a WorkerFactory
// with their flat configuration, sensor entries a SensorFactory with
// nothing.
using ModuleFactory = std::variant<WorkerFactory, SensorFactory>;

// The constructor's optional arguments, by name.
struct GuiModuleArgs {
  std::string type = "unknown";                          // kind of module ("realsense" for cameras)
  std::string name = "unnamed";                          // display name
  std::string category = "uncategorized";                // module category (see above)
  std::shared_ptr<tramble::CFG> args = nullptr;          // initial flat configuration, or none
  std::optional<std::string> cfg_path = std::nullopt;    // the entry's configuration file, or none
  std::int64_t num_method = 1;                           // methods 0 .. num_method - 1, one Run button each
  std::optional<std::string> short_name = std::nullopt;  // none: the first three characters of name
  bool run_thread = true;                                // true: each run goes on a thread of its own
  // Further named values, each stored in `attrs` under its name, in this
  // order (a camera's "serial").
  std::vector<std::pair<std::string, Value>> extra = {};
};

class MYLO_API GuiModule {
 public:
  // Stores every argument; a short name of none becomes the first three
  // characters of `name` (all of it when shorter). Checks nothing.
  explicit GuiModule(ModuleFactory module, GuiModuleArgs args = {});
  GuiModule(const GuiModule&) = delete;
  GuiModule& operator=(const GuiModule&) = delete;

  // ---- set by the constructor, never changed ----------------------------
  ModuleFactory module;
  std::string type;
  std::string name;
  std::string category;
  std::int64_t num_method;
  std::string short_name;
  bool run_thread;
  // The further named values, by name ("serial" of a camera entry).
  tramble::BasDataObj attrs;

  // ---- replaced later by the viewer --------------------------------------
  // Flat configuration (none until set when not given), shared with the
  // worker. The worker reads it during its calls, so it is changed in place
  // only with worker_mutex held.
  Guarded<std::shared_ptr<tramble::CFG>> args;
  // The entry's configuration file, or none.
  Guarded<std::optional<std::string>> cfg_path;
  // Sectioned configuration; null until the viewer first makes it.
  Guarded<std::shared_ptr<tramble::CFG>> args_;
  // The live worker (a SensorWorker for sensor entries); null until built.
  Guarded<std::shared_ptr<ModuleWorker>> worker;
  // Held by every call into `worker`. The viewer's configuration may be
  // read while it is held.
  std::mutex worker_mutex;

  // ---- sensor entries ------------------------------------------------------
  // The entry's viewer tab index; set once while the window is built.
  std::optional<int> viewer_ind;
  // The sensor row's buttons (window thread only).
  std::optional<tolvin::Widget> btn_run;
  std::optional<tolvin::Widget> btn_pause;
  // The acquisition loop runs while `on` is true; it takes a new frame on a
  // pass only while `flag_get_data` is true. Not set until the first Run.
  std::atomic<std::optional<bool>> on{std::nullopt};
  std::atomic<std::optional<bool>> flag_get_data{std::nullopt};

  // ---- module category ----------------------------------------------------
  bool is_sensor() const;    // "sensor" occurs in category
  bool is_detector() const;  // not a sensor entry, category == "detector"
  bool is_dataset() const;   // not a sensor entry, category == "dataset"
};

// True when `category` names a sensor entry ("sensor" occurs in it).
MYLO_API bool is_sensor_category(const std::string& category);

}  // namespace mylo::vistrel
