/*
 * Drives an Azure Kinect camera for the sensor base. start() reads the options, connects a new
 * ka::AzureKinectSensor and opens a key window whose Escape callback calls stop(). get_rgbd()
 * takes one capture and passes its colour and depth to BasIm::get_rgbd. The callback reaches the
 * driver only through callback_target_, a shared cell that the destructor nulls, so a window that
 * outlives the driver calls nothing. start() must run before get_rgbd().
 */
#include "mylo/sensor/zanfel/kasensor.hpp"

#include <fmt/format.h>

#include <iostream>
#include <string>
#include <vector>

#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::zanfel {

namespace {

const std::string kRule(50, '=');

// Throws AttributeError naming the option `need` when there is no configuration object at all;
// otherwise returns it.
omnivel::CFG& config_of(const std::shared_ptr<omnivel::CFG>& args, std::string_view need) {
  if (!args) throw AttributeError(fmt::format("no configuration: cannot read '{}'", need));
  return *args;
}

}  // namespace

// The cell holds this. The window's callback keeps only a weak_ptr to the cell, so it finds null
// once the destructor clears it.
KASensor::KASensor() : callback_target_(std::make_shared<KASensor*>(this)) {}

KASensor::~KASensor() {
  *callback_target_ = nullptr;
  // The window goes before the camera.
  vis.reset();
  sensor.reset();
}

void KASensor::start() {
  flag_exit = false;
  // Reading the first option through config_of makes a null args throw before anything changes, so
  // the later `*args` is never null.
  align_depth_to_color = config_of(args, "align_depth_to_color").get<bool>("align_depth_to_color");

  omnivel::CFG& cfg = *args;
  ka::AzureKinectSensorConfig config;
  if (cfg.has("ka_config")) config = ka::read_azure_kinect_sensor_config(cfg.get<std::string>("ka_config"));

  // The camera of a previous start is released before the new one connects.
  sensor.reset();
  // The new sensor is stored before connecting, so when connect fails `sensor` is set but
  // unconnected and no window is made.
  sensor = std::make_shared<ka::AzureKinectSensor>(std::move(config));
  if (!sensor->connect(cfg.get<std::size_t>("device"))) throw Error("Failed to connect to sensor");

  vis.reset();
  vis = make_key_window();
  // The weak_ptr lock fails, or yields a null cell, once the driver is gone, and Escape then does
  // nothing; returning false tells the window not to redraw.
  vis->register_key_callback(kKeyEscape, [target = std::weak_ptr(callback_target_)](KeyWindow&) {
    if (const auto t = target.lock(); t && *t) (*t)->stop();
    return false;
  });

  // window_size is (height, width): for example, (800, 1200) opens a window 1200 wide and 800
  // high.
  const auto size = cfg.get<std::vector<int>>("window_size");
  if (size.size() < 2)
    throw ValueError(fmt::format("option 'window_size' needs (height, width), not {} values", size.size()));
  if (!vis->create_window("image", size[1], size[0]))
    throw Error(fmt::format("cannot open the window \"image\" ({} x {})", size[1], size[0]));
  std::cout << kRule << "Sensor initialized ..." << std::endl;
}

void KASensor::stop() {
  flag_exit = true;
  std::cout << kRule << "Sensor  terminated..." << std::endl;
}

std::shared_ptr<omnivel::RGBD> KASensor::get_rgbd(const ostrel::GetRgbdArgs&) {
  if (!sensor) throw AttributeError("the sensor has no camera: start() was not run");
  auto capture = sensor->capture_frame(align_depth_to_color);
  // With no capture, this returns null without calling the base's frame builder.
  if (!capture) return nullptr;
  return BasIm::get_rgbd({.rgb = capture->color, .depth = capture->depth});
}

}  // namespace mylo::zanfel
