/*
 * Tests HLOSensor against a fake camera backend installed with arena::set_backend. The fixture
 * rebuilds that fake per case and builds the flat configuration. It also makes buffers with a
 * chosen per-pixel byte pattern and captures the console. Tests queue buffers on the fake: the one
 * queued before start feeds get_sensor_specs, and later ones feed get_rgbd. Checks cover the
 * layout fields, console text, the fake's call log, and that every taken buffer went back, so none
 * is outstanding.
 */
#include "mylo/sensor/lumbra/lumbra.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mylo/sensor/corvex/corvex_test_util.hpp"
#include "mylo/testing/test_util.hpp"
#include "mylo/utils/duskel/overlay_containers.hpp"
#include "mylo/utils/duskel/rgbd.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::lumbra {
namespace {

using arena::Buffer;
using arena::FakeBackend;
using arena::FakeCamera;
using Bytes = std::vector<std::uint8_t>;

// With 4 × 3 = 12 pixels, every byte count in the cases below is 12 times the per-pixel bytes.
constexpr int kW = 4, kH = 3;

class HLOSensorTest : public corvex::testing::SensorTest {
 protected:
  void SetUp() override {
    SensorTest::SetUp();
    use_camera({});
  }
  void TearDown() override {
    // Removes the fake so that a later test never sees this test's camera.
    arena::set_backend(nullptr);
    SensorTest::TearDown();
  }
  // One fake camera of kW x kH pixels (the given frames, else synthetic).
  void use_camera(std::vector<cv::Mat> frames, std::int64_t w = kW, std::int64_t h = kH) {
    fake = std::make_shared<FakeBackend>(
        std::vector<FakeCamera>{FakeCamera{.width = w, .height = h, .frames = std::move(frames)}});
    arena::set_backend(fake);
  }
  // The options of the sensor base and the driver (those given).
  std::shared_ptr<CFG> config(const std::optional<std::string>& pixel_format,
                              const std::vector<std::string>& commands = {}, bool depth_unit = true) {
    auto cfg = corvex::testing::sensor_cfg(commands, tmp.path());
    if (pixel_format) cfg->set("pixel_format", Value(*pixel_format));
    // depth_unit defaults to 1.0; FramesFromTheStream expects this value in every frame.
    if (depth_unit) cfg->set("depth_unit", Value(1.0));
    cfg->set("line_thick", Value(2));
    return cfg;
  }
  std::shared_ptr<HLOSensor> sensor(const std::string& pixel_format,
                                    const std::vector<std::string>& commands = {}) {
    return ostrel::make<HLOSensor>({.args = config(pixel_format, commands)});
  }
  // A buffer of `pixels` copies of `pixel`, reporting `bits` bits per pixel.
  static Buffer buffer(const Bytes& pixel, std::int64_t bits, int pixels = kW * kH) {
    Bytes data;
    // The buffer's reported size equals the byte count built here; tests that need a mismatch
    // rebuild the Buffer by hand.
    for (int i = 0; i < pixels; ++i) data.insert(data.end(), pixel.begin(), pixel.end());
    const auto size = static_cast<std::int64_t>(data.size());
    return Buffer(bits, size, std::move(data));
  }
  // Output of `fn` on the console.
  template <class F>
  static std::string console(F&& fn) {
    return mylo::testing::capture_stdout(std::forward<F>(fn));
  }

