/*
 * Tests the time-of-flight device layer against its fake back-end. Three tests cover the encoder,
 * the fake device's stream rules and frames read from an image folder; a fourth checks how the
 * environment picks the back-end. encode_frame is checked for byte layout and size in every
 * supported pixel format. A fake device is driven through nodemap reads and writes, start_stream,
 * get_buffer, requeue_buffer and destroy_device. set_backend installs a back-end that system()
 * then uses, so each test resets it at the end.
 */
#include "mylo/sensor/lumbra/arena.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "mylo/testing/test_util.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::lumbra::arena {
namespace {

class ArenaTest : public ::testing::Test {
 protected:
  // Clears the installed back-end after every test, so the next test starts from the default
  // rather than from another test's fake cameras.
  void TearDown() override { set_backend(nullptr); }
};

TEST_F(ArenaTest, NoCameraByDefault) {
  set_backend(nullptr);
  EXPECT_TRUE(system().create_device().empty());
  EXPECT_NO_THROW(system().destroy_device());
  // system() hands back the same object on every call, so devices and backend state are shared
  // across calls.
  EXPECT_EQ(&system(), &system());
}

TEST_F(ArenaTest, EncodedFramesInEveryFormat) {
  // Two pixels; channel c of pixel p holds 0x0102 * (p + 1) + c (one byte:
  // its low byte).
  struct Case {
    std::string format;
    int channels, bytes;
  };
  for (const Case& c : {Case{"Mono8", 1, 1}, Case{"Mono16", 1, 2}, Case{"Coord3D_C16", 1, 2},
                        Case{"Coord3D_ABC16", 3, 2}, Case{"Coord3D_ABCY16", 4, 2}}) {
    SCOPED_TRACE(c.format);
    // One-byte formats are built on CV_8U and two-byte formats on CV_16U, with one Mat channel per
    // format channel.
    const int depth = c.bytes == 1 ? CV_8U : CV_16U;
    cv::Mat frame(1, 2, CV_MAKETYPE(depth, c.channels));
    std::vector<std::uint8_t> want;
    for (int p = 0; p < 2; ++p) {
      for (int ch = 0; ch < c.channels; ++ch) {
        const int v = c.bytes == 1 ? (2 * (p + 1) + ch) : 0x0102 * (p + 1) + ch;
        if (c.bytes == 1)
          frame.ptr<std::uint8_t>(0)[p * c.channels + ch] = static_cast<std::uint8_t>(v);
        else
          frame.ptr<std::uint16_t>(0)[p * c.channels + ch] = static_cast<std::uint16_t>(v);
        // Expected bytes are little-endian. For Coord3D_ABC16, pixel 1 channel 2 is 0x0204 + 2 =
        // 0x0206, so it adds 0x06 and then 0x02.
        for (int b = 0; b < c.bytes; ++b) want.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
      }
    }
    const Buffer buf = encode_frame(c.format, frame);
    // Bits per pixel follow channels times bytes: Coord3D_ABCY16 gives 8 * 4 * 2 = 64.
    EXPECT_EQ(buf.bits_per_pixel(), 8 * c.channels * c.bytes);
    EXPECT_EQ(buf.buffer_size(), static_cast<std::int64_t>(want.size()));
    EXPECT_EQ(std::vector<std::uint8_t>(buf.data().begin(), buf.data().end()), want);
  }
  // Rejected inputs: a format the encoder does not take, a channel count that does not match the
  // format, and a Mono8 value (256) that does not fit in one byte.
  EXPECT_THROW(encode_frame("Mono12", cv::Mat(1, 1, CV_16U)), ValueError);
  EXPECT_THROW(encode_frame("Coord3D_ABC16", cv::Mat(1, 1, CV_16UC1)), ValueError);
  EXPECT_THROW(encode_frame("Mono8", cv::Mat(1, 1, CV_16U, cv::Scalar(256))), ValueError);
}

TEST_F(ArenaTest, FakeDeviceKeepsTheStreamRules) {
  auto fake = std::make_shared<FakeBackend>(
      std::vector<FakeCamera>{FakeCamera{.width = 4, .height = 2, .frames = {}}});
  set_backend(fake);
  const auto devices = system().create_device();
  ASSERT_EQ(devices.size(), 1u);
  Device& dev = *devices[0];
  // Asking for a buffer before start_stream is an OSError.
  EXPECT_THROW(dev.get_buffer(), OSError);  // not streaming
  const auto nodes = dev.nodemap().get_node({"Width", "Height", "PixelFormat"});
  EXPECT_EQ(nodes.at("Width").value(), Value(4));
  EXPECT_EQ(nodes.at("PixelFormat").value(), Value(std::string("Mono8")));
  EXPECT_THROW(dev.nodemap().get_node({"Gain"}), KeyError);
  // Width and Height are read-only on the fake, while PixelFormat can be written.
  EXPECT_THROW(Node(nodes.at("Height")).set_value(Value(10)), ValueError);  // sizes are read-only

  Node(nodes.at("PixelFormat")).set_value(Value(std::string("Coord3D_ABCY16")));
  dev.start_stream(1);
  const auto buf = dev.get_buffer();
  EXPECT_EQ(buf->bits_per_pixel(), 64);
  // 4 x 2 pixels at 8 bytes each (Coord3D_ABCY16) gives 64 bytes.
  EXPECT_EQ(buf->buffer_size(), 4 * 2 * 8);
  EXPECT_THROW(dev.get_buffer(), OSError);  // its one buffer is out
  // Only the very buffer handed out is taken back: a copy with equal contents is refused.
  EXPECT_THROW(dev.requeue_buffer(std::make_shared<const Buffer>(*buf)), ValueError);
  dev.requeue_buffer(buf);
  EXPECT_EQ(fake->outstanding(), 0);

  // After destroy_device the old Device refuses both reading and restarting.
  system().destroy_device();
  EXPECT_THROW(dev.get_buffer(), OSError);
  EXPECT_THROW(dev.start_stream(1), OSError);
}

// A 6 x 4 folder frame: colour (blue 10, green 20, red 30), grey 22; depth
// 1234.
std::string one_frame_folder(const mylo::testing::TempDir& tmp) {
  std::filesystem::create_directories(tmp / "image");
  std::filesystem::create_directories(tmp / "depth");
  cv::imwrite(tmp / "image/a.png", cv::Mat(4, 6, CV_8UC3, cv::Scalar(10, 20, 30)));
  cv::imwrite(tmp / "depth/a.png", cv::Mat(4, 6, CV_16UC1, cv::Scalar(1234)));
  return tmp.path();
}

TEST_F(ArenaTest, FolderFramesInEveryFormat) {
  mylo::testing::TempDir tmp;
  auto fake = std::make_shared<FakeBackend>(std::vector<FakeCamera>{
      FakeCamera{.width = 3, .height = 2, .frames = {}, .folder = one_frame_folder(tmp)}});
  set_backend(fake);
  const auto devices = system().create_device();
  Device& dev = *devices.at(0);
  const auto nodes = dev.nodemap().get_node({"PixelFormat"});
  dev.start_stream(1);
  struct Case {
    std::string format;
    std::vector<std::uint8_t> first_pixel;
  };
  // Coord3D_C16 carries the depth 1234 = 0x04d2 as d2 04. ABC16 puts it in the third channel after
  // two zero channels, and ABCY16 appends the grey 22 as a 16-bit value.
  for (const Case& c : {Case{"Mono8", {22}}, Case{"Mono16", {22, 0}}, Case{"Coord3D_C16", {0xd2, 0x04}},
                        Case{"Coord3D_ABC16", {0, 0, 0, 0, 0xd2, 0x04}},
                        Case{"Coord3D_ABCY16", {0, 0, 0, 0, 0xd2, 0x04, 22, 0}}}) {
    SCOPED_TRACE(c.format);
    // The format is switched mid-stream, between buffers, and each buffer is requeued so the
    // single-buffer stream can give the next one.
    Node(nodes.at("PixelFormat")).set_value(Value(c.format));
    const auto buf = dev.get_buffer();
    // Resized to the camera's 3 x 2 pixels.
    ASSERT_EQ(buf->buffer_size(), static_cast<std::int64_t>(6 * c.first_pixel.size()));
    const auto d = buf->data();
    EXPECT_EQ(std::vector<std::uint8_t>(d.begin(), d.begin() + static_cast<long>(c.first_pixel.size())),
              c.first_pixel);
    dev.requeue_buffer(buf);
  }
}

// The environment chooses the back-end on first use: checked in fresh
// processes, where none was chosen yet.
TEST(ArenaDeathTest, MYLO_FAKE_TOF) {
  // The threadsafe style re-executes the test binary for each death test, so each child starts
  // with no back-end chosen.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  mylo::testing::TempDir tmp;
  const std::string folder = one_frame_folder(tmp);
  // "2" asks for two fake cameras.
  EXPECT_EXIT(
      {
        ::setenv("MYLO_FAKE_TOF", "2", 1);
        std::exit(system().create_device().size() == 2 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // "1:<folder>" gives one camera whose size comes from the folder's 6 x 4 images.
  EXPECT_EXIT(
      {
        ::setenv("MYLO_FAKE_TOF", ("1:" + folder).c_str(), 1);
        const auto devices = system().create_device();
        const auto nodes = devices.at(0)->nodemap().get_node({"Width", "Height"});
        std::exit(nodes.at("Width").value() == Value(6) && nodes.at("Height").value() == Value(4) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // A count that is not a number makes create_device throw ValueError.
  EXPECT_EXIT(
      {
        ::setenv("MYLO_FAKE_TOF", "two", 1);
        try {
          system().create_device();
        } catch (const ValueError&) {
          std::exit(0);
        }
        std::exit(1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace mylo::lumbra::arena
