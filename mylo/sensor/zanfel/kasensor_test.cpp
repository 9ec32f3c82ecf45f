/*
 * Tests the Kinect driver against the fake camera back-end and the scripted key windows that
 * KASensorTest installs. It covers which sensor configuration start() uses, the window it opens
 * and the text it prints, and how captures become frames. It also covers how stop(), Escape, a
 * failed connection and a second start() behave. Printed text is compared through gtest's stdout
 * capture. The last test drives the base's own loop with scripted image-window events.
 */
#include "mylo/sensor/zanfel/kasensor.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "mylo/sensor/zanfel/zanfel_test_util.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::zanfel::testing {
namespace {

// Must equal the driver's 50-character rule plus its text, including the newline that std::endl
// writes.
const std::string kStarted = std::string(50, '=') + "Sensor initialized ...\n";
// stop()'s text has two spaces before "terminated".
const std::string kStopped = std::string(50, '=') + "Sensor  terminated...\n";

TEST_F(KASensorTest, TheSensorConfigurationIsTheDefaultOrTheNamedFile) {
  auto cam = kinect();
  cam->start();
  ASSERT_EQ(fake->opened().size(), 1u);
  // Without ka_config, start() uses the default sensor configuration; device 0 comes from ka_cfg.
  EXPECT_EQ(fake->opened()[0].first.config, ka::AzureKinectSensorConfig().config);
  EXPECT_EQ(fake->opened()[0].second, 0u);

  // Setting the option on the live args makes the next start() read this file.
  cam->args->set("ka_config",
                 Value(tmp.write("ka.json", R"({"depth_mode": "K4A_DEPTH_MODE_NFOV_UNBINNED"})")));
  cam->start();
  ASSERT_EQ(fake->opened().size(), 2u);
  EXPECT_EQ(fake->opened()[1].first.config.at("depth_mode"), "K4A_DEPTH_MODE_NFOV_UNBINNED");

  // An unparsable file surfaces as a ValueError whose message contains the file's path.
  const std::string bad = tmp.write("bad.json", "not json");
  cam->args->set("ka_config", Value(bad));
  try {
    cam->start();
    FAIL() << "a bad sensor configuration was read";
  } catch (const ValueError& e) {
    EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
  }
}

TEST_F(KASensorTest, StartOpensTheImageWindowAtWindowSize) {
  auto cam = kinect();
  ::testing::internal::CaptureStdout();
  cam->start();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), kStarted);
  EXPECT_FALSE(cam->flag_exit);
  // ka_cfg sets align_depth_to_color to true.
  EXPECT_TRUE(cam->align_depth_to_color);
  ASSERT_TRUE(cam->sensor && cam->sensor->connected());
  auto w = last_window();
  ASSERT_TRUE(w && w == cam->vis);
  EXPECT_TRUE(w->created);
  EXPECT_EQ(w->title, "image");
  // ka_cfg's window_size is (800, 1200), read as (height, width), so the width is 1200 and the
  // height is 800.
  EXPECT_EQ(w->width, 1200);
  EXPECT_EQ(w->height, 800);
  EXPECT_EQ(w->polls, 0);  // the driver processes no window events
}

TEST_F(KASensorTest, AMissingWindowSizeLeavesTheCameraConnectedWithoutAWindow) {
  // The failing read of window_size comes after connecting and after make_key_window, so the
  // window exists but create_window never ran.
  auto cfg = without(ka_cfg(tmp.path()), "window_size");
  auto cam = kinect(cfg);
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(cam->start(), AttributeError);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(cam->sensor);
  EXPECT_TRUE(cam->sensor->connected());
  ASSERT_TRUE(last_window());
  EXPECT_FALSE(last_window()->created);
}

TEST_F(KASensorTest, CapturesReachTheFrameUnchanged) {
  auto cam = kinect();
  cam->start();
  cv::Mat color(6, 8, CV_8UC3, cv::Scalar(1, 2, 3)), depth(6, 8, CV_16UC1, cv::Scalar(0));
  color.at<cv::Vec3b>(2, 5) = cv::Vec3b(200, 150, 100);  // r, g, b
  depth.at<std::uint16_t>(2, 5) = 870;
  // 65535 is the largest 16-bit value; the check below shows that even this depth value reaches
  // the frame unaltered.
  depth.at<std::uint16_t>(0, 0) = 65535;
  fake->push_frame({color, depth});
  auto frame = cam->get_rgbd();
  ASSERT_TRUE(frame);
  ASSERT_TRUE(frame->rgb && frame->depth);
  EXPECT_EQ(frame->rgb->at<cv::Vec3b>(2, 5), cv::Vec3b(200, 150, 100));
  EXPECT_EQ(frame->depth->type(), CV_16UC1);
  EXPECT_EQ(cv::norm(*frame->depth, depth, cv::NORM_INF), 0);
  // One capture was taken, with align_depth_to_color true.
  EXPECT_EQ(fake->captures(), std::vector<bool>{true});
}

