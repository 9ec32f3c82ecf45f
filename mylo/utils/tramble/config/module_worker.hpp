// The worker seam between the viewer and the modules it hosts.
//
// A processing entry of the viewer runs a worker: an object built from the
// entry's flat configuration by a WorkerFactory. The viewer reaches the
// worker only through these interfaces, so it needs no knowledge of the
// object framework the worker was written with:
//
//   ModuleWorker    every worker: its configuration `args` (which the viewer
//                   may replace and write into) and reload_params().
//   DetectorWorker  detector entries: gui_process_single, init_acc,
//                   finalize_acc.
//   DatasetWorker   dataset entries: gui_show_single.
//   GeneralWorker   general entries: gui_run_module.
//
// The viewer finds the category interfaces with dynamic_cast on the
// ModuleWorker it holds. Pictures a hook returns are 8-bit, three channels in
// red-green-blue order (like a frame's colour image) or one channel; none
// means "no result".
//
// Threads: the viewer guards every call into a worker with the entry's own
// mutex, so a worker need not be thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>

#include "mylo/utils/tramble/config/cfg.hpp"
#include "mylo/utils/tramble/values/export.hpp"

namespace mylo::brindle {
class RGBD;
}

namespace mylo {

// The one configuration of an object. Classes that read options derive from
// it virtually, so an object combining several of them holds one `args`: an
// option one part adds is seen by all the others.
class MYLO_API ArgsHolder {
 public:
  virtual ~ArgsHolder();

  // The flat configuration in force, or null (none). Shared by reference:
  // whoever holds the same object sees what another holder sets in it.
  std::shared_ptr<tramble::CFG> args;
};

// What every processing entry's worker offers.
class MYLO_API ModuleWorker : public virtual ArgsHolder {
 public:
  // Applies the worker's settings again; the viewer calls it after it has
  // assigned a new `args`. The default does nothing.
  virtual void reload_params();
};

// Hooks of a detector entry.
class MYLO_API DetectorWorker {
 public:
  virtual ~DetectorWorker();

  // Processes one frame with the method `method_ind` (0-based) and returns
  // the picture to show, or none. `filename` is the image file's name in
  // folder runs; `disp_mode` the viewer's display mode ("rgb", "depth",
  // "depth_norm", "depth_jet"). Overrides keep these default arguments.
  virtual std::optional<cv::Mat> gui_process_single(const std::shared_ptr<brindle::RGBD>& rgbd,
                                                    int method_ind = 0,
                                                    const std::string& filename = "unnamed",
                                                    const std::string& disp_mode = "rgb") = 0;
  // Called before the first and after the last frame of a folder run that
  // accumulates.
  virtual void init_acc() = 0;
  virtual void finalize_acc() = 0;
};

// Hook of a dataset entry: the picture to show for one frame, or none.
class MYLO_API DatasetWorker {
 public:
  virtual ~DatasetWorker();
  virtual std::optional<cv::Mat> gui_show_single(const std::shared_ptr<brindle::RGBD>& rgbd, int method_ind,
                                                 const std::string& filename) = 0;
};

// Hook of a general entry: runs method `method_ind`.
class MYLO_API GeneralWorker {
 public:
  virtual ~GeneralWorker();
  virtual void gui_run_module(int method_ind) = 0;
};

// Builds an entry's worker from the entry's flat configuration. A module is
// listed by giving its factory (the object framework makes one per class);
// nothing is looked up by name.
using WorkerFactory = std::function<std::shared_ptr<ModuleWorker>(std::shared_ptr<tramble::CFG>)>;

}  // namespace mylo
