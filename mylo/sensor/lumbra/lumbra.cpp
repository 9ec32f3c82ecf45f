/*
 * Wraps the first time-of-flight camera found by the device layer as a sensor. start opens it,
 * reads its size nodes, writes the configured pixel format and starts the stream, then calls
 * get_sensor_specs. That call takes one buffer and derives the byte layout from it and from the
 * pixel_format name. get_rgbd decodes each later buffer with that stored layout. Every operation
 * that takes a buffer goes through with_buffer, so the buffer is requeued whether the work
 * succeeds or throws. The layout fields stay unset until the first start, and layout() throws for
 * any field still missing.
 */
#include "mylo/sensor/lumbra/lumbra.hpp"

#include <fmt/format.h>

#include <cmath>
#include <iostream>
#include <string_view>
#include <utility>

#include "mylo/utils/duskel/overlay_containers.hpp"
#include "mylo/utils/duskel/rgbd.hpp"
#include "mylo/utils/tramble/values/arith.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/exit_hook.hpp"

namespace mylo::lumbra {

namespace {

void print_line(std::string_view text) { std::cout << text << std::endl; }

// The process-wide system object, taken once.
const arena::System& arena_system() {
  // A function-local static, so arena::system() is called once, on the first use, and every later
  // call shares the same reference.
  static const arena::System& s = arena::system();
  return s;
}

template <class T>
const T& field(const std::optional<T>& f, std::string_view name) {
  // An unset field reports its own name in an AttributeError, so a call made before start says
  // which value is missing.
  if (!f)
    throw AttributeError(fmt::format("'HLOSensor' object has no attribute '{}' (start it first)", name));
  return *f;
}

// A size node's value as a whole number (a fraction is truncated).
std::int64_t size_value(const Value& v, std::string_view name) {
  // A bool node counts as a whole number here, through as_int.
  if (v.is_int() || v.is_bool()) return v.as_int();
  if (v.is_float()) {
    const double d = std::trunc(v.as_float());
    // The bound of 9.0e18 stays under the int64 maximum of about 9.22e18, so the cast below cannot
    // overflow; NaN and infinities fail isfinite first.
    if (!std::isfinite(d) || std::fabs(d) > 9.0e18)
      throw ValueError(fmt::format("the node '{}' holds no usable size: {}", name, v.as_float()));
    return static_cast<std::int64_t>(d);
  }
  throw TypeError(fmt::format("the node '{}' holds {}, not a number", name, v.type_name()));
}

std::string pixel_format_option(const std::shared_ptr<CFG>& args) {
  if (!args) throw AttributeError("no configuration: cannot read 'pixel_format'");
  const Value v = args->get("pixel_format");
  if (!v.is_str())
    throw TypeError(fmt::format("option 'pixel_format' must be a text, not {}", v.type_name()));
  return v.as_str();
}

// Runs `use` on one buffer of `device` and gives the buffer back, also when
// `use` fails (then the failure of the give-back is dropped for the first
// one).
template <class F>
void with_buffer(arena::Device& device, F&& use) {
  // One buffer per call; each path below requeues it exactly once.
  const std::shared_ptr<const arena::Buffer> buffer = device.get_buffer();
  try {
    use(*buffer);
  } catch (...) {
    try {
      // A requeue failure here is swallowed so that the rethrow passes on the exception that `use`
      // raised.
      device.requeue_buffer(buffer);
    } catch (...) {
    }
    throw;
  }
  device.requeue_buffer(buffer);
}

}  // namespace

void HLOSensor::start() {
  const std::vector<std::shared_ptr<arena::Device>> devices = arena_system().create_device();
  print_line(fmt::format("Created {} device(s)", devices.size()));
  if (devices.empty() || !devices.front()) {
    print_line("No device found!");
    exit_process(1);
  }
  device = devices.front();
  print_line("Device used in the example:\n\t" + device->to_string());

  // All three nodes come from one get_node call; the tests expect this call order.
  const std::map<std::string, arena::Node> nodes =
      device->nodemap().get_node({"Width", "Height", "PixelFormat"});
  // A node missing from the returned map raises a KeyError with its name instead of a
  // default-constructed node.
  const auto node = [&](const std::string& name) -> const arena::Node& {
    const auto it = nodes.find(name);
    if (it == nodes.end()) throw KeyError(fmt::format("the device returned no node '{}'", name));
    return it->second;
  };
  // Height is read before Width, which gives the "read Height", "read Width" order in the device's
  // call log.
  height = size_value(node("Height").value(), "Height");
  width = size_value(node("Width").value(), "Width");
  print_line(fmt::format("Depth image size: {} x {}", *height, *width));

  arena::Node pixel_format = node("PixelFormat");
  // The option is read and checked before start_stream, so a missing or non-text pixel_format
  // throws while the stream is still stopped.
  pixel_format.set_value(Value(pixel_format_option(args)));
  print_line("-------------------------------------------Starting stream");
  device->start_stream(1);
  print_line("---------------------->>>>>>>>>> Sensor initialized ....");
  // Runs only after the stream starts, because it needs a real buffer from it.
  get_sensor_specs();
}

void HLOSensor::get_sensor_specs() {
  if (!device) throw AttributeError("'HLOSensor' object has no attribute 'device' (start it first)");
  with_buffer(*device, [&](const arena::Buffer& buffer) {
    const std::string name = pixel_format_option(args);
    if (name.find("8") != std::string::npos) byte_per_ch = 1;
    if (name.find("16") != std::string::npos) byte_per_ch = 2;
    bits_per_pixel = buffer.bits_per_pixel();
    byte_per_pixel = floor_div(buffer.bits_per_pixel(), 8);
    const std::int64_t h = field(height, "height"), w = field(width, "width");
    const std::int64_t bpc = field(byte_per_ch, "byte_per_ch");
    std::int64_t pixel_bytes = 0;
    // The product h × w × bpc is checked for int64 overflow in two steps.
    if (__builtin_mul_overflow(h, w, &pixel_bytes) || __builtin_mul_overflow(pixel_bytes, bpc, &pixel_bytes))
      throw ValueError(fmt::format("an image of {} x {} pixels is too large", h, w));
    // Rounded down. For example, a 4 × 3 image with 2 bytes per channel and a 96-byte buffer gives
    // 96 / 24 = 4 channels, and a 36-byte buffer gives 1.
    num_ch = floor_div(buffer.buffer_size(), pixel_bytes);
    buffer_size = buffer.buffer_size();
    dtype = fmt::format("uint{}", bpc * 8);
  });
}

// Only destroys the devices; the device pointer and every layout field keep their values.
void HLOSensor::stop() {
  arena_system().destroy_device();
  print_line("---------------------->>>>>>>>>> Sensor terminated ....");
}

TofLayout HLOSensor::layout() const {
  return TofLayout{
      .height = field(height, "height"),
      .width = field(width, "width"),
      .num_ch = field(num_ch, "num_ch"),
      .byte_per_ch = field(byte_per_ch, "byte_per_ch"),
      .byte_per_pixel = field(byte_per_pixel, "byte_per_pixel"),
      .buffer_size = field(buffer_size, "buffer_size"),
      .dtype = field(dtype, "dtype"),
  };
}

std::shared_ptr<RGBD> HLOSensor::get_rgbd(const ostrel::GetRgbdArgs&) {
  if (!device) throw AttributeError("'HLOSensor' object has no attribute 'device' (start it first)");
  TofImages images;
  with_buffer(*device, [&](const arena::Buffer& buffer) {
    // The layout is read inside the lambda, so an unset field still lets with_buffer requeue the
    // buffer.
    const TofLayout l = layout();
    images = decode_tof_buffer(l, buffer.data(), pixel_format_option(args));
  });
  // depth_unit is read only after the buffer has been requeued, so a missing option never holds on
  // to a buffer.
  const double depth_unit = args ? args->get<double>("depth_unit") : throw AttributeError("no configuration");
  return BasIm::get_rgbd(
      {.rgb = std::move(images.rgb), .depth = std::move(images.depth), .depth_uint = depth_unit});
}

std::optional<cv::Mat> HLOSensor::process_click_locs(const std::shared_ptr<RGBD>& rgbd, const cv::Mat& im) {
  // Only the first two clicked points are used; extra ones are ignored, and click_locs is left
  // unchanged.
  if (click_locs.size() < 2)
    throw IndexError(fmt::format("a grip needs two clicked points, not {}", click_locs.size()));
  const cv::Point p0 = click_locs[0], p1 = click_locs[1];
  if (!rgbd) throw ValueError("no frame to show");
  duskel::RGBD frame({
      .rgb = rgbd->rgb,
      .depth = rgbd->depth,
      .workspace = rgbd->workspace ? std::optional<tramble::WorkSpace>(*rgbd->workspace) : std::nullopt,
      .depth_unit = rgbd->depth_unit,
      .depth_min = rgbd->depth_min,
      .depth_max = rgbd->depth_max,
  });
  const duskel::GripList grips({duskel::Grip{.pts = {p0, p1}}});
  frame.show("show", {.args = args.get(), .grips = &grips});
  // `im` is returned as given, whatever was shown.
  return im;
}

}  // namespace mylo::lumbra