  std::shared_ptr<FakeBackend> fake;
};

TEST_F(HLOSensorTest, SensorSpecsFromNameAndBuffer) {
  struct Case {
    std::string format;
    Buffer specs;
    std::int64_t byte_per_ch, byte_per_pixel, num_ch;
    std::string dtype;
  };
  // Worked cases for 12 pixels. ABCY16 has 8 bytes per pixel, so 96 / (12 × 2) gives 4 channels.
  // Mono8_16 holds both "8" and "16", so it gets 2 bytes per channel and 24 / 24 gives 1. C16 has
  // 3 bytes per pixel, so 36 / 24 rounds down to 1.
  const std::vector<Case> cases = {
      {"Mono8", buffer({1}, 8), 1, 1, 1, "uint8"},
      {"Coord3D_ABCY16", buffer(Bytes(8, 1), 64), 2, 8, 4, "uint16"},
      {"Mono8_16", buffer({1, 1}, 16), 2, 2, 1, "uint16"},
      {"Coord3D_C16", buffer({1, 1, 1}, 24), 2, 3, 1, "uint16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // A fresh fake per case, so each buffer queued below is the one start consumes.
    use_camera({});
    fake->push_buffer(c.specs);
    auto s = sensor(c.format);
    console([&] { s->start(); });
    EXPECT_EQ(s->byte_per_ch, c.byte_per_ch);
    EXPECT_EQ(s->bits_per_pixel, c.specs.bits_per_pixel());
    EXPECT_EQ(s->byte_per_pixel, c.byte_per_pixel);
    EXPECT_EQ(s->num_ch, c.num_ch);
    EXPECT_EQ(s->buffer_size, c.specs.buffer_size());
    EXPECT_EQ(s->dtype, c.dtype);
    EXPECT_EQ(fake->outstanding(), 0);
  }
}

TEST_F(HLOSensorTest, StartOpensTheFirstCameraInOrder) {
  use_camera({}, 640, 480);
  auto s = sensor("Mono8");
  const std::string out = console([&] { s->start(); });
  EXPECT_EQ(out,
            "Created 1 device(s)\n"
            "Device used in the example:\n\tLUCID fake time-of-flight camera\n"
            "Depth image size: 480 x 640\n"
            "-------------------------------------------Starting stream\n"
            "---------------------->>>>>>>>>> Sensor initialized ....\n");
  // The full order: node reads, the PixelFormat write before start_stream, and one buffer taken
  // and requeued by get_sensor_specs.
  EXPECT_EQ(fake->calls(), (std::vector<std::string>{"create_device", "get_node Width,Height,PixelFormat",
                                                     "read Height", "read Width", "write PixelFormat Mono8",
                                                     "start_stream 1", "get_buffer", "requeue_buffer"}));
  EXPECT_EQ(s->height, 480);
  EXPECT_EQ(s->width, 640);
  EXPECT_EQ(fake->outstanding(), 0);
  EXPECT_EQ(fake->pixel_format(), "Mono8");
}

TEST_F(HLOSensorTest, NoCameraEndsTheProcessWithFailure) {
  // Without a backend no device is created, so start prints a count of 0 and exits with status 1.
  arena::set_backend(nullptr);
  auto s = sensor("Mono8");
  int code = 0;
  const std::string out = console([&] { code = exit_code([&] { s->start(); }); });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out, "Created 0 device(s)\nNo device found!\n");
  EXPECT_FALSE(s->device);
}

TEST_F(HLOSensorTest, StartFailures) {
  {
    SCOPED_TRACE("no pixel_format: fails before the stream starts");
    auto s = ostrel::make<HLOSensor>({.args = config(std::nullopt)});
    EXPECT_THROW(console([&] { s->start(); }), AttributeError);
    // rfind with position 0 checks whether a call starts with "start_stream"; none may.
    for (const std::string& call : fake->calls()) EXPECT_NE(call.rfind("start_stream", 0), 0u) << call;
  }
  {
    // "Coord3D_ABC" holds neither "8" nor "16". bits_per_pixel is set before the failing
    // byte_per_ch read, while num_ch is never reached.
    SCOPED_TRACE("neither 8 nor 16: stream started, buffer back");
    use_camera({});
    fake->push_buffer(buffer({1}, 8));
    auto s = sensor("Coord3D_ABC");
    EXPECT_THROW(console([&] { s->start(); }), AttributeError);
    const auto calls = fake->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "start_stream 1"), calls.end());
    EXPECT_EQ(fake->outstanding(), 0);
    EXPECT_EQ(s->bits_per_pixel, 8);
    EXPECT_FALSE(s->num_ch);
  }
}

TEST_F(HLOSensorTest, FramesFromTheStream) {
  // A one-channel Mono8 stream decodes to grey on three equal channels and gives no depth.
  use_camera({cv::Mat(kH, kW, CV_8UC1, cv::Scalar(200))});
  auto s = sensor("Mono8");
  console([&] { s->start(); });
  const auto frame = s->get_rgbd();
  ASSERT_TRUE(frame && frame->hasRgb);
  EXPECT_FALSE(frame->hasDepth);
  EXPECT_EQ(frame->rgb->type(), CV_8UC3);
  // Row 2, column 3 is the last pixel of the 4 × 3 image.
  EXPECT_EQ(frame->rgb->at<cv::Vec3b>(2, 3), cv::Vec3b(200, 200, 200));
  EXPECT_EQ(fake->outstanding(), 0);
  // Keyword arguments change nothing.
  const auto again = s->get_rgbd({.rgb = cv::Mat(2, 2, CV_8UC3, cv::Scalar::all(1)), .depth_uint = 7});
  EXPECT_EQ(cv::norm(*again->rgb, *frame->rgb, cv::NORM_INF), 0);
  EXPECT_EQ(again->depth_unit, 1.0);
}

