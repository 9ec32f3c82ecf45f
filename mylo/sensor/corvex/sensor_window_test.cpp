// The sensor loop in a real highgui window, on an X server of the test's
// own: the window "viewer" appears and shows the frames in blue-green-red
// order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "mylo/sensor/corvex/corvex_test_util.hpp"
#include "mylo/testing/private_x_server.hpp"
#include "mylo/testing/screenshot.hpp"
#include "mylo/utils/tramble/display/window.hpp"

namespace {

using mylo::testing::capture_stdout;
using namespace mylo::corvex::testing;
namespace ostrel = mylo::ostrel;

TEST(SensorWindow, SmokeRunInAHighguiWindow) {
  mylo::testing::PrivateXServer x;
  if (x.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  mylo::testing::EnvGuard display("DISPLAY");
  ::setenv("DISPLAY", x.display().c_str(), 1);
  const auto old = mylo::tramble::set_image_windows(nullptr);  // highgui
  mylo::testing::TempDir tmp;
  auto cfg = sensor_cfg({"reload_configs"}, tmp.path());
  cfg->set("mspf", mylo::Value(100));
  auto cam = ostrel::make<NumberedCamera>({.args = cfg});
  cam->limit = 8;
  // The window's pixels while the loop runs: frame i is uniform (10 i, 100,
  // 200) in red-green-blue order, so the window shows (200, 100, 10 i).
  int matching = 0;
  cv::Mat last_shot;
  cam->on_call = [&](int i) {
    if (i < 3) return;
    const unsigned long win = mylo::testing::find_window("viewer");
    const cv::Mat shot = win ? mylo::testing::grab_window(win) : cv::Mat();
    if (shot.empty()) return;
    last_shot = shot;
    const cv::Scalar shown(200, 100, 10 * (i - 1));
    cv::Mat hit;
    cv::inRange(shot, shown, shown, hit);
    matching = std::max(matching, cv::countNonZero(hit));
  };
  const std::string out = capture_stdout([&] { cam->run(); });
  mylo::tramble::image_windows()->destroy_all_windows();
  mylo::tramble::image_windows()->wait_key(1);
  mylo::tramble::set_image_windows(old);
  if (!last_shot.empty()) mylo::testing::save_artefact(last_shot, "corvex_sensor_window");
  EXPECT_EQ(cam->frames.size(), 8u);
  EXPECT_NE(out.find("unexpected stop ...\nterminating sensor ...\n"), std::string::npos);
  EXPECT_GE(matching, kWidth * kHeight / 2) << "the window did not show the frame";
}

}  // namespace
