// HLOSensor: the driver of the LUCID time-of-flight camera. It reaches the
// camera through the device layer arena.hpp, derives from the second sensor
// base corvex::Sensor and is driven like it:
//
//   auto cam = ostrel::make<lumbra::HLOSensor>({.cfg_path = "configs/tof.cfg"});
//   cam->run();        // or start(), get_rgbd() per frame, stop()
//
// Options (flat configuration), besides those of the base:
//   pixel_format   the camera's pixel-format name, written to its
//                  "PixelFormat" node; "8" / "16" in it give one / two bytes
//                  per channel, "Mono" in it makes a one-channel stream grey
//   depth_unit     millimetres per depth count, handed to every frame
//
// The width and height come from the camera's nodes, which the driver never
// writes. Frames hold the grey image on three equal channels and the raw
// depth values, 8- or 16-bit as the stream delivers them (see tof_decode.hpp).
// Every buffer taken from the stream goes back to it, also when an
// operation fails.
//
// Everything runs on the caller's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "mylo/sensor/corvex/sensor.hpp"
#include "mylo/sensor/lumbra/arena.hpp"
#include "mylo/sensor/lumbra/tof_decode.hpp"
#include "mylo/utils/tramble/values/export.hpp"

namespace mylo::lumbra {

using omnivel::CFG;
using omnivel::RGBD;

class MYLO_API HLOSensor : public corvex::Sensor {
 public:
  // Set by start (none before the first start; see the operations).
  std::shared_ptr<arena::Device> device;  // the first camera found
  std::optional<std::int64_t> height;     // the "Height" node when start ran
  std::optional<std::int64_t> width;      // the "Width" node when start ran
  // Set by get_sensor_specs: the layout of the stream's buffers.
  std::optional<std::int64_t> byte_per_ch;     // 1 or 2
  std::optional<std::int64_t> bits_per_pixel;  // as the buffer reports it
  std::optional<std::int64_t> byte_per_pixel;  // bits_per_pixel / 8, rounded down
  std::optional<std::int64_t> num_ch;          // buffer_size / (height x width x byte_per_ch), rounded down
  std::optional<std::int64_t> buffer_size;     // as the buffer reports it
  std::optional<std::string> dtype;            // "uint8" or "uint16"

  // Opens the first camera and starts its stream: prints
  // "Created <n> device(s)"; with no camera "No device found!" and the
  // process ends with status 1 (mylo::exit_process). Then prints the
  // camera, reads "Height" and "Width" (printed as
  // "Depth image size: <height> x <width>"), writes pixel_format to
  // "PixelFormat", starts the stream with 1 and runs get_sensor_specs.
  // AttributeError without pixel_format (before the stream starts), TypeError
  // when it is not a text or a size node holds no number; errors of the
  // device layer pass unchanged.
  void start() override;
  // Takes one buffer and sets the layout fields from it and pixel_format, in
  // the order byte_per_ch, bits_per_pixel, byte_per_pixel, num_ch,
  // buffer_size, dtype; gives the buffer back. AttributeError when the name
  // holds neither "8" nor "16" and no earlier call set byte_per_ch;
  // ZeroDivisionError for an image without pixels.
  void get_sensor_specs();
  // destroy_device of the system object, then
  // "---------------------->>>>>>>>>> Sensor terminated ....". The fields
  // keep their values.
  void stop() override;
  // The next frame: one buffer decoded with the layout fields (its own size
  // is not consulted) and given back, then BasIm::get_rgbd with the grey
  // image, the depth map and depth_uint = depth_unit. The arguments are
  // ignored. AttributeError before start and without depth_unit (after the
  // buffer went back); ValueError for a buffer that does not fit the
  // layout; errors of the base (AssertionError when the stream gives
  // neither image) pass unchanged.
  std::shared_ptr<RGBD> get_rgbd(const ostrel::GetRgbdArgs& ignored = {}) override;
  // Shows the frame in the window "show" with the first two clicked points
  // joined as one grip, "plates" (duskel's frame display with the
  // configuration's display options), and returns `im`. IndexError, before
  // anything is shown, with fewer than two clicked points.
  std::optional<cv::Mat> process_click_locs(const std::shared_ptr<RGBD>& rgbd, const cv::Mat& im) override;

  // The layout fields as one value. AttributeError for one not set yet.
  TofLayout layout() const;
};

}  // namespace mylo::lumbra