TEST_F(HLOSensorTest, DepthFromExactBytes) {
  // Two bytes per pixel give 24 / 24 = 1 channel; "Coord3D_C16" lacks "Mono", so that channel is
  // depth.
  fake->push_buffer(buffer({0, 0}, 16));
  auto s = sensor("Coord3D_C16");
  s->args->set("depth_unit", Value(0.25));
  console([&] { s->start(); });
  // Little-endian bytes 0x34, 0x12 give 0x1234 = 4660 in every pixel.
  fake->push_buffer(buffer({0x34, 0x12}, 16));
  const auto frame = s->get_rgbd();
  EXPECT_FALSE(frame->hasRgb);
  ASSERT_TRUE(frame->hasDepth);
  EXPECT_EQ(frame->depth->type(), CV_16UC1);
  EXPECT_EQ(cv::countNonZero(*frame->depth != 4660), 0);
  EXPECT_EQ(frame->depth_unit, 0.25);
}

TEST_F(HLOSensorTest, ThreeChannelsGiveDepthFromTheLast) {
  auto s = sensor("Coord3D_ABC16");
  console([&] { s->start(); });
  // Six bytes per pixel; the last pair 0x10, 0x27 reads little-endian as 0x2710 = 10000.
  fake->push_buffer(buffer({1, 0, 2, 0, 0x10, 0x27}, 48));
  const auto frame = s->get_rgbd();
  EXPECT_FALSE(frame->hasRgb);
  EXPECT_EQ(cv::countNonZero(*frame->depth != 10000), 0);
}

TEST_F(HLOSensorTest, EveryBufferGoesBackWhenAFrameFails) {
  struct Case {
    const char* what;
    std::string format;
    Buffer specs;
    std::optional<Buffer> next;  // none: the camera's own
    bool drop_depth_unit = false;
    enum { Assertion, Value, Attribute, None } error;
  };
  // Per case with 12 pixels. AC16: 48 / 24 gives 2 channels, which the decoder maps to neither
  // image. C16 with 3 bytes per pixel reads byte 1 + 11 × 3 = 34, so 34 bytes fail and 35 pass. A
  // 26-byte specs buffer gives positions_below(0, 2, 26) = 13 values, not 12.
  const std::vector<Case> cases = {
      {"two channels: neither image", "Coord3D_AC16", buffer(Bytes(4, 1), 32), buffer(Bytes(4, 1), 32), false,
       Case::Assertion},
      {"data short by a read byte", "Coord3D_C16", buffer({1, 1, 1}, 24),
       [] {
         Buffer b = buffer({1, 1, 1}, 24);
         const auto d = b.data();
         return Buffer(24, b.buffer_size(), Bytes(d.begin(), d.end() - 2));
       }(),
       false, Case::Value},
      {"data short by the unread byte only", "Coord3D_C16", buffer({1, 1, 1}, 24),
       [] {
         Buffer b = buffer({1, 1, 1}, 24);
         const auto d = b.data();
         return Buffer(24, b.buffer_size(), Bytes(d.begin(), d.end() - 1));
       }(),
       false, Case::None},
      {"a layout larger than the image", "Coord3D_C16", buffer({1, 1}, 16, kW * kH + 1), buffer({1, 1}, 16),
       false, Case::Value},
      // The frame holds 8-bit colour only: a 16-bit grey image is refused.
      {"16-bit grey", "Coord3D_ABCY16", buffer(Bytes(8, 1), 64), std::nullopt, false, Case::Value},
      {"no depth_unit", "Mono8", buffer({1}, 8), std::nullopt, true, Case::Attribute},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    use_camera({});
    fake->push_buffer(c.specs);
    auto s = ostrel::make<HLOSensor>({.args = config(c.format, {}, !c.drop_depth_unit)});
    console([&] { s->start(); });
    if (c.next) fake->push_buffer(*c.next);
    switch (c.error) {
      case Case::Assertion:
        EXPECT_THROW(s->get_rgbd(), AssertionError);
        break;
      case Case::Value:
        EXPECT_THROW(s->get_rgbd(), ValueError);
        break;
      case Case::Attribute:
        EXPECT_THROW(s->get_rgbd(), AttributeError);
        break;
      case Case::None:
        EXPECT_TRUE(s->get_rgbd()->hasDepth);
        break;
    }
    EXPECT_EQ(fake->outstanding(), 0);
    // Even when the failure is the missing depth_unit, the requeue is the last call, so the option
    // is read after the buffer went back.
    EXPECT_EQ(fake->calls().back(), "requeue_buffer");
  }
}

