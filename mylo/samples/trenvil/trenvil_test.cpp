// The image-processing demo: its two image operations, the viewer entry
// that hosts them, the demo viewer on the bundled sample laid out as
// `make run` does, and the program itself (GUI parts skipped without a
// display).
#include "mylo/samples/trenvil/trenvil.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <vector>

#include "mylo/basic/vistrel/basgui.hpp"
#include "mylo/basic/vistrel/viewer_test_util.hpp"
#include "mylo/testing/child_process.hpp"
#include "mylo/testing/private_x_server.hpp"
#include "mylo/testing/screenshot.hpp"
#include "mylo/testing/test_util.hpp"
#include "mylo/utils/brindle/rgbd.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/process.hpp"

namespace {

namespace fs = std::filesystem;
using mylo::testing::capture_stdout;
using mylo::trenvil::ImProcessDetector;
using mylo::trenvil::ImProcessModule;
using mylo::vistrel::BasGUI;
using mylo::vistrel::testing::DriveViewer;

const std::string kSample = std::string(MYLO_SOURCE_DIR) + "/data/sample";

cv::Mat random_image(int rows, int cols, int type) {
  cv::Mat m(rows, cols, type);
  cv::randu(m, 0, 256);
  return m;
}

using mylo::testing::same_pixels;

// ---- ImProcessModule -------------------------------------------------------------------

TEST(ImProcessModule, ConstructedWithoutConfiguration) {
  std::shared_ptr<ImProcessModule> m;
  EXPECT_EQ(capture_stdout([&] { m = mylo::ostrel::make<ImProcessModule>(); }),
            "++++++++++ Object initialzed without args\n");
  EXPECT_EQ(m->args, nullptr);
  EXPECT_EQ(m->rot90(cv::Mat(2, 3, CV_8UC1)).size(), cv::Size(2, 3));
}

// A quarter turn clockwise: the left column becomes the top row; four
// turns give the image back, for any channel count and element type.
TEST(ImProcessModule, Rot90) {
  const ImProcessModule m;
  for (int type : {CV_8UC3, CV_16UC1}) {
    const cv::Mat im = random_image(480, 640, type);
    const cv::Mat once = m.rot90(im);
    EXPECT_EQ(once.rows, 640);
    EXPECT_EQ(once.cols, 480);
    EXPECT_EQ(once.type(), type);
    cv::Mat left_col = im.col(0).clone().reshape(0, 1);
    cv::flip(left_col, left_col, 1);
    EXPECT_TRUE(same_pixels(once.row(0), left_col));
    EXPECT_TRUE(same_pixels(m.rot90(m.rot90(m.rot90(once))), im));
  }
}

TEST(ImProcessModule, ToGray) {
  const ImProcessModule m;
  const cv::Mat grey = random_image(48, 64, CV_16UC1);
  const cv::Mat same_grey = m.toGray(grey);
  EXPECT_EQ(same_grey.data, grey.data);  // the image itself, not a copy
  EXPECT_EQ(same_grey.size(), grey.size());

  // Blue-green-red order: pure blue weighs 0.114, pure red 0.299.
  cv::Mat bgr(4, 5, CV_8UC3, cv::Scalar(255, 0, 0));
  bgr.col(0).setTo(cv::Scalar(0, 0, 255));
  const cv::Mat out = m.toGray(bgr);
  EXPECT_EQ(out.type(), CV_8UC1);
  EXPECT_EQ(out.size(), cv::Size(5, 4));
  EXPECT_EQ(out.at<std::uint8_t>(0, 0), 76);
  EXPECT_EQ(out.at<std::uint8_t>(0, 1), 29);
  EXPECT_THROW(m.toGray(cv::Mat(4, 5, CV_8UC4)), mylo::ValueError);
}

// The viewer entry: Run0 turns the frame's colour image, Run1 turns it grey
// from its blue-green-red form; a frame without colour gives nothing.
TEST(ImProcessModule, DetectorEntry) {
  auto entry = mylo::trenvil::im_process_entry();
  EXPECT_EQ(entry->type, "im_process");
  EXPECT_EQ(entry->name, "Image process");
  EXPECT_EQ(entry->short_name, "Ima");
  EXPECT_EQ(entry->category, "detector");
  EXPECT_EQ(entry->num_method, 2);

  std::shared_ptr<mylo::ModuleWorker> worker;
  capture_stdout([&] { worker = std::get<mylo::WorkerFactory>(entry->module)(nullptr); });
  auto* det = dynamic_cast<mylo::DetectorWorker*>(worker.get());
  ASSERT_NE(det, nullptr);
  cv::Mat rgb(30, 20, CV_8UC3, cv::Scalar(255, 0, 0));  // red
  auto frame = std::make_shared<mylo::brindle::RGBD>(mylo::brindle::RGBDArgs{.rgb = rgb});
  const auto turned = det->gui_process_single(frame, 0);
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->size(), cv::Size(30, 20));
  EXPECT_EQ(turned->at<cv::Vec3b>(0, 0), cv::Vec3b(255, 0, 0));
  const auto grey = det->gui_process_single(frame, 1);
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->type(), CV_8UC1);
  EXPECT_EQ(grey->at<std::uint8_t>(0, 0), 76);
  auto depth_only =
      std::make_shared<mylo::brindle::RGBD>(mylo::brindle::RGBDArgs{.depth = cv::Mat(30, 20, CV_16UC1)});
  EXPECT_FALSE(det->gui_process_single(depth_only, 0));
}

