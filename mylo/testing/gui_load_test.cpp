// A program linked with tramble (and hapsel) maps no window toolkit and no
// video framework until it first writes a video or uses a window; then the
// window and video library beside libmylo_tramble.so is loaded and works.
// The program links neither highgui nor videoio itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>  // declarations only: the program links neither
#include <opencv2/videoio.hpp>
#include <string>

#include "mylo/testing/mapped_libraries.hpp"
#include "mylo/testing/test_util.hpp"
#include "mylo/utils/hapsel/hapsel.hpp"
#include "mylo/utils/tramble/display/window.hpp"
#include "mylo/utils/tramble/tramble.hpp"

namespace mylo::tramble {
namespace {

using mylo::testing::gui_and_video_libraries;
using mylo::testing::mapped;
using mylo::testing::mapped_libraries;
using ::testing::IsEmpty;

// Taken before main, once the linked libraries are initialised: whatever the
// tests below load later is not in it, whichever of them run first.
const std::set<std::string> at_start = mapped_libraries();

std::string folder(const std::string& path) { return path.substr(0, path.rfind('/')); }

TEST(GuiLoad, NothingMappedAtStart) {
  ASSERT_NE(mapped(at_start, "libmylo_tramble.so"), "");
  ASSERT_NE(mapped(at_start, "libmylo_hapsel.so"), "");
  EXPECT_EQ(hapsel::Hapsel().grasp2poly(std::array<double, 2>{10, 10}, 0, 4, 2).size(), 4u);
  EXPECT_THAT(gui_and_video_libraries(at_start), IsEmpty());
  EXPECT_EQ(mapped(at_start, "libmylo_tramble_gui.so"), "");
}

TEST(GuiLoad, VideoWriterLoadsTheLibrary) {
  mylo::testing::TempDir tmp;
  auto writer = Tramble().init_vid_writer({64, 48}, tmp.path(), "v.avi", 10);
  ASSERT_TRUE(writer->isOpened());
  for (int i = 0; i < 5; ++i) writer->write(cv::Mat(48, 64, CV_8UC3, cv::Scalar(i * 40, 0, 0)));
  writer->release();
  EXPECT_FALSE(writer->isOpened());

  std::ifstream in(tmp / "v.avi", std::ios::binary);
  std::string head(12, '\0');
  in.read(head.data(), 12);
  EXPECT_EQ(head.substr(0, 4), "RIFF");
  EXPECT_EQ(head.substr(8, 4), "AVI ");

  auto libs = mapped_libraries();
  std::string gui = mapped(libs, "libmylo_tramble_gui.so");
  ASSERT_NE(gui, "");
  EXPECT_EQ(folder(gui), folder(mapped(libs, "libmylo_tramble.so")));
  EXPECT_NE(mapped(libs, "libopencv_videoio"), "");
}

TEST(GuiLoad, HighguiWindowsLoadTheLibrary) {
  if (!::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  set_image_windows(nullptr);
  Tramble().imshow(cv::Mat(60, 80, CV_8UC3, cv::Scalar(0, 0, 255)), "gui-load", cv::Size(200, 100));
  HighguiWindows windows;
  EXPECT_EQ(windows.wait_key(30), -1);
  // OpenCV's errors reach the caller through the library.
  EXPECT_THROW(windows.show("gui-load", cv::Mat()), cv::Exception);
  windows.destroy_all_windows();
  windows.wait_key(1);

  auto libs = mapped_libraries();
  EXPECT_NE(mapped(libs, "libmylo_tramble_gui.so"), "");
  EXPECT_NE(mapped(libs, "libopencv_highgui"), "");
}

}  // namespace
}  // namespace mylo::tramble