TEST_F(HLOSensorTest, GetRgbdBeforeStartFails) {
  auto s = sensor("Mono8");
  EXPECT_THROW(s->get_rgbd(), AttributeError);
  // With no device the call throws before touching the backend.
  EXPECT_TRUE(fake->calls().empty());
}

TEST_F(HLOSensorTest, StopDestroysTheDevices) {
  auto s = sensor("Mono8");
  console([&] { s->start(); });
  fake->clear_calls();
  EXPECT_EQ(console([&] { s->stop(); }), "---------------------->>>>>>>>>> Sensor terminated ....\n");
  EXPECT_EQ(fake->calls(), std::vector<std::string>{"destroy_device"});
  // stop leaves the device pointer and layout in place; the next get_rgbd then fails with OSError
  // on the destroyed device.
  EXPECT_TRUE(s->device);
  EXPECT_EQ(s->num_ch, 1);
  EXPECT_THROW(s->get_rgbd(), OSError);
}

// The picture duskel's frame shows for `frame` with one grip p0 -> p1.
cv::Mat with_grip(const RGBD& frame, const CFG& cfg, cv::Point p0, cv::Point p1) {
  // Builds the picture duskel draws for the same frame and one grip, as the expected window
  // content.
  duskel::RGBD d({.rgb = frame.rgb, .depth = frame.depth, .workspace = *frame.workspace});
  const duskel::GripList grips({duskel::Grip{.pts = {p0, p1}}});
  return d.disp({.args = &cfg, .grips = &grips});
}

TEST_F(HLOSensorTest, ClickedPointsShowOneGrip) {
  use_camera({cv::Mat(kH * 20, kW * 20, CV_8UC1, cv::Scalar(90))}, kW * 20, kH * 20);
  auto s = sensor("Mono8");
  console([&] { s->start(); });
  const auto frame = s->get_rgbd();
  const cv::Mat im(5, 5, CV_8UC3, cv::Scalar::all(3));

  s->click_locs = {{10, 20}};
  EXPECT_THROW(s->process_click_locs(frame, im), IndexError);
  // Fewer than two points throw before any window is shown.
  EXPECT_TRUE(windows->shown.empty());

  s->click_locs = {{10, 20}, {30, 40}, {50, 60}};
  const auto out = s->process_click_locs(frame, im);
  ASSERT_TRUE(out);
  // The same data pointer, so the hook returns `im` itself, not a copy.
  EXPECT_EQ(out->data, im.data);
  ASSERT_EQ(windows->shown.size(), 1u);
  EXPECT_EQ(windows->shown[0].first, "show");
  const cv::Mat expected = with_grip(*frame, *s->args, {10, 20}, {30, 40});
  EXPECT_EQ(cv::norm(windows->shown[0].second, expected, cv::NORM_INF), 0);
  // The grip to the third point draws differently, so the match above proves that the first two
  // points were used.
  EXPECT_GT(cv::norm(expected, with_grip(*frame, *s->args, {10, 20}, {50, 60}), cv::NORM_INF), 0);
  EXPECT_EQ(s->click_locs.size(), 3u);
}

TEST_F(HLOSensorTest, MouseLoopHandsItsPictureToTheHook) {
  use_camera({}, 80, 60);
  auto s = sensor("Mono8", {"on_mouse"});
  using pelorn::testing::click;
  using pelorn::testing::key;
  // A scripted sequence of keys and three clicks drives the sensor's run loop to its exit.
  pelorn::testing::push_script(*windows, {key('1'), click(10, 20), click(30, 40), click(50, 60), key(' '),
                                          key(' '), key(omnivel::ENTER_KEY), key(omnivel::ESC_KEY)});
  int code = -1;
  console([&] { code = run(*s); });
  EXPECT_EQ(code, 0);
  int shows = 0;
  for (const auto& [title, picture] : windows->shown) shows += title == "show";
  // Exactly one "show" picture: the clicks led to a single process_click_locs display.
  EXPECT_EQ(shows, 1);
  EXPECT_EQ(fake->outstanding(), 0);
  // The run ends with stop, whose destroy_device is the last backend call.
  EXPECT_EQ(fake->calls().back(), "destroy_device");
}

}  // namespace
}  // namespace mylo::lumbra
