/*
 * Tests the Azure Kinect layer against FakeBackend. Each fixture test first selects the no-device
 * back-end and afterwards restores the one it replaced, so no back-end carries over between tests.
 * Tests cover opening and closing cameras, captures and their align flag, dropped captures, a
 * camera outliving its back-end, folder streaming and configuration files. Choosing the back-end
 * from the environment is checked in death-test child processes, because the choice is made only
 * once per process.
 */
#include "mylo/sensor/zanfel/ka_layer.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>

#include "mylo/testing/test_util.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::zanfel::ka {
namespace {

class KaLayerTest : public ::testing::Test {
 protected:
  void SetUp() override { old = set_backend(nullptr); }
  void TearDown() override { set_backend(old); }
  std::shared_ptr<Backend> old;
  mylo::testing::TempDir tmp;
};

TEST_F(KaLayerTest, WithoutABackendThereIsNoCamera) {
  AzureKinectSensor s{AzureKinectSensorConfig()};
  EXPECT_FALSE(s.connect(0));
  EXPECT_FALSE(s.capture_frame(true).has_value());
}

TEST_F(KaLayerTest, FakeCamerasOpenOnceEachAndCloseWithTheSensor) {
  auto fake = std::make_shared<FakeBackend>(1);
  set_backend(fake);
  {
    AzureKinectSensor a{AzureKinectSensorConfig()}, b{AzureKinectSensorConfig()};
    // The fake back-end has only camera 0.
    EXPECT_FALSE(a.connect(1));  // no such camera
    EXPECT_TRUE(a.connect(0));
    EXPECT_FALSE(b.connect(0));  // busy
    EXPECT_EQ(fake->open_count(), 1u);
  }
  EXPECT_EQ(fake->open_count(), 0u);
  AzureKinectSensor c{AzureKinectSensorConfig()};
  EXPECT_TRUE(c.connect(0));
}

TEST_F(KaLayerTest, FakeCapturesFollowTheAlignFlagAndCanBeDropped) {
  auto fake = std::make_shared<FakeBackend>(1);
  set_backend(fake);
  AzureKinectSensor s{AzureKinectSensorConfig()};
  ASSERT_TRUE(s.connect(0));
  // This is frame 0, and the raw capture below is frame 1.
  auto aligned = s.capture_frame(true);
  ASSERT_TRUE(aligned);
  EXPECT_EQ(aligned->color.type(), CV_8UC3);
  EXPECT_EQ(aligned->depth.type(), CV_16UC1);
  EXPECT_EQ(aligned->depth.size(), fake->color_size);
  auto raw = s.capture_frame(false);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->depth.size(), fake->depth_size);
  // The second frame: colour (x + 1, y, 100), depth 500 + x + 1.
  EXPECT_EQ(raw->color.at<cv::Vec3b>(2, 3), cv::Vec3b(4, 2, 100));
  EXPECT_EQ(raw->depth.at<std::uint16_t>(2, 3), 504);
  fake->drop_captures(1);
  EXPECT_FALSE(s.capture_frame(true));
  EXPECT_TRUE(s.capture_frame(true));
  // The dropped capture is recorded too, so four flags for four calls.
  EXPECT_EQ(fake->captures(), (std::vector<bool>{true, false, true, true}));
}

TEST_F(KaLayerTest, ACameraOutlivingItsBackendCapturesNothing) {
  auto fake = std::make_shared<FakeBackend>(1);
  set_backend(fake);
  AzureKinectSensor s{AzureKinectSensorConfig()};
  ASSERT_TRUE(s.connect(0));
  // Once the layer and the test let go, the back-end is destroyed. The sensor's device keeps only
  // the nulled cell.
  set_backend(nullptr);
  fake.reset();
  EXPECT_FALSE(s.capture_frame(true));
}

