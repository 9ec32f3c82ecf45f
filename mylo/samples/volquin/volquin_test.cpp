// The RealSense viewer with two fake cameras (skipped without a display):
// one streams the bundled sample folder, one synthetic frames.
#include "mylo/samples/volquin/volquin.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <thread>
#include <vector>

#include "mylo/basic/vistrel/basgui.hpp"
#include "mylo/basic/vistrel/viewer_test_util.hpp"
#include "mylo/sensor/brevant/brevant.hpp"
#include "mylo/testing/screenshot.hpp"
#include "mylo/testing/test_util.hpp"
#include "mylo/utils/brindle/rgbd.hpp"

namespace {

namespace fs = std::filesystem;
namespace rs = mylo::brevant::rs;
using mylo::testing::capture_stdout;
using mylo::vistrel::BasGUI;
using mylo::vistrel::testing::DriveViewer;
using mylo::vistrel::testing::tab_captions;

class RealsenseSample : public mylo::vistrel::testing::ViewerTest {};

// Pixels of `shot` (blue-green-red) within `box` in the stamp's colour:
// text_color (0, 0, 255) drawn into the red-green-blue picture shows blue.
int stamp_pixels(const cv::Mat& shot, cv::Rect box) {
  box &= cv::Rect(0, 0, shot.cols, shot.rows);
  int n = 0;
  for (int y = box.y; y < box.br().y; ++y)
    for (int x = box.x; x < box.br().x; ++x) {
      const cv::Vec3b p = shot.at<cv::Vec3b>(y, x);
      if (p[0] > 200 && p[1] < 60 && p[2] < 60) ++n;
    }
  return n;
}

// Run streams each camera into its tab: the sample camera's pictures
// change from frame to frame, and the live picture carries the frame-rate
// stamp. Stop stops the camera ("sensor terminated ... "), and closing the
// window returns from run().
TEST_F(RealsenseSample, TwoFakeCamerasStreamAndStop) {
  rs::set_backend(std::make_shared<rs::FakeBackend>(std::vector<rs::FakeCamera>{
      {.serial = "s0", .folder = std::string(MYLO_SOURCE_DIR) + "/data/sample"}, {.serial = "s1"}}));
  std::string title;
  std::vector<std::string> captions;
  bool changed = false;
  int stamp = 0;
  std::weak_ptr<const void> weak;
  DriveViewer drive([&](BasGUI& gui) {
    weak = gui.state_lifetime();
    auto tk = gui.tk();
    BasGUI& st = gui;
    title = tk.call({"wm", "title", "."});
    captions = tab_captions(tk, gui.viewer_parent->path());
    for (const auto& cam : st.modules()) tk.call({cam->btn_run->path(), "invoke"});
    ASSERT_TRUE(
        tk.run_until([&] { return st.display().rgbd(0) && st.display().rgbd(1); }, std::chrono::seconds(20)));
    const auto first = st.display().rgbd(0);
    changed = tk.run_until(
        [&] {
          const auto now = st.display().rgbd(0);
          return now && cv::norm(*now->rgb, *first->rgb, cv::NORM_INF) > 0;
        },
        std::chrono::seconds(20));

    // The synthetic camera's tab: its picture, fitted into the tab, with the
    // stamp near its top-left corner.
    tk.call({gui.viewer_parent->path(), "select", "1"});
    const std::string label = gui.viewers[1].path();
    const auto shown = st.display().pictures_shown();
    tk.run_until([&] { return st.display().pictures_shown() > shown + 2; }, std::chrono::seconds(20));
    const cv::Mat shot = mylo::vistrel::testing::grab(
        tk, label, [](const cv::Mat& m) { return stamp_pixels(m, cv::Rect(0, 0, 400, 120)) > 20; });
    ASSERT_FALSE(shot.empty());
    mylo::testing::save_artefact(shot, "volquin_tab", start_dir_ + "/artefacts");
    stamp = stamp_pixels(shot, cv::Rect(0, 0, 400, 120));

    for (const auto& cam : st.modules()) tk.call({cam->btn_run->path(), "invoke"});  // Stop
  });
  const std::string out = capture_stdout([] { mylo::volquin::run(); });
  EXPECT_EQ(drive.runs(), 1);
  EXPECT_EQ(title, "Realsense");
  EXPECT_THAT(captions, ::testing::ElementsAre("Realsense0", "Realsense1", "viewer", "dovrents"));
  EXPECT_TRUE(changed);
  EXPECT_GT(stamp, 20);
  EXPECT_THAT(out, ::testing::HasSubstr("sensor terminated ... "));
  for (int i = 0; i < 1000 && !weak.expired(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(weak.expired());
}

// "Save im" on a streaming camera's tab writes its frame as four files:
// colour and depth, whole and cut to the work space.
TEST_F(RealsenseSample, SaveImageWritesFourFiles) {
  rs::set_backend(rs::FakeBackend::from_text("1"));
  std::vector<std::string> files;
  std::weak_ptr<const void> weak;
  DriveViewer drive([&](BasGUI& gui) {
    weak = gui.state_lifetime();
    auto tk = gui.tk();
    BasGUI& st = gui;
    const auto& cam = st.modules()[0];
    tk.call({cam->btn_run->path(), "invoke"});
    ASSERT_TRUE(tk.run_until([&] { return st.display().rgbd(0) != nullptr; }, std::chrono::seconds(20)));
    tk.call({gui.viewer_parent->path(), "select", "0"});
    gui.save_image();
    files = mylo::testing::files_below("data");  // what a "Save im" press wrote
    tk.call({cam->btn_run->path(), "invoke"});   // Stop
  });
  capture_stdout([] { mylo::volquin::run(); });
  EXPECT_EQ(drive.runs(), 1);
  ASSERT_EQ(files.size(), 4u) << ::testing::PrintToString(files);
  const std::string name = fs::path(files[0]).filename().string();
  const std::string day = fs::path(files[0]).parent_path().parent_path().parent_path().filename().string();
  const std::string root = "Realsense0/" + day + "/";
  EXPECT_THAT(files, ::testing::ElementsAre(root + "_crop/depth/" + name, root + "_crop/rgb/" + name,
                                            root + "depth/" + name, root + "rgb/" + name));
  for (int i = 0; i < 1000 && !weak.expired(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(weak.expired());
}

}  // namespace
