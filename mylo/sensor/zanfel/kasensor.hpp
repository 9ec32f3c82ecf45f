// KASensor: the Azure Kinect driver. It opens the camera through the device
// layer ka (settings from the configuration), opens a key-callback window in
// which Escape requests a stop, and turns each capture into a frame through
// the sensor base (BasIm::get_rgbd).
//
//   auto cam = ostrel::make<zanfel::KASensor>({.cfg_path = "configs/kinect.cfg"});
//   cam->run();   // or start(), get_rgbd() per frame, stop()
//
// Options, read by start(): align_depth_to_color (bool), ka_config (optional:
// path of a JSON sensor configuration file; absent: the camera's default
// settings), device (camera index), window_size ((height, width) of the
// window); get_rgbd() reads what the base's frame builder reads (depth_min,
// depth_max, ...).
//
// The driver never processes the window's events: the Escape key runs its
// callback only when whoever owns the loop polls `vis`. Everything runs on
// the caller's thread.
#pragma once

#include <memory>

#include "mylo/sensor/corvex/sensor.hpp"
#include "mylo/sensor/zanfel/ka_layer.hpp"
#include "mylo/sensor/zanfel/key_window.hpp"
#include "mylo/utils/tramble/values/export.hpp"

namespace mylo::zanfel {

class MYLO_API KASensor : public corvex::Sensor {
 public:
  KASensor();
  ~KASensor() override;

  // flag_exit (the base's field): false after start, true after stop; the
  // driver never reads it.
  // Copied from the option of that name by start, passed to every capture.
  bool align_depth_to_color = false;
  // The camera: set by start before it connects (so also when connecting
  // fails); the camera is released when the object goes or the next start
  // replaces it.
  std::shared_ptr<ka::AzureKinectSensor> sensor;
  // The key-callback window: set by start once the camera is connected.
  std::shared_ptr<KeyWindow> vis;

  // In this order: flag_exit = false; align_depth_to_color from the option;
  // the sensor configuration (read from ka_config when the option is there,
  // else the default); a new `sensor` connected to camera `device`; a new
  // `vis` whose Escape (256) runs stop(); the window "image", window_size[1]
  // wide and window_size[0] high; the line "=...=Sensor initialized ...".
  // Error "Failed to connect to sensor" when the camera does not connect
  // (nothing printed, no window). A missing option fails with
  // AttributeError at the step that reads it; the steps before stay done.
  void start() override;
  // Sets flag_exit, prints "=...=Sensor  terminated..."; releases nothing,
  // so frames keep coming. The window's Escape callback runs it and hands
  // back false.
  void stop() override;
  // One capture made into a frame by the base: its colour (RGB, unchanged)
  // and depth (values and type unchanged) only. None when the camera gave no
  // capture (the base is then not called). The given arguments are ignored.
  std::shared_ptr<omnivel::RGBD> get_rgbd(const ostrel::GetRgbdArgs& ignored = {}) override;

 private:
  // What the window's callback reaches; null once the object is gone.
  std::shared_ptr<KASensor*> callback_target_;
};

}  // namespace mylo::zanfel
