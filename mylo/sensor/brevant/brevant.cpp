/*
 * Drives RealSense cameras through the device layer, finds the connected cameras that a
 * configuration can select, and builds one viewer entry per camera. The viewer starts an RSSensor
 * on one camera's serial, then an acquisition thread pulls frames through aligned_frames while the
 * window thread may call stop. mu_ guards the pipeline and alignment block, which start_ replaces,
 * and scratch_mu_ guards the colour buffers that get_rgbd reuses. Progress and discovery are
 * printed line by line to stdout.
 */
#include "mylo/sensor/brevant/brevant.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "mylo/basic/vistrel/basgui.hpp"
#include "mylo/utils/brindle/rgbd.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/literal.hpp"
#include "mylo/utils/tramble/values/value.hpp"

namespace mylo::brevant {

namespace {

// Marks the discovery line so that it stands out in the printed output.
constexpr const char* kTag = "++++++++++";

// Flushes after every line, so each message reaches stdout at once, also when stdout is captured
// or piped.
void print_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

RSSensor::RSSensor() = default;
RSSensor::~RSSensor() = default;

void RSSensor::get_device_sn() {
  rs::context ctx;
  const std::size_t n = ctx.query_devices().size();
  for (std::size_t i = 0; i < n; ++i)
    print_line(ctx.query_devices()[i].get_info(rs::camera_info::serial_number));
}

// With a serial there is no fallback, so a failure of that camera reaches the caller. Without one,
// for cameras s0 and s1 where s0 throws and s1 starts, the call returns running s1 and drops s0's
// message.
void RSSensor::start(const std::optional<std::string>& device_serial, std::array<int, 2> size) {
  if (device_serial) {
    start_(*device_serial, size);
    return;
  }
  rs::context ctx;
  const std::size_t n = ctx.query_devices().size();
  std::optional<std::string> last_failure;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string serial = ctx.query_devices()[i].get_info(rs::camera_info::serial_number);
    try {
      start_(serial, size);
      return;
    } catch (const std::exception& e) {
      // Only the last camera's failure is kept. A camera that throws something other than
      // std::exception is reported as an unknown error.
      last_failure = fmt::format("camera '{}': {}", serial, e.what());
    } catch (...) {
      last_failure = fmt::format("camera '{}': unknown error", serial);
    }
  }
  // Returning here would leave a driver that looks started and fails only on
  // its first frame; say why no camera runs instead.
  if (!last_failure) throw OSError("no RealSense camera is connected");
  throw OSError(fmt::format("no RealSense camera could be started; last failure: {}", *last_failure));
}

void RSSensor::start_(const std::string& device_serial, std::array<int, 2> size) {
  // The pipeline is published before it is configured or started, so a failed start still leaves
  // pipeline() returning this attempt's pipeline.
  rs::pipeline pipe;
  {
    std::lock_guard lk(mu_);
    pipeline_ = pipe;
  }
  rs::config cfg;
  cfg.enable_device(device_serial);
  // Depth is always 848 x 480 z16 at 15 frames per second, whatever `size` asks of the colour
  // stream.
  cfg.enable_stream(rs::stream::depth, 848, 480, rs::format::z16, 15);
  cfg.enable_stream(rs::stream::color, size[0], size[1], rs::format::bgr8, 15);
  {
    std::lock_guard lk(mu_);
    align_ = rs::align(rs::stream::color);
  }
  // When this throws, pipeline_ and align_ already hold this attempt's objects, although nothing
  // streams.
  rs::pipeline_profile profile = pipe.start(cfg);
  rs::intrinsics in = get_intrinsic_params(profile);
  print_line("intrinsic params:");
  print_line(rs::to_string(in));
  print_line("sensor initialized ... ");
}

// pipeline() copies the pipeline under mu_, and pipe->stop() then runs with no lock held.
void RSSensor::stop() {
  std::optional<rs::pipeline> pipe = pipeline();
  if (!pipe) throw OSError("the camera is not started");
  pipe->stop();
  print_line("sensor terminated ... ");
}

// Unlike get_rgbd, this makes a new colour matrix on every call and returns the depth as the layer
// gave it.
std::pair<cv::Mat, cv::Mat> RSSensor::get_data() {
  auto [bgr, depth] = aligned_frames();
  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  return {rgb, depth};
}

std::pair<cv::Mat, cv::Mat> RSSensor::aligned_frames() {
  std::optional<rs::pipeline> pipe;
  std::optional<rs::align> al;
  {
    std::lock_guard lk(mu_);
    // Both are copied under the lock, so a start_ replacing them on another thread cannot tear the
    // pair.
    pipe = pipeline_;
    al = align_;
  }
  if (!pipe || !al) throw OSError("the camera is not started");
  // The wait holds no lock of ours: stop() on another thread ends it.
  rs::frameset aligned = al->process(pipe->wait_for_frames());
  return {aligned.get_color_frame().get_mat(), aligned.get_depth_frame().get_mat()};
}

std::shared_ptr<brindle::RGBD> RSSensor::get_rgbd(const std::optional<tramble::WorkSpace>& workspace,
                                                  bool rot_90, double depth_min, double depth_max) {
  auto [bgr, depth] = aligned_frames();
  // The colour is put in red-green-blue order (and turned) in buffers of
  // this driver that the frame copies from, so the frame's own copies are
  // the only new memory of a pass.
  std::lock_guard lk(scratch_mu_);
  // Colour and depth are turned the same way, so they keep the same shape; a 1280 x 720 pair
  // becomes 720 wide and 1280 high. The scratch lock is held until the frame is built, so no other
  // pass overwrites the buffers it reads.
  if (rot_90) {
    cv::rotate(bgr, scratch_turned_, cv::ROTATE_90_COUNTERCLOCKWISE);
    cv::cvtColor(scratch_turned_, scratch_rgb_, cv::COLOR_BGR2RGB);
    cv::rotate(depth, scratch_depth_, cv::ROTATE_90_COUNTERCLOCKWISE);
    depth = scratch_depth_;
  } else {
    cv::cvtColor(bgr, scratch_rgb_, cv::COLOR_BGR2RGB);
  }
  return std::make_shared<brindle::RGBD>(brindle::RGBDArgs{.rgb = scratch_rgb_,
                                                           .depth = depth,
                                                           .workspace = workspace,
                                                           .depth_min = depth_min,
                                                           .depth_max = depth_max});
}

rs::intrinsics RSSensor::get_intrinsic_params(const rs::pipeline_profile& profile) {
  return profile.get_stream(rs::stream::color).get_intrinsics();
}

std::optional<rs::pipeline> RSSensor::pipeline() const {
  std::lock_guard lk(mu_);
  return pipeline_;
}

std::optional<rs::align> RSSensor::align() const {
  std::lock_guard lk(mu_);
  return align_;
}

// ---- discovery and viewer entries --------------------------------------------------------

std::vector<std::string> get_valid_realsenses() {
  rs::context ctx;
  std::vector<std::string> valid;
  const std::size_t n = ctx.query_devices().size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string serial = ctx.query_devices()[i].get_info(rs::camera_info::serial_number);
    // A camera whose configuration throws on enable_device is skipped, and later cameras are still
    // checked.
    try {
      rs::config cfg;
      cfg.enable_device(serial);
      valid.push_back(serial);
    } catch (...) {
      // Left out; the printed count and list show it.
    }
  }
  std::vector<Value> items(valid.begin(), valid.end());
  // For serials a and b this prints "++++++++++ 2 realsense detected: ['a', 'b']".
  print_line(fmt::format("{} {} realsense detected: {}", kTag, valid.size(), to_literal(Value::list(items))));
  return valid;
}

std::vector<std::shared_ptr<vistrel::GuiModule>> get_realsense_modules() {
  std::vector<std::shared_ptr<vistrel::GuiModule>> out;
  const std::vector<std::string> serials = get_valid_realsenses();
  // j is the position in the valid list, so Realsense1 carries the second valid serial. The
  // factory makes a fresh RSSensor on each call, and the serial travels only in the extra value.
  for (std::size_t j = 0; j < serials.size(); ++j) {
    out.push_back(std::make_shared<vistrel::GuiModule>(
        vistrel::SensorFactory([] { return std::make_shared<RSSensor>(); }),
        vistrel::GuiModuleArgs{.type = "realsense",
                               .name = fmt::format("Realsense{}", j),
                               .category = "vision_sensor",
                               .short_name = fmt::format("RS{}", j),
                               .extra = {{"serial", Value(serials[j])}}}));
  }
  return out;
}

// The whole viewer session happens while this temporary BasGUI is built and destroyed; nothing
// else is done with it.
void run_realsense_gui() { vistrel::BasGUI gui({.title = "Realsense", .modules = get_realsense_modules()}); }

}  // namespace mylo::brevant
