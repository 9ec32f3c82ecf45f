// sensor::Sensor: the minimal base of the camera drivers. It declares the
// three operations a camera worker offers and gives each an empty body:
// start connects to a camera and starts streaming, stop releases it,
// get_rgbd waits for the next frame. A driver derives from it and overrides
// all three. Built without arguments.
//
// The operations have the signatures of the viewer's camera worker contract
// (vistrel::SensorWorker), so a driver deriving from both serves both with
// one override per operation.
//
// The module links no other library: the frame and work-space types are
// only named here. For that reason `workspace` has no default argument in
// this class (a default would need the complete type); pass std::nullopt for
// none. Drivers that include the work-space header give it the default.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "mylo/utils/tramble/values/export.hpp"

namespace mylo::brindle {
class RGBD;
}  // namespace mylo::brindle

namespace mylo::tramble {
class WorkSpace;
}  // namespace mylo::tramble

namespace mylo::sensor {

class MYLO_API Sensor {
 public:
  Sensor() = default;
  virtual ~Sensor();

  // Connects to the camera `device_serial` (none: any) streaming colour
  // frames of `size` (width, height). Does nothing here.
  virtual void start(const std::optional<std::string>& device_serial = std::nullopt,
                     std::array<int, 2> size = {1280, 720});
  // Stops streaming and releases the camera. Does nothing here.
  virtual void stop();
  // The next frame, built with the work space and the depth window given,
  // turned a quarter turn counter-clockwise when `rot_90`. Here: no frame
  // (null).
  virtual std::shared_ptr<brindle::RGBD> get_rgbd(const std::optional<tramble::WorkSpace>& workspace,
                                                  bool rot_90 = false, double depth_min = 300,
                                                  double depth_max = 1200);
};

}  // namespace mylo::sensor
