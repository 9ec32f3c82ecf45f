// brevant: the RealSense driver RSSensor, camera discovery and the viewer's
// camera entries.
//
//   auto modules = brevant::get_realsense_modules();   // one entry per camera
//   vistrel::BasGUI gui({.title = "Realsense", .modules = modules});
//
// Cameras are reached through the device layer rs_layer.hpp; with no
// hardware, MYLO_FAKE_REALSENSE=2 gives two synthetic cameras.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mylo/basic/vistrel/gui_module.hpp"
#include "mylo/sensor/brevant/rs_layer.hpp"
#include "mylo/sensor/sensor/sensor.hpp"
#include "mylo/utils/tramble/geometry/workspace.hpp"
#include "mylo/utils/tramble/values/export.hpp"

namespace mylo::brindle {
class RGBD;
}

namespace mylo::brevant {

// One RealSense camera: depth (z16, 848 x 480) and colour (bgr8, `size`) at
// 15 frames per second, the depth aligned to the colour image. It serves
// both the sensor base and the viewer's camera contract with one override
// per operation.
//
// Threads: start and stop come from the window thread, get_rgbd (get_data)
// from an acquisition thread, possibly while stop runs. The pipeline and
// alignment block are guarded: a stop ends a pending wait (get_rgbd then
// fails) and never races with it.
class MYLO_API RSSensor : public sensor::Sensor, public vistrel::SensorWorker {
 public:
  RSSensor();
  ~RSSensor() override;
  RSSensor(const RSSensor&) = delete;
  RSSensor& operator=(const RSSensor&) = delete;

  // Prints the serial number of every connected camera, one a line.
  void get_device_sn();
  // With a serial: start_ on that camera (its errors pass on). Without: the
  // connected cameras in list order until one starts; failures of earlier
  // ones are dropped silently. OSError when none starts: "no RealSense
  // camera is connected", or one naming the last failure.
  void start(const std::optional<std::string>& device_serial = std::nullopt,
             std::array<int, 2> size = {1280, 720}) override;
  // A new pipeline and alignment block, started on camera `device_serial`
  // with colour at `size` (width, height); prints "intrinsic params:", the
  // colour intrinsics and "sensor initialized ... ".
  void start_(const std::string& device_serial, std::array<int, 2> size = {1280, 720});
  // Stops the pipeline, then prints "sensor terminated ... ". OSError when
  // no started pipeline exists (nothing printed).
  void stop() override;
  // The next frame set (blocking, the layer's default wait), depth aligned
  // to colour: (rgb: rows x columns x 3 8-bit red-green-blue, depth: rows x
  // columns 16-bit counts sharing the layer's buffer). OSError when not
  // started, on the time-out and when stop ends the wait.
  std::pair<cv::Mat, cv::Mat> get_data();
  // A new frame from get_data(): turned a quarter turn counter-clockwise
  // when `rot_90` (the right edge becomes the top row), built with
  // `workspace` (in the turned frame's coordinates) and the depth window.
  std::shared_ptr<brindle::RGBD> get_rgbd(const std::optional<tramble::WorkSpace>& workspace = std::nullopt,
                                          bool rot_90 = false, double depth_min = 300,
                                          double depth_max = 1200) override;
  // The colour stream's intrinsics in `profile`.
  rs::intrinsics get_intrinsic_params(const rs::pipeline_profile& profile);

  // The pipeline of the last start_ attempt (started or not); none before.
  std::optional<rs::pipeline> pipeline() const;
  // The alignment block of the last start_ attempt that got that far.
  std::optional<rs::align> align() const;

 private:
  // The next frame set with depth aligned to colour: (colour in the
  // camera's blue-green-red order, depth), both the layer's buffers.
  std::pair<cv::Mat, cv::Mat> aligned_frames();

  mutable std::mutex mu_;
  std::optional<rs::pipeline> pipeline_;  // (mu_)
  std::optional<rs::align> align_;        // (mu_)
  // Conversion buffers of get_rgbd, reused from pass to pass (the frames
  // hold copies).
  std::mutex scratch_mu_;
  cv::Mat scratch_rgb_, scratch_turned_, scratch_depth_;  // (scratch_mu_)
};

// The serial numbers of the connected cameras that a configuration can
// select, in device-list order; prints "++++++++++ <count> realsense
// detected: <list>" (the list as literal text: ['a', 'b']).
MYLO_API std::vector<std::string> get_valid_realsenses();

// One sensor entry per valid camera j: RSSensor made by its factory, type
// "realsense", name "Realsense<j>", short name "RS<j>", category
// "vision_sensor" and the extra value "serial".
MYLO_API std::vector<std::shared_ptr<vistrel::GuiModule>> get_realsense_modules();

// The viewer titled "Realsense" on every valid camera; returns when its
// window is closed.
MYLO_API void run_realsense_gui();

}  // namespace mylo::brevant
