// The RealSense viewer under a display (skipped without one).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "mylo/basic/vistrel/basgui.hpp"
#include "mylo/basic/vistrel/viewer_test_util.hpp"
#include "mylo/sensor/brevant/brevant.hpp"
#include "mylo/testing/screenshot.hpp"
#include "mylo/testing/test_util.hpp"
#include "mylo/utils/brindle/rgbd.hpp"

namespace {

namespace rs = mylo::brevant::rs;
using mylo::testing::capture_stdout;
using mylo::vistrel::BasGUI;
using mylo::vistrel::testing::DriveViewer;
using mylo::vistrel::testing::tab_captions;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class RealsenseViewer : public mylo::vistrel::testing::ViewerTest {};

TEST_F(RealsenseViewer, OneTabPerCamera) {
  struct Case {
    std::vector<rs::FakeCamera> cams;
    std::vector<std::string> captions;
  };
  const std::vector<Case> cases = {
      {{{.serial = "a"}, {.serial = "b"}}, {"Realsense0", "Realsense1", "viewer", "dovrents"}},
      {{}, {"viewer", "dovrents"}},
  };
  for (const Case& c : cases) {
    rs::set_backend(std::make_shared<rs::FakeBackend>(c.cams));
    std::string title;
    std::vector<std::string> captions;
    DriveViewer drive([&](BasGUI& gui) {
      auto tk = gui.tk();
      title = tk.call({"wm", "title", "."});
      captions = tab_captions(tk, gui.viewer_parent->path());
    });
    capture_stdout([] { mylo::brevant::run_realsense_gui(); });
    EXPECT_EQ(drive.runs(), 1);
    EXPECT_EQ(title, "Realsense");
    EXPECT_THAT(captions, ElementsAreArray(c.captions));
  }
}

// A camera entry's worker feeds its tab: the frame of the second synthetic
// camera, rendered by the viewer, is what the tab shows.
TEST_F(RealsenseViewer, CameraFrameReachesItsTab) {
  rs::set_backend(rs::FakeBackend::from_text("2"));
  cv::Vec3b shown{};
  DriveViewer drive([&](BasGUI& gui) {
    auto tk = gui.tk();
    const auto& cam = gui.modules()[1];
    auto worker = std::get<mylo::vistrel::SensorFactory>(cam->module)();
    worker->start(cam->attrs.get("serial").as_str());  // printed into the outer capture
    auto frame = worker->get_rgbd();
    worker->stop();
    tk.call({gui.viewer_parent->path(), "select", std::to_string(*cam->viewer_ind)});
    gui.display().set_rgbd(*cam->viewer_ind, frame);
    gui.update_im_viewer(gui.rgbd_disp(*frame), *cam->viewer_ind);
    tk.call({"update"});
    // A pixel near the picture's left edge, inside the work-space outline.
    const std::string label = gui.viewers[*cam->viewer_ind].path();
    int x = std::stoi(tk.call({"winfo", "rootx", label})) - std::stoi(tk.call({"winfo", "rootx", "."}));
    int y = std::stoi(tk.call({"winfo", "rooty", label})) - std::stoi(tk.call({"winfo", "rooty", "."}));
    // Another test program's window may cover ours for a moment.
    cv::Mat shot = mylo::vistrel::testing::grab(tk, ".", [&](const cv::Mat& m) {
      return m.rows > y + 200 && m.cols > x + 5 && m.at<cv::Vec3b>(y + 200, x + 5)[2] == 110;
    });
    ASSERT_FALSE(shot.empty());
    mylo::testing::save_artefact(shot, "brevant_viewer", start_dir_ + "/artefacts");
    shown = shot.at<cv::Vec3b>(y + 200, x + 5);
  });
  capture_stdout([] { mylo::brevant::run_realsense_gui(); });
  EXPECT_EQ(drive.runs(), 1);
  // Near the left column of the synthetic colour: blue about 0 (the picture
  // is scaled to fit); red of camera 1 everywhere: 110.
  EXPECT_LE(shown[0], 5);
  EXPECT_EQ(shown[2], 110);
}

// Both synthetic cameras stream through their rows' Run buttons, each into
// its own tab; closing the window stops them.
TEST_F(RealsenseViewer, TwoFakeCamerasStream) {
  rs::set_backend(rs::FakeBackend::from_text("2"));
  std::weak_ptr<const void> weak;
  DriveViewer drive([&](BasGUI& gui) {
    weak = gui.state_lifetime();
    auto tk = gui.tk();
    for (const auto& cam : gui.modules()) tk.call({cam->btn_run->path(), "invoke"});
    BasGUI& st = gui;
    EXPECT_TRUE(tk.run_until(
        [&] { return st.display().rgbd(0) && st.display().rgbd(1) && st.display().pictures_shown() >= 4; },
        std::chrono::seconds(20)));
    // Red of camera k: 60 + 50 k.
    for (int k = 0; k < 2; ++k) {
      auto frame = st.display().rgbd(static_cast<int>(k));
      ASSERT_TRUE(frame);
      EXPECT_EQ(frame->rgb->at<cv::Vec3b>(100, 100)[0], 60 + 50 * k);
    }
    EXPECT_EQ(tk.call({gui.modules()[0]->btn_run->path(), "cget", "-text"}), "Stop");
  });
  std::string out = capture_stdout([] { mylo::brevant::run_realsense_gui(); });
  EXPECT_EQ(drive.runs(), 1);
  EXPECT_EQ(out.find("++++++++++ the"), std::string::npos) << out;
  size_t n = 0;
  for (size_t at = 0; (at = out.find("sensor terminated ... ", at)) != std::string::npos; ++at) ++n;
  EXPECT_EQ(n, 2u);
  for (int i = 0; i < 1000 && !weak.expired(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(weak.expired());
}

}  // namespace