TEST_F(KASensorTest, GivenOptionsMakeNoDifference) {
  auto cam = kinect();
  cam->start();
  cv::Mat color(6, 8, CV_8UC3, cv::Scalar(10, 20, 30)), depth(6, 8, CV_16UC1, cv::Scalar(700));
  fake->push_frame({color, depth});
  fake->push_frame({color, depth});
  auto plain = cam->get_rgbd();
  // These arguments differ from the capture in size and values, yet the frame equals the plain one
  // and depth_unit stays 1.
  auto given = cam->get_rgbd({.rgb = cv::Mat(4, 4, CV_8UC3, cv::Scalar(9, 9, 9)),
                              .depth = cv::Mat(4, 4, CV_16UC1, cv::Scalar(9)),
                              .depth_uint = 0.001});
  ASSERT_TRUE(plain && given);
  ASSERT_TRUE(given->rgb && given->depth);
  EXPECT_EQ(given->rgb->size(), color.size());
  EXPECT_EQ(cv::norm(*given->rgb, *plain->rgb, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(*given->depth, *plain->depth, cv::NORM_INF), 0);
  EXPECT_EQ(given->depth_unit, 1);
  EXPECT_FALSE(given->rgb_bg.has_value());
}

TEST_F(KASensorTest, NoCaptureGivesNoFrameWithoutCallingTheBase) {
  // The base's frame builder would fail without depth_min.
  auto cfg = without(ka_cfg(tmp.path()), "depth_min");
  auto cam = kinect(cfg);
  cam->start();
  // Drops the next capture, so the first get_rgbd() below gets none.
  fake->drop_captures(1);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(cam->get_rgbd(), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_THROW(cam->get_rgbd(), AttributeError);  // a capture reaches the base
}

TEST_F(KASensorTest, AFailedConnectionIsAnErrorWithoutWindowOrOutput) {
  // With no back-end, connect fails: sensor stays set but unconnected, and the factory is never
  // asked for a window.
  ka::set_backend(nullptr);
  auto cam = kinect();
  ::testing::internal::CaptureStdout();
  try {
    cam->start();
    FAIL() << "start connected to no camera";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Failed to connect to sensor");
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(cam->sensor);
  EXPECT_FALSE(cam->sensor->connected());
  EXPECT_EQ(cam->vis, nullptr);
  EXPECT_TRUE(key_windows.empty());
}

TEST_F(KASensorTest, StopOnlyPrintsAndSetsTheFlag) {
  auto cam = kinect();
  ::testing::internal::CaptureStdout();
  // stop() needs no start(); it prints on every call.
  cam->stop();
  cam->stop();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), kStopped + kStopped);
  EXPECT_TRUE(cam->flag_exit);

  cam->start();
  cam->stop();
  EXPECT_TRUE(cam->flag_exit);
  EXPECT_TRUE(cam->sensor->connected());
  // Frames keep coming after stop() because it releases nothing.
  EXPECT_TRUE(cam->get_rgbd());
  EXPECT_TRUE(cam->get_rgbd());
}

TEST_F(KASensorTest, EscapeInTheWindowHasTheEffectOfStop) {
  auto cam = kinect();
  cam->start();
  auto w = last_window();
  ASSERT_EQ(w->callbacks.size(), 1u);
  ASSERT_TRUE(w->callbacks.count(kKeyEscape));
  w->press(27);  // the image windows' Escape is no key here
  w->poll_events();
  EXPECT_FALSE(cam->flag_exit);

  w->press(kKeyEscape);
  ::testing::internal::CaptureStdout();
  // The press is only queued; the callback runs at the next poll_events().
  EXPECT_FALSE(cam->flag_exit);
  w->poll_events();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), kStopped);
  EXPECT_TRUE(cam->flag_exit);
  EXPECT_FALSE(w->callbacks.at(kKeyEscape)(*w));  // hands back stop's false
  EXPECT_TRUE(cam->get_rgbd());

  // A window kept past its driver reaches nothing.
  cam.reset();
  w->press(kKeyEscape);
  ::testing::internal::CaptureStdout();
  w->poll_events();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(KASensorTest, ASecondStartReplacesCameraAndWindow) {
  auto cam = kinect();
  cam->start();
  auto first = cam->vis;
  cam->stop();
  cam->start();  // the same camera: the first connection was released
  EXPECT_FALSE(cam->flag_exit);
  EXPECT_NE(cam->vis, first);
  // One connection stays open after the second start() and none once the driver is gone. This
  // relies on start() releasing the old sensor before making the new one.
  EXPECT_EQ(fake->open_count(), 1u);
  cam.reset();
  EXPECT_EQ(fake->open_count(), 0u);
}

TEST_F(KASensorTest, TheBaseLoopShowsFramesAndEscapeEndsIt) {
  auto cam = kinect();
  // The image windows give two idle polls and then omnivel::ESC_KEY. The test expects run to
  // return 0 after showing three frames in "viewer" from three captures.
  pelorn::testing::push_script(
      *windows, {pelorn::testing::idle(), pelorn::testing::idle(), pelorn::testing::key(omnivel::ESC_KEY)});
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(run(*cam), 0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(kStarted), std::string::npos);
  EXPECT_NE(out.find(kStopped), std::string::npos);
  EXPECT_TRUE(cam->flag_exit);
  int frames = 0;
  for (const auto& [title, im] : windows->shown)
    if (title == "viewer") ++frames;
  EXPECT_EQ(frames, 3);
  EXPECT_EQ(fake->captures().size(), 3u);
}

}  // namespace
}  // namespace mylo::zanfel::testing