// ---- the demo viewer -----------------------------------------------------------------------

// Lays the sample out in the working directory with make run's script.
void lay_out_sample() {
  ASSERT_EQ(mylo::run_program({"bash", std::string(MYLO_SOURCE_DIR) + "/scripts/lay_out_sample.sh", kSample,
                               fs::current_path().string()}),
            0);
  ASSERT_TRUE(fs::is_regular_file("dir1, dir2/000000.png"));
  ASSERT_TRUE(fs::is_regular_file("depth/000005.png"));
  ASSERT_TRUE(fs::is_regular_file("instances/000003.png"));
}

// make run's script, run from a copy of the tree in folders whose names hold
// spaces and with CDPATH set (a `cd` through CDPATH prints the folder):
// it starts the program of the release folder in the laid-out build/run.
TEST(MakeRun, StartsTheDemoInTheLaidOutFolder) {
  const mylo::testing::TempDir tmp;
  const std::string repo = tmp / "repo x";
  fs::create_directories(repo + "/scripts");
  for (const char* script : {"run.sh", "lay_out_sample.sh"})
    fs::copy_file(std::string(MYLO_SOURCE_DIR) + "/scripts/" + script, repo + "/scripts/" + script);
  fs::create_directories(repo + "/data");
  fs::copy(kSample, repo + "/data/sample", fs::copy_options::recursive);
  const std::string log = tmp / "started.log";
  tmp.write("rel d/mylo/trenvil", "#!/bin/sh\npwd > '" + log + "'\n", 0755);
  const mylo::testing::ChangeDir cd(tmp.path());
  const mylo::testing::EnvGuard cdpath("CDPATH");
  ::setenv("CDPATH", tmp.path().c_str(), 1);
  ASSERT_EQ(mylo::run_program({"bash", "repo x/scripts/run.sh", "rel d"}), 0);
  EXPECT_EQ(mylo::testing::read_file(log), repo + "/build/run\n");
  EXPECT_TRUE(fs::is_regular_file(repo + "/build/run/dir1, dir2/000005.png"));
}
class DemoViewer : public mylo::vistrel::testing::ViewerTest {};

// The window "GUI demo", 1080 x 720, with the folder button "dir0" and the
// row of "Image process" with Run0 and Run1; its worker is built.
TEST_F(DemoViewer, Window) {
  lay_out_sample();
  std::string title, geometry;
  std::vector<std::string> buttons;
  DriveViewer drive([&](BasGUI& gui) {
    auto tk = gui.tk();
    title = tk.call({"wm", "title", "."});
    geometry = tk.call({"winfo", "width", "."}) + "x" + tk.call({"winfo", "height", "."});
    std::vector<std::string> stack = {"."};
    while (!stack.empty()) {
      const std::string w = stack.back();
      stack.pop_back();
      for (const auto& c : tk.call_list({"winfo", "children", w})) stack.push_back(c);
      const std::string cls = tk.call({"winfo", "class", w});
      if (cls == "Button" || cls == "TButton") buttons.push_back(tk.call({w, "cget", "-text"}));
    }
    EXPECT_TRUE(mylo::vistrel::testing::wait_workers(gui));
    tk.call({"update"});
    const cv::Mat shot = mylo::vistrel::testing::grab(tk, ".", [](const cv::Mat& m) { return !m.empty(); });
    ASSERT_FALSE(shot.empty());
    mylo::testing::save_artefact(shot, "trenvil_window", start_dir_ + "/artefacts");
  });
  const std::string out = capture_stdout([] { mylo::trenvil::run(); });
  EXPECT_EQ(drive.runs(), 1);
  EXPECT_EQ(title, "GUI demo");
  EXPECT_EQ(geometry, "1080x720");
  EXPECT_THAT(buttons, ::testing::IsSupersetOf({"dir0", "Run0", "Run1"}));
  EXPECT_THAT(out, ::testing::HasSubstr("++++++++++ Image process initialized ...\n"));
}

