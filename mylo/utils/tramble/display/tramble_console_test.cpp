/*
 * Tests the console and window side of Tramble: clearing the screen, showing images and opening
 * video writers. Screen clearing is checked with shell scripts put first on PATH that log their
 * own name when run, so a test can see which programs ran. Image display goes through a
 * replaceable window back-end: most tests install ScriptedWindows, which records every call, and
 * one test drives real OpenCV windows when a display exists. Video writers are checked by reading
 * the written files back with cv::VideoCapture.
 */
#include <gtest/gtest.h>

#include <opencv2/highgui.hpp>
#include <opencv2/videoio.hpp>
#include <regex>

#include "mylo/testing/test_util.hpp"
#include "mylo/utils/tramble/display/console.hpp"
#include "mylo/utils/tramble/display/window.hpp"
#include "mylo/utils/tramble/tramble.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo::tramble {
namespace {

using testing::capture_stdout;
using testing::TempDir;

// A stand-in program that appends its name to a log when run.
std::string fake_program(const TempDir& tmp, const std::string& name) {
  // The log sits at the temp dir's top and is shared by every fake program made in the same dir,
  // so its absence shows that none of them ran.
  std::string log = tmp / "ran.log";
  // Mode 0755 makes the script executable so a PATH lookup finds it; each run appends one line
  // holding its name.
  tmp.write("bin/" + name, "#!/bin/sh\necho " + name + " >> '" + log + "'\n", 0755);
  return log;
}

TEST(Clscr, EraseSequenceOnly) {
  TempDir tmp;
  std::string log = fake_program(tmp, "clear");
  testing::PrependPath path(tmp / "bin");
  // Without the flag, clscr only prints the ANSI erase-display sequence and a newline, and the
  // missing log shows that clear was not run.
  EXPECT_EQ(capture_stdout([] { Tramble().clscr(); }), std::string("\x1b[2J\n"));
  EXPECT_FALSE(path_exists(log));
}

TEST(Clscr, ActualClearRunsClearOnLinux) {
  TempDir tmp;
  std::string log = fake_program(tmp, "clear");
  testing::PrependPath path(tmp / "bin");
  // clscr(true) runs the clear program instead of printing; the platform is asserted so other
  // hosts stop here rather than in the checks below.
  ASSERT_EQ(platform_system(), "Linux");
  EXPECT_EQ(capture_stdout([] { Tramble().clscr(true); }), "");
  EXPECT_EQ(testing::read_file(log), "clear\n");
}

TEST(Clscr, OtherPlatformsRunNothing) {
  TempDir tmp;
  std::string log = fake_program(tmp, "clear");
  // The fake cmd appends to the same log as clear, so the one check below covers both programs.
  fake_program(tmp, "cmd");
  testing::PrependPath path(tmp / "bin");
  EXPECT_EQ(capture_stdout([] { run_clear_screen("Darwin"); }), "");
  EXPECT_FALSE(path_exists(log));
}

// Installs scripted windows for one test.
struct ScriptedScope {
  // Field order matters: win is built before prev, so set_image_windows installs it and returns
  // the back-end that was active, which the destructor puts back.
  std::shared_ptr<ScriptedWindows> win = std::make_shared<ScriptedWindows>();
  std::shared_ptr<ImageWindows> prev = set_image_windows(win);
  ~ScriptedScope() { set_image_windows(prev); }
};

TEST(Imshow, ScriptedWindowCalls) {
  ScriptedScope s;
  cv::Mat im(4, 6, CV_8UC3, cv::Scalar(1, 2, 3));
  Tramble().imshow(im);
  auto w = s.win->windows();
  ASSERT_EQ(w.count("image"), 1u);
  // With defaults, imshow names the window "image" with WINDOW_NORMAL (flags 0), sizes it 720 by
  // 480 and then shows it, in that order.
  EXPECT_EQ(w["image"].flags, cv::WINDOW_NORMAL);
  EXPECT_EQ(w["image"].width, 720);
  EXPECT_EQ(w["image"].height, 480);
  EXPECT_EQ(s.win->calls(),
            (std::vector<std::string>{"named_window image 0", "resize_window image 720 480", "show image"}));
  // A nullopt size skips resize_window, so the window keeps its unsized width of -1 while still
  // being shown once.
  Tramble().imshow(im, "depth", std::nullopt);
  EXPECT_EQ(s.win->windows()["depth"].width, -1);
  EXPECT_EQ(s.win->windows()["depth"].shows, 1);
  // An empty key script makes wait_key return -1 at once.
  EXPECT_EQ(s.win->wait_key(1), -1);
}

// Windows whose creation and sizing fail.
struct FailingWindows : ScriptedWindows {
  // Both setup calls throw, each with a different exception type, so the test checks that imshow
  // drops either kind and still shows the picture.
  void named_window(const std::string&, int) override { throw cv::Exception(); }
  void resize_window(const std::string&, int, int) override { throw std::runtime_error("no"); }
};

TEST(Imshow, WindowFailuresAreDropped) {
  auto win = std::make_shared<FailingWindows>();
  auto prev = set_image_windows(win);
  EXPECT_NO_THROW(Tramble().imshow(cv::Mat::zeros(2, 2, CV_8U), "t"));
  EXPECT_EQ(win->windows()["t"].shows, 1);
  set_image_windows(prev);
}

TEST(Imshow, ScriptedKeys) {
  // Keys are handed out in script order, one per wait_key call, then -1 once the script is used
  // up.
  auto win = std::make_shared<ScriptedWindows>(std::vector<int>{'1', 'q'});
  EXPECT_EQ(win->wait_key(0), '1');
  EXPECT_EQ(win->wait_key(0), 'q');
  EXPECT_EQ(win->wait_key(0), -1);
}

// Width of the window `title` and the bottom of its picture. The picture is
// centred across the window's width below a tool bar, keeping its aspect.
std::pair<int, int> window_width_and_picture_bottom(const std::string& title) {
  // Five short waits give the event loop time to lay out the window before its picture rectangle
  // is read.
  for (int i = 0; i < 5; ++i) cv::waitKey(20);
  cv::Rect r = cv::getWindowImageRect(title);
  // The picture is centred, so the left margin r.x equals the right one and the width is 2*r.x +
  // r.width; for example, x 20 and width 680 give 720.
  return {2 * r.x + r.width, r.y + r.height};
}

// Real OpenCV windows (runs under Xvfb).
TEST(Imshow, HighguiWindow) {
  if (!::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  // With the registry emptied, the next window lookup builds a fresh HighguiWindows, so real
  // windows are used.
  set_image_windows(nullptr);
  Tramble tr;
  cv::Mat red(60, 80, CV_8UC3, cv::Scalar(0, 0, 255));
  tr.imshow(red);
  auto [w, bottom] = window_width_and_picture_bottom("image");
  EXPECT_EQ(w, 720);
  // The bounds leave room for the tool bar above the picture, whose height can vary.
  EXPECT_LE(bottom, 480);
  EXPECT_GT(bottom, 400);
  tr.imshow(cv::Mat(60, 80, CV_8UC3, cv::Scalar(255, 0, 0)));  // same window, new picture
  EXPECT_EQ(window_width_and_picture_bottom("image").first, 720);

  tr.imshow(red, "small", cv::Size(300, 200));
  std::tie(w, bottom) = window_width_and_picture_bottom("small");
  EXPECT_EQ(w, 300);
  EXPECT_LE(bottom, 200);
  tr.imshow(red, "small", std::nullopt);  // size left as it is
  EXPECT_EQ(window_width_and_picture_bottom("small").first, 300);

  // An empty image makes imshow throw cv::Exception, unlike the window-setup failures, which are
  // dropped.
  EXPECT_THROW(tr.imshow(cv::Mat(), "empty"), cv::Exception);
  cv::destroyAllWindows();
  // A last short wait lets the event loop process the destroyed windows.
  cv::waitKey(1);
}

int count_frames(const std::string& path) {
  cv::VideoCapture cap(path);
  // -1 marks a file the library cannot open, kept apart from a readable file with 0 frames.
  if (!cap.isOpened()) return -1;
  int n = 0;
  cv::Mat f;
  while (cap.read(f)) ++n;
  return n;
}

TEST(InitVidWriter, DefaultNameInWorkingDirectory) {
  TempDir tmp;
  // Working in the temp dir keeps the default-folder output inside it.
  testing::ChangeDir cd(tmp.path());
  auto writer = Tramble().init_vid_writer({64, 48});
  ASSERT_TRUE(writer->isOpened());
  for (int i = 0; i < 5; ++i) writer->write(cv::Mat(48, 64, CV_8UC3, cv::Scalar(i * 40, 0, 0)));
  writer->release();
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator("."))
    files.push_back(e.path().filename().string());
  ASSERT_EQ(files.size(), 1u);  // the video and nothing else
  // The default name is a 20-digit time string followed by .avi.
  EXPECT_TRUE(std::regex_match(files[0], std::regex("[0-9]{20}\\.avi"))) << files[0];
  EXPECT_EQ(count_frames(files[0]), 5);
  cv::VideoCapture cap(files[0]);
  EXPECT_EQ(cap.get(cv::CAP_PROP_FRAME_WIDTH), 64);
  EXPECT_EQ(cap.get(cv::CAP_PROP_FRAME_HEIGHT), 48);
  // An unset fps defaults to 15, and the codec is XVID.
  EXPECT_EQ(cap.get(cv::CAP_PROP_FPS), 15);
  EXPECT_EQ(static_cast<int>(cap.get(cv::CAP_PROP_FOURCC)), cv::VideoWriter::fourcc('X', 'V', 'I', 'D'));
}

TEST(InitVidWriter, MakesMissingFolders) {
  TempDir tmp;
  std::string fold = tmp / "a/b/c";
  // The folder a/b/c does not exist, so init_vid_writer makes it along with its parents; fps is
  // 10.
  auto writer = Tramble().init_vid_writer({32, 32}, fold, std::nullopt, 10);
  ASSERT_TRUE(writer->isOpened());
  for (int i = 0; i < 3; ++i) writer->write(cv::Mat(32, 32, CV_8UC3, cv::Scalar::all(i * 60)));
  writer->release();
  ASSERT_TRUE(path_isdir(fold));
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(fold)) files.push_back(e.path().string());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(path_dirname(files[0]), fold);
  EXPECT_EQ(count_frames(files[0]), 3);
}

