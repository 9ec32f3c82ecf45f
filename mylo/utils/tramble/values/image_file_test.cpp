/*
 * Tests the image-file layer against OpenCV itself: inputs are encoded with cv::imencode and
 * results compared with cv::imread, in both channel orders. The tests cover header sizes for each
 * format OpenCV writes, the pixel limit applied before decoding, empty arrays for anything
 * unreadable, and writes that either replace a file whole or leave it untouched. The pixel limit
 * is process-wide, so tests that change it restore it through LimitGuard.
 */
#include "mylo/utils/tramble/values/image_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "mylo/testing/image_fixtures.hpp"
#include "mylo/testing/test_util.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo {
namespace {

using mylo::testing::TempDir;
using ::testing::HasSubstr;

// This reference encoding goes straight through OpenCV, independent of the code under test; a
// refused format fails the test and names the extension.
std::string encoded(const cv::Mat& m, const std::string& ext) {
  std::vector<uchar> buf;
  EXPECT_TRUE(cv::imencode(ext, m, buf)) << ext;
  return {buf.begin(), buf.end()};
}

// Random pixels make a swapped channel order or a lost plane show up in the comparisons.
cv::Mat picture(int type, int rows = 5, int cols = 7) {
  cv::Mat m(rows, cols, type);
  cv::randu(m, 0, type == CV_16UC1 ? 65535 : 255);
  return m;
}

// Restores the process-wide pixel limit.
struct LimitGuard {
  // The limit is captured at construction, so declare the guard before changing it.
  std::uint64_t old = image_pixel_limit();
  ~LimitGuard() { set_image_pixel_limit(old); }
};

TEST(AnnouncedImageSize, ReadsEveryHeaderOpenCVWrites) {
  const cv::Mat m = picture(CV_8UC3, 5, 7);
  // Nine extensions are covered; .pgm needs grey input and .pfm float input, converted below.
  for (const char* ext : {".png", ".jpg", ".bmp", ".tiff", ".webp", ".ppm", ".pgm", ".ras", ".pfm"}) {
    SCOPED_TRACE(ext);
    cv::Mat in = m;
    if (std::string(ext) == ".pgm") cv::cvtColor(m, in, cv::COLOR_BGR2GRAY);
    if (std::string(ext) == ".pfm") m.convertTo(in, CV_32FC3);
    const std::optional<ImageSize> size = announced_image_size(encoded(in, ext));
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 7u);
    EXPECT_EQ(size->height, 5u);
    // Every cut of the header gives a size or nothing, never a fault.
    const std::string bytes = encoded(in, ext);
    // Each prefix of the first 64 bytes, from empty upward, exercises the parsers' bounds checks;
    // the result is discarded, and only the absence of a crash counts.
    for (std::size_t n = 0; n < std::min<std::size_t>(bytes.size(), 64); ++n)
      (void)announced_image_size(std::string_view(bytes).substr(0, n));
  }
  EXPECT_FALSE(announced_image_size("not an image"));
  EXPECT_FALSE(announced_image_size(""));
}

TEST(ImageFile, RefusesPicturesAboveThePixelLimitBeforeDecoding) {
  LimitGuard guard;
  TempDir tmp;
  const std::string bomb = tmp / "bomb.png";
  // A tiny PNG whose header announces 60000 x 60000, that is 3.6 billion pixels, far above the
  // default limit.
  write_file_bytes(bomb, mylo::testing::png_announcing(60000, 60000));
  EXPECT_LT(read_file_bytes(bomb).size(), 400u);
  try {
    (void)read_image_file_on_demand(bomb, cv::IMREAD_COLOR);
    ADD_FAILURE() << "no error";
  } catch (const ValueError& e) {
    EXPECT_THAT(e.what(), HasSubstr("60000 x 60000"));
    EXPECT_THAT(e.what(), HasSubstr(bomb));
  }
  // The limit is the caller's: lowered, an 8 x 8 file is refused, and with
  // no limit of ours the bomb is left to OpenCV, which refuses it too.
  const std::string small = tmp / "small.png";
  write_file_bytes(small, encoded(picture(CV_8UC3, 8, 8), ".png"));
  // 8 x 8 = 64 pixels, so a limit of 63 refuses the file and 64 accepts it, since only a count
  // above the limit is refused.
  set_image_pixel_limit(63);
  EXPECT_THROW((void)read_image_file_on_demand(small), ValueError);
  set_image_pixel_limit(64);
  EXPECT_EQ(read_image_file_on_demand(small).size(), cv::Size(8, 8));
  // A limit of 0 turns our check off; the bomb then reaches OpenCV, whose failure comes back as an
  // empty array.
  set_image_pixel_limit(0);
  EXPECT_TRUE(read_image_file_on_demand(bomb).empty());
}

