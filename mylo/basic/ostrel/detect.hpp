// Detector hooks and the viewer's worker hooks.
//
//   BasDetect     the model (`model`, get_model) and a detection step
//   BasDetectObj  BasObj + BasDetect: builds its model once configured, and
//                 reloads the model's settings with its own
//   DetGui        the viewer's detector hooks, all doing nothing
//   GuiObj        BasObj + DetGui
//   DetGuiObj     BasDetectObj + DetGui: the base of a viewer detector module
//
// A detector module derives from DetGuiObj, overrides load_params (its
// options), get_model (its model) and gui_process_single (its picture), and
// is listed in a program as GuiModule(ostrel::worker_class<MyDet>(), ...).
#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>

#include "mylo/basic/ostrel/basobj.hpp"

namespace mylo::ostrel {

// A detector's model. reload_params() re-reads the model's own settings; the
// default does nothing.
class MYLO_API Model {
 public:
  virtual ~Model();
  virtual void reload_params();
};

class MYLO_API BasDetect {
 public:
  virtual ~BasDetect();

  // The model, or null (none).
  std::shared_ptr<Model> model;

  // Builds the model and stores it in `model`. The default sets none and
  // prints "Model loaded ...". Runs after the load step, so an override may
  // read the detector's options from `args`.
  virtual void get_model();
  // A detection step for subclasses; the default ignores `kwargs`, prints
  // "Detecting ..." and returns none. Nothing in the framework calls it.
  virtual Value detect(const Value& kwargs = Value());
};

class MYLO_API BasDetectObj : public virtual BasObj, public BasDetect {
 public:
  // BasObj's steps, then get_model() (also when nothing was configured).
  void construct(const ObjArgs& a) override;
  // BasObj's reload with the member cfg_path, then the model's
  // reload_params() when there is a model.
  void reload_params() override;
};

class MYLO_API DetGui : public DetectorWorker {
 public:
  // Does nothing; returns none.
  std::optional<cv::Mat> gui_process_single(const std::shared_ptr<brindle::RGBD>& rgbd, int method_ind = 0,
                                            const std::string& filename = "unnamed",
                                            const std::string& disp_mode = "rgb") override;
  // Do nothing.
  void finalize_acc() override;
  void init_acc() override;
};

class MYLO_API GuiObj : public virtual BasObj, public DetGui {};

class MYLO_API DetGuiObj : public BasDetectObj, public DetGui {};

}  // namespace mylo::ostrel