TEST(InitVidWriter, ExistingFolderAndName) {
  TempDir tmp;
  // A trailing slash on the folder still joins to tmp/clip.avi; isColor false takes single-channel
  // frames.
  auto writer = Tramble().init_vid_writer({32, 32}, tmp.path() + "/", "clip.avi", 15, false);
  ASSERT_TRUE(writer->isOpened());
  for (int i = 0; i < 4; ++i) writer->write(cv::Mat(32, 32, CV_8UC1, cv::Scalar(i * 50)));
  writer->release();
  EXPECT_EQ(count_frames(tmp / "clip.avi"), 4);
  // Exactly one entry, so no temporary or extra file is left beside the clip.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 1);
}

TEST(InitVidWriter, ANameLikeAProtocolIsAFile) {
  TempDir tmp;
  testing::ChangeDir cd(tmp.path());
  for (const char* name : {"pipe:1.avi", "file:x.avi"}) {
    SCOPED_TRACE(name);
    // Stdout is captured because the library would read pipe:1 as its standard-output protocol;
    // empty output shows the bytes went to a file instead.
    std::string out = capture_stdout([&] {
      auto writer = Tramble().init_vid_writer({32, 32}, std::nullopt, std::string(name));
      ASSERT_TRUE(writer->isOpened());
      for (int i = 0; i < 3; ++i) writer->write(cv::Mat(32, 32, CV_8UC3, cv::Scalar::all(i * 60)));
      writer->release();
    });
    EXPECT_EQ(out, "");
    // The name is read back with ./ in front so the reader also treats it as a file.
    EXPECT_EQ(count_frames(std::string("./") + name), 3);
  }
  // Used as a folder, pipe:2 becomes a real directory holding v.avi.
  auto writer = Tramble().init_vid_writer({32, 32}, "pipe:2", "v.avi");
  ASSERT_TRUE(writer->isOpened());
  writer->release();
  EXPECT_TRUE(path_isfile("pipe:2/v.avi"));
}

TEST(InitVidWriter, FolderThatCannotBeMade) {
  TempDir tmp;
  std::string f = tmp.write("file", "");
  // f is a regular file, so f/sub cannot be created and init_vid_writer raises OSError.
  EXPECT_THROW(Tramble().init_vid_writer({32, 32}, f + "/sub"), OSError);
  // A writer that could not open is returned as it is.
  auto writer = Tramble().init_vid_writer({32, 32}, f, "x.avi");
  EXPECT_FALSE(writer->isOpened());
}

}  // namespace
}  // namespace mylo::tramble