TEST(ImageFile, ReadsLikeImreadInEitherChannelOrder) {
  TempDir tmp;
  struct Case {
    const char* what;
    cv::Mat m;
    const char* ext;
    int flags;
  };
  // The cases are colour, grey, 16-bit depth and four-channel PNGs plus a TIFF, each read with
  // flags that either keep or convert the channels.
  const Case cases[] = {
      {"colour png", picture(CV_8UC3), ".png", cv::IMREAD_COLOR},
      {"grey png as colour", picture(CV_8UC1), ".png", cv::IMREAD_COLOR},
      {"grey png", picture(CV_8UC1), ".png", cv::IMREAD_UNCHANGED},
      {"depth png", picture(CV_16UC1), ".png", cv::IMREAD_UNCHANGED},
      {"rgba png", picture(CV_8UC4), ".png", cv::IMREAD_UNCHANGED},
      {"colour tiff", picture(CV_8UC3), ".tiff", cv::IMREAD_COLOR},
      {"depth png as colour", picture(CV_16UC1), ".png", cv::IMREAD_COLOR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string p = tmp / (std::string("f") + c.ext);
    write_file_bytes(p, encoded(c.m, c.ext));
    // The expected array is whatever imread gives for the same flags.
    const cv::Mat want = cv::imread(p, c.flags);
    EXPECT_TRUE(mylo::testing::same_pixels(read_image_file_on_demand(p, c.flags), want));
    // The red-first expectation swaps only three- and four-channel arrays; grey ones stay equal.
    cv::Mat want_rgb = want.clone();
    if (want.channels() == 3) cv::cvtColor(want, want_rgb, cv::COLOR_BGR2RGB);
    if (want.channels() == 4) cv::cvtColor(want, want_rgb, cv::COLOR_BGRA2RGBA);
    EXPECT_TRUE(
        mylo::testing::same_pixels(read_image_file_on_demand(p, c.flags, ChannelOrder::rgb), want_rgb));
  }
}

// What is no readable image gives an empty array, as imread does; only the
// project's errors leave the reader.
TEST(ImageFile, NothingToReadGivesAnEmptyArray) {
  TempDir tmp;
  const std::string png = encoded(picture(CV_8UC3, 40, 40), ".png");
  write_file_bytes(tmp / "cut.png", png.substr(0, png.size() / 2));
  write_file_bytes(tmp / "text.png", "hello");
  write_file_bytes(tmp / "empty.png", "");
  // A FIFO with no writer must give an empty array without the read blocking.
  ASSERT_EQ(::mkfifo((tmp / "fifo.png").c_str(), 0600), 0);
  path_makedirs(tmp / "dir.png");
  // Each case is read under three flag and order combinations.
  for (const char* name : {"cut.png", "text.png", "empty.png", "fifo.png", "dir.png", "missing.png"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(read_image_file_on_demand(tmp / name, cv::IMREAD_COLOR).empty());
    EXPECT_TRUE(read_image_file_on_demand(tmp / name, cv::IMREAD_UNCHANGED).empty());
    EXPECT_TRUE(read_image_file_on_demand(tmp / name, cv::IMREAD_COLOR, ChannelOrder::rgb).empty());
  }
  // A JPEG named .png is read as the JPEG it is.
  write_file_bytes(tmp / "jpeg.png", encoded(picture(CV_8UC3, 9, 12), ".jpg"));
  EXPECT_EQ(read_image_file_on_demand(tmp / "jpeg.png").size(), cv::Size(12, 9));
  // A path with an embedded NUL is refused as ValueError rather than read as "a".
  EXPECT_THROW((void)read_image_file_on_demand(std::string("a\0b.png", 7)), ValueError);
}

TEST(ImageFile, WritesWholeOrNotAtAll) {
  TempDir tmp;
  const cv::Mat m = picture(CV_16UC1, 6, 9);
  write_image_file_on_demand(tmp / "d.png", m);
  EXPECT_TRUE(mylo::testing::same_pixels(read_image_file_on_demand(tmp / "d.png", cv::IMREAD_UNCHANGED), m));
  // A format that cannot take the array, or no format at all: the earlier
  // file stays as it was.
  const std::string before = read_file_bytes(tmp / "d.png");
  // A five-channel double array suits no format, and an unknown extension has no encoder. Both
  // throw before write_file_bytes, so d.png keeps its bytes and d.nothing is never created.
  EXPECT_THROW(write_image_file_on_demand(tmp / "d.png", cv::Mat(2, 2, CV_64FC(5))), OSError);
  EXPECT_THROW(write_image_file_on_demand(tmp / "d.nothing", m), OSError);
  EXPECT_EQ(read_file_bytes(tmp / "d.png"), before);
  EXPECT_FALSE(path_exists(tmp / "d.nothing"));
}

TEST(ImageFile, WritesPicturesGivenInEitherChannelOrder) {
  TempDir tmp;
  struct Case {
    const char* name;
    int type;
  };
  // Tramble's PNG writer (grey, colour), OpenCV's (four channels, BMP).
  for (const Case c :
       {Case{"g.png", CV_8UC1}, Case{"c.png", CV_8UC3}, Case{"a.png", CV_8UC4}, Case{"c.bmp", CV_8UC3}}) {
    SCOPED_TRACE(c.name);
    // before is a deep copy, used to prove that the write did not swap the caller's pixels in
    // place.
    const cv::Mat rgb = picture(c.type, 6, 9), before = rgb.clone();
    write_image_file_on_demand(tmp / c.name, rgb, ChannelOrder::rgb);
    EXPECT_TRUE(mylo::testing::same_pixels(rgb, before)) << "the picture given is left as it was";
    cv::Mat want = rgb.clone();
    if (c.type == CV_8UC3) cv::cvtColor(rgb, want, cv::COLOR_RGB2BGR);
    if (c.type == CV_8UC4) cv::cvtColor(rgb, want, cv::COLOR_RGBA2BGRA);
    EXPECT_TRUE(mylo::testing::same_pixels(cv::imread(tmp / c.name, cv::IMREAD_UNCHANGED), want));
    // Encoding red-first input must give the same bytes as encoding its blue-first equivalent.
    EXPECT_EQ(encode_image_on_demand(rgb, c.name, ChannelOrder::rgb), encode_image_on_demand(want, c.name));
  }
}

}  // namespace
}  // namespace mylo
