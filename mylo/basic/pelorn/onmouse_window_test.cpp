// The mouse loop end to end in a real highgui window: clicks and keys are
// real X input events sent with xdotool, and the window is looked at through
// a screenshot. The test starts an X server of its own, so no other window
// can lie under the pointer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <vector>

#include "mylo/basic/pelorn/basonmouse.hpp"
#include "mylo/basic/pelorn/pelorn_test_util.hpp"
#include "mylo/testing/private_x_server.hpp"
#include "mylo/testing/screenshot.hpp"
#include "mylo/utils/tramble/values/process.hpp"

extern char** environ;

namespace {

using mylo::Value;
using mylo::omnivel::RGBD;
using mylo::pelorn::BasOnMouse;
using mylo::pelorn::CFG;
using mylo::testing::PrivateXServer;
using namespace std::chrono_literals;
using Points = std::vector<cv::Point>;

// Keeps the accepted polygons.
class Collect : public BasOnMouse {
 public:
  std::vector<Points> accepted;
  std::optional<cv::Mat> process_click_locs(const std::shared_ptr<RGBD>& rgbd, const cv::Mat& im) override {
    BasOnMouse::process_click_locs(rgbd, im);
    accepted.push_back(click_locs);
    return std::nullopt;
  }
};

int xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return mylo::run_program(argv);
}

// Pixels of `shot` equal to `colour` (within a small tolerance).
cv::Mat pixels_of(const cv::Mat& shot, cv::Vec3b colour) {
  cv::Mat mask;
  const cv::Scalar c(colour[0], colour[1], colour[2]);
  cv::inRange(shot, c - cv::Scalar::all(8), c + cv::Scalar::all(8), mask);
  return mask;
}

TEST(BasOnMouseWindow, ClicksAndKeysFromXdotool) {
  PrivateXServer x;
  if (x.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  mylo::testing::EnvGuard display("DISPLAY");
  ::setenv("DISPLAY", x.display().c_str(), 1);
  if (xdotool({"version"}) == 127) GTEST_SKIP() << "xdotool is not installed";
  mylo::testing::TempDir tmp;
  tmp.write("bin/clear", "#!/bin/sh\nexit 0\n", 0755);
  mylo::testing::PrependPath path(tmp / "bin");
  const auto previous_windows = mylo::tramble::set_image_windows(nullptr);  // highgui
  mylo::testing::ExitTrap exit_trap;

  const cv::Vec3b blue(200, 0, 0), green(0, 255, 0), red(0, 0, 255);
  auto frame = std::make_shared<RGBD>(
      mylo::brindle::RGBDArgs{.rgb = cv::Mat(150, 200, CV_8UC3, cv::Scalar(0, 0, 200))});  // shows blue
  auto cfg = std::make_shared<CFG>();
  cfg->set("line_thick", Value(2));
  auto obj = mylo::ostrel::make<Collect>({.args = cfg});

  const Points clicks{{40, 30}, {160, 30}, {160, 120}, {40, 120}};
  std::string failure;
  cv::Mat closed_shot;
  cv::Point origin(-1, -1);
  std::thread driver([&] {
    const auto fail = [&](const std::string& why) {
      failure = why;
      // Leave the loop: escape at the prompt is an ordinary key, at the
      // next key poll it ends the loop.
      for (int i = 0; i < 4; ++i) {
        xdotool({"key", "Escape"});
        std::this_thread::sleep_for(300ms);
      }
    };
    // The window and its picture.
    unsigned long win = 0;
    cv::Mat shot;
    cv::Rect pic;
    for (int i = 0; i < 200 && pic.area() == 0; ++i) {
      std::this_thread::sleep_for(50ms);
      if (!win) win = mylo::testing::find_window("viewer");
      if (win) shot = mylo::testing::grab_window(win);
      if (!shot.empty()) pic = cv::boundingRect(pixels_of(shot, blue));
    }
    if (pic.area() == 0) return fail("the window never showed the picture");
    // The picture: blue inside the green work-space outline, the cross-hair
    // red along its top and left borders (the pointer has not moved yet).
    cv::Mat content = pixels_of(shot, blue) | pixels_of(shot, green) | pixels_of(shot, red);
    const cv::Rect whole = cv::boundingRect(content);
    if (whole.width != 200 || whole.height != 150) return fail("the picture is not shown at its own size");
    origin = whole.tl();
    mylo::testing::save_artefact(shot, "pelorn_onmouse_window");
    const std::string id = std::to_string(win);
    xdotool({"windowfocus", "--sync", id});
    for (const cv::Point& p : clicks) {
      xdotool({"mousemove", "--window", id, std::to_string(origin.x + p.x), std::to_string(origin.y + p.y)});
      std::this_thread::sleep_for(100ms);
      xdotool({"click", "1"});
      std::this_thread::sleep_for(100ms);
    }
    xdotool({"key", "space"});
    // The closed polygon: no cross-hair, the sides green.
    for (int i = 0; i < 200; ++i) {
      std::this_thread::sleep_for(50ms);
      shot = mylo::testing::grab_window(win);
      if (shot.empty()) continue;
      const cv::Mat inside = shot(cv::Rect(origin, cv::Size(200, 150)));
      if (cv::countNonZero(pixels_of(inside, red)) == 0 && cv::countNonZero(pixels_of(inside, green)) > 0) {
        closed_shot = inside.clone();
        break;
      }
    }
    if (closed_shot.empty()) return fail("the polygon never closed");
    mylo::testing::save_artefact(closed_shot, "pelorn_onmouse_closed");
    xdotool({"key", "space"});
    std::this_thread::sleep_for(200ms);
    xdotool({"key", "Return"});
  });
  // Should the X input never arrive, the loop would wait for ever.
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 600 && !done; ++i) std::this_thread::sleep_for(100ms);
    if (!done) {
      std::fprintf(stderr, "the window loop did not end within a minute\n");
      x.stop();
      std::_Exit(1);
    }
  });

  ::testing::internal::CaptureStdout();
  const int exit_code = mylo::testing::exit_code_of([&] { obj->run_on_mouse(frame); }).value_or(-100);
  const std::string out = ::testing::internal::GetCapturedStdout();
  driver.join();
  done = true;
  watchdog.join();
  mylo::tramble::image_windows()->destroy_all_windows();
  mylo::tramble::image_windows()->wait_key(10);
  mylo::tramble::set_image_windows(previous_windows);

  ASSERT_EQ(failure, "");
  EXPECT_EQ(exit_code, -100);
  ASSERT_EQ(obj->accepted.size(), 1u) << out;
  EXPECT_EQ(obj->accepted[0], clicks) << "the window reports picture pixels";
  EXPECT_NE(out.find("Space: draw other \tEnter: Next image... \nOn-mouse stop ...\n"), std::string::npos)
      << out;

  // What the window showed: the sides, 2 pixels wide, and the closing side
  // from the last point to the first, 4 pixels wide.
  ASSERT_FALSE(closed_shot.empty());
  const auto at = [&](int x, int y) { return closed_shot.at<cv::Vec3b>(y, x); };
  EXPECT_EQ(at(100, 30), green) << "side 1-2";
  EXPECT_EQ(at(160, 75), green) << "side 2-3";
  EXPECT_EQ(at(100, 120), green) << "side 3-4";
  EXPECT_EQ(at(39, 75), green) << "closing side 4-1";
  EXPECT_EQ(at(41, 75), green) << "closing side 4-1";
  EXPECT_EQ(at(100, 75), blue) << "inside";
  EXPECT_EQ(at(100, 34), blue) << "beside side 1-2";
}

}  // namespace