// The sample as make run lays it out: "dir0" shows the first frame (colour
// paired with depth), Down steps on with its progress line, key "1" blends
// the "CT" instance colours into an object's pixels, and Run0 writes the
// turned colour image under "Ima_run1".
TEST_F(DemoViewer, SampleFolder) {
  lay_out_sample();
  const cv::Mat first_bgr = cv::imread(kSample + "/image/000000.png", cv::IMREAD_UNCHANGED);
  const cv::Mat first_depth = cv::imread(kSample + "/depth/000000.png", cv::IMREAD_UNCHANGED);
  ASSERT_FALSE(first_bgr.empty());
  cv::Mat first_rgb;
  cv::cvtColor(first_bgr, first_rgb, cv::COLOR_BGR2RGB);
  // The front face of the red box in the first frame (flat colour), a
  // pixel of the ball and one of the bare table.
  const cv::Point box_face(170, 335), ball(520, 370), table(20, 460);

  std::shared_ptr<mylo::brindle::RGBD> shown;
  cv::Vec3b on_screen{};
  std::vector<std::string> second_path;
  cv::Vec3b plain_ball{}, tinted_ball{}, plain_table{}, tinted_table{};
  std::weak_ptr<const void> weak;
  DriveViewer drive([&](BasGUI& gui) {
    weak = gui.state_lifetime();
    auto tk = gui.tk();
    BasGUI& st = gui;
    ASSERT_TRUE(mylo::vistrel::testing::wait_workers(gui));
    const std::string label = gui.viewers.back().path();
    const int off = mylo::vistrel::testing::content_offset(tk, label);

    // "dir0": the first frame of the sample, shown at once.
    std::string dir0;
    std::vector<std::string> stack = {"."};
    while (!stack.empty() && dir0.empty()) {
      const std::string w = stack.back();
      stack.pop_back();
      for (const auto& c : tk.call_list({"winfo", "children", w})) stack.push_back(c);
      if (tk.call({"winfo", "class", w}) == "Button" && tk.call({w, "cget", "-text"}) == "dir0") dir0 = w;
    }
    ASSERT_FALSE(dir0.empty());
    tk.call({dir0, "invoke"});
    shown = st.display().rgbd(-1);
    ASSERT_TRUE(shown);
    const auto [sx, sy] = st.display().view_scale(st.display().num_tabs() - 1);
    const cv::Point at(off + static_cast<int>(box_face.x * sx), off + static_cast<int>(box_face.y * sy));
    const cv::Vec3b want = first_bgr.at<cv::Vec3b>(box_face);
    const cv::Mat shot = mylo::vistrel::testing::grab(tk, label, [&](const cv::Mat& m) {
      return m.rows > at.y && m.cols > at.x && cv::norm(m.at<cv::Vec3b>(at), want, cv::NORM_INF) <= 2;
    });
    ASSERT_FALSE(shot.empty());
    mylo::testing::save_artefact(shot, "trenvil_sample", start_dir_ + "/artefacts");
    on_screen = shot.at<cv::Vec3b>(at);

    // Down: the next image of the list.
    gui.do_downKey({});
    if (std::optional<std::vector<std::string>> shown = st.files().rgbd_path()) second_path = *shown;

    // Key "1" with the "CT" view: the instance colours tint the objects.
    const auto frame = st.display().rgbd(-1);
    const cv::Mat plain = gui.rgbd_disp(*frame);
    mylo::vistrel::TkEvent key;
    key.char_ = "1";
    gui.do_key_press(key);
    const cv::Mat tinted = gui.rgbd_disp(*frame);
    plain_ball = plain.at<cv::Vec3b>(ball);
    tinted_ball = tinted.at<cv::Vec3b>(ball);
    plain_table = plain.at<cv::Vec3b>(table);
    tinted_table = tinted.at<cv::Vec3b>(table);
    tk.call({"update"});
    mylo::testing::save_artefact(mylo::vistrel::testing::grab(tk, label, [](const cv::Mat&) { return true; }),
                                 "trenvil_sample_ct", start_dir_ + "/artefacts");
    key.char_ = "2";  // the depth view, to look at
    gui.do_key_press(key);
    tk.call({"update"});
    mylo::testing::save_artefact(mylo::vistrel::testing::grab(tk, label, [](const cv::Mat&) { return true; }),
                                 "trenvil_sample_depth", start_dir_ + "/artefacts");

    // Run0 on the file viewer: the turned colour image under Ima_run1.
    gui.run_module(st.modules()[0], 0);
    tk.run_until([&] { return fs::exists(fs::path("Ima_run1") / fs::path(second_path.front()).filename()); },
                 std::chrono::seconds(20));
  });
  const std::string out = capture_stdout([] { mylo::trenvil::run(); });
  EXPECT_EQ(drive.runs(), 1);
  ASSERT_TRUE(shown);
  EXPECT_TRUE(same_pixels(*shown->rgb, first_rgb));
  EXPECT_TRUE(same_pixels(*shown->depth, first_depth));
  EXPECT_LE(cv::norm(on_screen, first_bgr.at<cv::Vec3b>(box_face), cv::NORM_INF), 2);

  ASSERT_EQ(second_path.size(), 2u);
  EXPECT_EQ(fs::path(second_path[0]).parent_path(), "dir1, dir2");
  EXPECT_EQ(fs::path(second_path[1]).parent_path(), "depth");
  EXPECT_THAT(out, ::testing::HasSubstr("[1/6] " + second_path[0] + "\n"));

  EXPECT_NE(plain_ball, tinted_ball);
  EXPECT_EQ(plain_table, tinted_table);

  const std::string name = fs::path(second_path.front()).filename();
  const cv::Mat turned = cv::imread((fs::path("Ima_run1") / name).string(), cv::IMREAD_UNCHANGED);
  ASSERT_FALSE(turned.empty());
  cv::Mat want_turned;
  cv::rotate(cv::imread(kSample + "/image/" + name), want_turned, cv::ROTATE_90_CLOCKWISE);
  EXPECT_TRUE(same_pixels(turned, want_turned));
  for (int i = 0; i < 1000 && !weak.expired(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(weak.expired());
}

// ---- the program -----------------------------------------------------------------------------

// Started in a folder laid out as make run does, the program prints its
// start-up lines; a real click on "dir0" (xdotool) shows the sample's first
// frame at once; the program runs until it is ended after 5 s. It runs on
// an X server of the test's own, so its window is the only "GUI demo".
TEST_F(DemoViewer, Program) {
  lay_out_sample();
  if (mylo::run_program({"xdotool", "version"}) == 127) GTEST_SKIP() << "xdotool is not installed";
  mylo::testing::PrivateXServer x;
  if (x.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  mylo::testing::EnvGuard display("DISPLAY");
  ::setenv("DISPLAY", x.display().c_str(), 1);
  // The red box's front face in the first frame, as the screen shows it.
  const cv::Vec3b box_face = cv::imread(kSample + "/image/000000.png").at<cv::Vec3b>(335, 170);
  unsigned long window = 0;
  std::chrono::steady_clock::time_point clicked;
  cv::Mat shot;
  const mylo::testing::ChildResult r = mylo::testing::run_child({MYLO_TRENVIL}, "", 5.0, [&] {
    if (!window) {
      window = mylo::testing::find_window("GUI demo");
      if (!window) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));  // drawn and ready
      // "dir0" sits below the source buttons at the top left of the panel.
      mylo::run_program(
          {"xdotool", "mousemove", "--window", std::to_string(window), "20", "46", "click", "1"});
      clicked = std::chrono::steady_clock::now();
    } else if (shot.empty() && std::chrono::steady_clock::now() - clicked > std::chrono::seconds(1)) {
      shot = mylo::testing::grab_window(window);
    }
  });
  EXPECT_TRUE(r.terminated) << r.output;
  EXPECT_THAT(r.output, ::testing::HasSubstr("Model loaded ...\n"));
  EXPECT_THAT(r.output, ::testing::HasSubstr("++++++++++ Image process initialized ...\n"));
  EXPECT_THAT(r.output, ::testing::HasSubstr("6 images ...\n"));
  ASSERT_FALSE(shot.empty()) << r.output;
  mylo::testing::save_artefact(shot, "trenvil_program", start_dir_ + "/artefacts");
  cv::Mat face;
  cv::inRange(shot, cv::Scalar(box_face) - cv::Scalar::all(3), cv::Scalar(box_face) + cv::Scalar::all(3),
              face);
  EXPECT_GT(cv::countNonZero(face), 5000);
}

}  // namespace
