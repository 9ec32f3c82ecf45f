// The component a frame-by-frame loop hands each frame to.
//
// SeqLoopSingleImDetectCallBack builds a looper at every load through its
// make_looper() and calls the looper's run() once per frame. The default is
// SensorLooper; a user plugs in another by overriding make_looper() in a
// subclass of the loop.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "mylo/omnivel.hpp"
#include "mylo/sensor/sensor/sensor.hpp"
#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/value.hpp"

namespace mylo::sarnet {

using omnivel::CFG;
using omnivel::RGBD;

class MYLO_API Looper {
 public:
  virtual ~Looper();
  // Works on the one frame `rgbd` and returns; `params_to_show` is what the
  // loop passes along with every frame (none by default). The loop does not
  // use a result.
  virtual void run(const std::shared_ptr<RGBD>& rgbd, const Value& params_to_show) = 0;
};

// The default looper: a sensor built from the loop's configuration, its
// configuration file path and a tag. run() shows the frame ("rgb") in the
// image window "viewer", lets the window paint during a 10-millisecond key
// poll and returns.
class MYLO_API SensorLooper : public sensor::Sensor, public Looper {
 public:
  SensorLooper(std::shared_ptr<CFG> args, std::optional<std::string> cfg_path, std::string tag);

  std::shared_ptr<CFG> args;
  std::optional<std::string> cfg_path;
  std::string tag;

  void run(const std::shared_ptr<RGBD>& rgbd, const Value& params_to_show) override;
};

}  // namespace mylo::sarnet
