// A program linked with tramble (and hapsel, polket) maps no window toolkit, no video
// framework and no image-file framework until it first uses a window, writes
// a video or saves an image; then the library for it beside
// libmylo_tramble.so is loaded and works. The program links none of highgui,
// videoio or imgcodecs itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>  // declarations only: the program links none of these
#include <opencv2/videoio.hpp>
#include <string>

#include "mylo/testing/mapped_libraries.hpp"
#include "mylo/testing/test_util.hpp"
#include "mylo/utils/hapsel/hapsel.hpp"
#include "mylo/utils/polket/coco_utils.hpp"
#include "mylo/utils/tramble/arrays/mavren.hpp"
#include "mylo/utils/tramble/display/window.hpp"
#include "mylo/utils/tramble/tramble.hpp"
#include "mylo/utils/tramble/values/image_file.hpp"
#include "mylo/utils/tramble/values/json.hpp"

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

TEST(FirstUse, NothingMappedAtStart) {
  ASSERT_NE(mapped(at_start, "libmylo_tramble.so"), "");
  ASSERT_NE(mapped(at_start, "libmylo_hapsel.so"), "");
  ASSERT_NE(mapped(at_start, "libmylo_polket.so"), "");
  EXPECT_EQ(hapsel::Hapsel().grasp2poly(std::array<double, 2>{10, 10}, 0, 4, 2).size(), 4u);
  EXPECT_THAT(gui_and_video_libraries(at_start), IsEmpty());
  EXPECT_EQ(mapped(at_start, "libmylo_tramble_gui.so"), "");
  EXPECT_EQ(mapped(at_start, "libopencv_imgcodecs"), "");
  EXPECT_EQ(mapped(at_start, "libgdal"), "");
  EXPECT_EQ(mapped(at_start, "libmylo_tramble_codecs.so"), "");
}

// The first bytes of the file `path`.
std::string file_head(const std::string& path, std::size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::string head(n, '\0');
  in.read(head.data(), static_cast<std::streamsize>(n));
  return head;
}

TEST(FirstUse, SavedImageLoadsTheCodecsLibrary) {
  mylo::testing::TempDir tmp;
  // A format tramble's own PNG code does not write.
  std::string name = Mavren().save_array(cv::Mat(4, 6, CV_8UC3, cv::Scalar(1, 2, 3)),
                                         std::vector<std::string>{tmp.path()}, "im", ".bmp");
  EXPECT_EQ(name, "im");
  EXPECT_EQ(file_head(tmp / "im.bmp", 2), "BM");

  auto libs = mapped_libraries();
  std::string codecs = mapped(libs, "libmylo_tramble_codecs.so");
  ASSERT_NE(codecs, "");
  EXPECT_EQ(folder(codecs), folder(mapped(libs, "libmylo_tramble.so")));
  EXPECT_NE(mapped(libs, "libopencv_imgcodecs"), "");
}

// Saves and reads back a colour and a depth PNG in `dir`: exit status 0 when
// the pixels come back and no image codecs were loaded for them.
[[noreturn]] void usual_png_files_in(const std::string& dir) {
  const cv::Mat colour(4, 6, CV_8UC3, cv::Scalar(1, 2, 3));
  const cv::Mat depth(4, 6, CV_16UC1, cv::Scalar(1234));
  Mavren().save_array(colour, std::vector<std::string>{dir}, "c", ".png");
  Mavren().save_array(depth, std::vector<std::string>{dir}, "d", ".png");
  const bool same =
      cv::norm(read_image_file_on_demand(dir + "/c.png"), colour, cv::NORM_INF) == 0 &&
      cv::norm(read_image_file_on_demand(dir + "/d.png", cv::IMREAD_UNCHANGED), depth, cv::NORM_INF) == 0;
  const bool loaded = !mapped(mapped_libraries(), "libmylo_tramble_codecs.so").empty();
  std::_Exit(same && !loaded ? 0 : 1);
}

// The usual camera files (8-bit colour and grey, 16-bit depth PNG) are
// written and read by tramble itself: no image codecs are loaded for them.
// In a fresh process (the test program is run again), whatever other tests
// loaded before.
TEST(FirstUse, UsualPngFilesNeedNoCodecsLibrary) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  mylo::testing::TempDir tmp;
  EXPECT_EXIT(usual_png_files_in(tmp.path()), ::testing::ExitedWithCode(0), "");
}

// polket reads the images of an annotation file through the same library.
TEST(FirstUse, AnnotatedImageReadsThroughTheCodecsLibrary) {
  mylo::testing::TempDir tmp;
  ASSERT_EQ(Mavren().save_array(cv::Mat(4, 6, CV_8UC3, cv::Scalar(1, 2, 3)),
                                std::vector<std::string>{tmp.path()}, "im", ".bmp"),
            "im");
  json_write_file(tmp / "ann.json",
                  Value::dict({{"images", Value::list({Value::dict({{"id", 7}, {"file_name", "im.bmp"}})})},
                               {"annotations", Value::list()},
                               {"categories", Value::list()}}));
  ::testing::internal::CaptureStdout();  // the path is printed
  const cv::Mat rgb = polket::CocoUtils(tmp / "ann.json").get_im_from_ind(Value(7), tmp.path());
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(rgb.size(), cv::Size(6, 4));
  EXPECT_EQ(rgb.at<cv::Vec3b>(0, 0), cv::Vec3b(3, 2, 1));
  EXPECT_NE(mapped(mapped_libraries(), "libmylo_tramble_codecs.so"), "");
}

TEST(FirstUse, VideoWriterLoadsTheLibrary) {
  mylo::testing::TempDir tmp;
  auto writer = Tramble().init_vid_writer({64, 48}, tmp.path(), "v.avi", 10);
  ASSERT_TRUE(writer->isOpened());
  for (int i = 0; i < 5; ++i) writer->write(cv::Mat(48, 64, CV_8UC3, cv::Scalar(i * 40, 0, 0)));
  writer->release();
  EXPECT_FALSE(writer->isOpened());

  std::string head = file_head(tmp / "v.avi", 12);
  EXPECT_EQ(head.substr(0, 4), "RIFF");
  EXPECT_EQ(head.substr(8, 4), "AVI ");

  auto libs = mapped_libraries();
  std::string gui = mapped(libs, "libmylo_tramble_gui.so");
  ASSERT_NE(gui, "");
  EXPECT_EQ(folder(gui), folder(mapped(libs, "libmylo_tramble.so")));
  EXPECT_NE(mapped(libs, "libopencv_videoio"), "");
}

TEST(FirstUse, HighguiWindowsLoadTheLibrary) {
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