TEST_F(KaLayerTest, FakeCamerasStreamAFolderInALoop) {
  // Stored blue-green-red, so it reads back as (10, 20, 30) in red-green-blue.
  cv::Mat bgr(4, 6, CV_8UC3, cv::Scalar(30, 20, 10));  // file order: blue-green-red
  std::filesystem::create_directories(tmp / "image");
  std::filesystem::create_directories(tmp / "depth");
  ASSERT_TRUE(cv::imwrite(tmp / "image/a.png", bgr));
  // The depth map is half the colour size, so that alignment has to scale it.
  ASSERT_TRUE(cv::imwrite(tmp / "depth/a.png", cv::Mat(2, 3, CV_16UC1, cv::Scalar(1234))));
  ASSERT_TRUE(cv::imwrite(tmp / "image/b.png", bgr));  // no depth file
  auto fake = std::make_shared<FakeBackend>(1);
  set_backend(fake);
  fake->stream_folder(tmp.path());
  AzureKinectSensor s{AzureKinectSensorConfig()};
  ASSERT_TRUE(s.connect(0));
  auto a = s.capture_frame(false);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->color.at<cv::Vec3b>(1, 1), cv::Vec3b(10, 20, 30));
  EXPECT_EQ(a->depth.size(), cv::Size(3, 2));
  EXPECT_EQ(a->depth.at<std::uint16_t>(1, 1), 1234);
  auto b = s.capture_frame(false);
  ASSERT_TRUE(b);
  EXPECT_EQ(cv::countNonZero(b->depth), 0);
  // The third capture wraps back to a.png. Its 3x2 depth map, scaled to 6x4, holds 1234 even at
  // the far corner (3,5).
  auto again = s.capture_frame(true);  // the loop starts over; depth at colour size
  ASSERT_TRUE(again);
  EXPECT_EQ(again->depth.size(), cv::Size(6, 4));
  EXPECT_EQ(again->depth.at<std::uint16_t>(3, 5), 1234);

  // c.png sorts after a and b. Restarting the folder makes the third capture reach it.
  tmp.write("image/c.png", "not an image");
  fake->stream_folder(tmp.path());
  s.capture_frame(true);
  s.capture_frame(true);
  try {
    s.capture_frame(true);
    ADD_FAILURE() << "a broken image was read";
  } catch (const ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("c.png"), std::string::npos) << e.what();
  }
  // A folder that does not exist holds no colour image.
  EXPECT_THROW(fake->stream_folder(tmp / "none"), FileNotFoundError);
}

TEST_F(KaLayerTest, ConfigFilesReplaceTheNamedDefaults) {
  // Only two names are given; every other setting keeps its default.
  const std::string path = tmp.write(
      "ka.json",
      R"({"color_resolution": "K4A_COLOR_RESOLUTION_720P", "camera_fps": "K4A_FRAMES_PER_SECOND_15"})");
  const AzureKinectSensorConfig c = read_azure_kinect_sensor_config(path);
  EXPECT_EQ(c.config.at("color_resolution"), "K4A_COLOR_RESOLUTION_720P");
  EXPECT_EQ(c.config.at("camera_fps"), "K4A_FRAMES_PER_SECOND_15");
  EXPECT_EQ(c.config.at("depth_mode"), AzureKinectSensorConfig().config.at("depth_mode"));
}

TEST_F(KaLayerTest, BadConfigFilesAreErrorsNamingTheFile) {
  struct Case {
    const char* name;
    const char* text;  // null: no file
  };
  // The cases are a missing file, truncated JSON, an array, and a number value. Each must fail
  // with an Error whose text contains the path.
  for (const Case& c : {Case{"missing.json", nullptr}, Case{"broken.json", "{\"camera_fps\": "},
                        Case{"list.json", "[1, 2]"}, Case{"number.json", R"({"camera_fps": 30})"}}) {
    const std::string path = c.text ? tmp.write(c.name, c.text) : tmp / c.name;
    try {
      read_azure_kinect_sensor_config(path);
      ADD_FAILURE() << c.name << " was read";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
}

// The environment chooses the back-end on first use: checked in fresh
// processes, where none was chosen yet.
TEST(KaLayerDeathTest, MYLO_FAKE_AZURE_KINECT) {
  // The threadsafe style runs each child as a fresh run of the test binary, so no back-end has
  // been chosen yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  mylo::testing::TempDir tmp;
  std::filesystem::create_directories(tmp / "image");
  ASSERT_TRUE(cv::imwrite(tmp / "image/a.png", cv::Mat(4, 6, CV_8UC3, cv::Scalar(30, 20, 10))));
  // "2" gives cameras 0 and 1; index 2 finds no camera.
  EXPECT_EXIT(
      {
        ::setenv("MYLO_FAKE_AZURE_KINECT", "2", 1);
        AzureKinectSensor a{AzureKinectSensorConfig()};
        AzureKinectSensor b{AzureKinectSensorConfig()};
        AzureKinectSensor c{AzureKinectSensorConfig()};
        std::exit(a.connect(0) && b.connect(1) && !c.connect(2) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // The folder has no depth images, so the frame's depth is all zero.
  EXPECT_EXIT(
      {
        ::setenv("MYLO_FAKE_AZURE_KINECT", ("1:" + tmp.path()).c_str(), 1);
        AzureKinectSensor a{AzureKinectSensorConfig()};
        const bool connected = a.connect(0);
        const auto f = a.capture_frame(false);
        const bool ok = connected && f && f->color.at<cv::Vec3b>(1, 1) == cv::Vec3b(10, 20, 30);
        std::exit(ok && cv::countNonZero(f->depth) == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // With "1:", the test expects ValueError when the back-end is first chosen inside connect.
  EXPECT_EXIT(
      {
        ::setenv("MYLO_FAKE_AZURE_KINECT", "1:", 1);
        try {
          AzureKinectSensor a{AzureKinectSensorConfig()};
          a.connect(0);
        } catch (const ValueError&) {
          std::exit(0);
        }
        std::exit(1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace mylo::zanfel::ka
