#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "mylo/utils/tramble/arrays/mavren.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::tramble {
namespace {

TEST(FixResizeScale, LargestSizeInsideTheBox) {
  Mavren m;
  struct Case {
    cv::Size in, box, want;
  };
  for (const auto& c : {
           Case{{640, 480}, {1000, 600}, {800, 600}},
           Case{{1280, 720}, {1000, 600}, {1000, 562}},  // 562.5 truncated
           Case{{640, 480}, {800, 600}, {800, 600}},     // equal ratios
           Case{{1280, 720}, {1080, 720}, {1080, 607}},
           Case{{0, 480}, {800, 600}, {0, 600}},
       }) {
    // Streaming the sizes names the failing case.
    EXPECT_EQ(m.fix_resize_scale(c.in, c.box), c.want) << c.in << " in " << c.box;
  }
  // A zero height in either size, or a zero width in the box, makes a ratio divide by zero.
  EXPECT_THROW(m.fix_resize_scale({640, 0}, {800, 600}), ZeroDivisionError);
  EXPECT_THROW(m.fix_resize_scale({640, 480}, {800, 0}), ZeroDivisionError);
  EXPECT_THROW(m.fix_resize_scale({0, 480}, {0, 600}), ZeroDivisionError);
}

// A w x h three-channel picture of value 100, so that borders (0) and
// picture (100) can be told apart after cubic interpolation.
cv::Mat flat(int w, int h) { return cv::Mat(h, w, CV_8UC3, cv::Scalar::all(100)); }

// Columns (or rows) at the start and the end that are border in every channel.
std::pair<int, int> border_cols(const cv::Mat& m) {
  cv::Mat g;
  // Only channel 0 is read, which is enough for the three-channel flat images and the
  // single-channel gradients.
  cv::extractChannel(m, g, 0);
  int left = 0, right = 0;
  while (left < g.cols && cv::countNonZero(g.col(left)) == 0) ++left;
  while (right < g.cols && cv::countNonZero(g.col(g.cols - 1 - right)) == 0) ++right;
  return {left, right};
}
// Transposing turns rows into columns, so the column counter serves for both.
std::pair<int, int> border_rows(const cv::Mat& m) { return border_cols(m.t()); }

TEST(Resize, LetterboxAndCoverOfAWideBox) {
  Mavren m;
  const cv::Mat im = flat(640, 480);
  // The box is wider than 4:3, so the 480x360 picture is centred between 80-pixel borders.
  cv::Mat pad = m.resize(im, {640, 360}, true, true);
  ASSERT_EQ(pad.size(), cv::Size(640, 360));
  ASSERT_EQ(pad.type(), CV_8UC3);
  EXPECT_EQ(border_cols(pad), std::make_pair(80, 80));
  EXPECT_EQ(border_rows(pad), std::make_pair(0, 0));

  // Cover: scaled to 640 x 480, rows 60 .. 419 kept.
  cv::Mat rows(480, 640, CV_32F);
  for (int r = 0; r < 480; ++r) rows.row(r).setTo(r);
  // With the default flags, this call takes the cover path.
  cv::Mat cover = m.resize(rows, {640, 360});
  ASSERT_EQ(cover.size(), cv::Size(640, 360));
  // Row values survive interpolation here, so the first kept row reads 60.
  EXPECT_FLOAT_EQ(cover.at<float>(0, 0), 60);
  EXPECT_FLOAT_EQ(cover.at<float>(359, 5), 419);
}

TEST(Resize, LetterboxAndCoverOfATallBox) {
  Mavren m;
  cv::Mat pad = m.resize(flat(640, 480), {360, 640}, true, true);
  ASSERT_EQ(pad.size(), cv::Size(360, 640));
  // Box ratio 0.5625 is below 1.333, so h1 = 360 / 1.333 = 270 and top = bottom = (640 - 270) / 2
  // = 185.
  EXPECT_EQ(border_rows(pad), std::make_pair(185, 185));

  // Cover: scaled to 853 x 640, columns 246 .. 605 kept.
  cv::Mat cols(480, 640, CV_64F);
  // Cover: w1 = 1.333 * 640 = 853 truncated, left = floor(493 / 2) = 246, keeping columns 246 to
  // 605.
  for (int c = 0; c < 640; ++c) cols.col(c).setTo(c);
  cv::Mat cover = m.resize(cols, {360, 640});
  ASSERT_EQ(cover.size(), cv::Size(360, 640));
  cv::Mat whole;
  cv::resize(cols, whole, {853, 640}, 0, 0, cv::INTER_CUBIC);
  // Exact equality shows the crop is taken from a single cubic resize at 853x640.
  EXPECT_EQ(cv::norm(cover, whole.colRange(246, 606), cv::NORM_INF), 0);
}

TEST(Resize, OddPixelsGoRightAndBottom) {
  Mavren m;
  // 100x100 into 51x50: w1 = 50 and left = floor(1 / 2) = 0, so the single spare column lands on
  // the right.
  cv::Mat pad = m.resize(flat(100, 100), {51, 50}, true, true);
  ASSERT_EQ(pad.size(), cv::Size(51, 50));
  EXPECT_EQ(border_cols(pad), std::make_pair(0, 1));

  cv::Mat rows(100, 100, CV_32F);
  for (int r = 0; r < 100; ++r) rows.row(r).setTo(r);
  // Cover scales to 51x51 and takes top = 0, so the last row is dropped.
  cv::Mat cover = m.resize(rows, {51, 50});
  ASSERT_EQ(cover.size(), cv::Size(51, 50));
  cv::Mat whole;
  cv::resize(rows, whole, {51, 51}, 0, 0, cv::INTER_CUBIC);
  EXPECT_EQ(cv::norm(cover, whole.rowRange(0, 50), cv::NORM_INF), 0);  // bottom row cut
}

TEST(Resize, RatioToleranceAndPlainStretch) {
  Mavren m;
  const cv::Mat im = flat(1000, 1000);
  for (bool pad : {false, true}) {
    // 1000 / 1001 differs from 1 by less than the 0.001 tolerance, so both pad settings stretch.
    cv::Mat s = m.resize(im, {1000, 1001}, true, pad);  // difference 0.000999: stretched
    ASSERT_EQ(s.size(), cv::Size(1000, 1001));
    EXPECT_EQ(border_rows(s), std::make_pair(0, 0));
  }
  // 1000 / 999 exceeds the tolerance: w1 = 999, leaving one border column on the right.
  cv::Mat boxed = m.resize(im, {1000, 999}, true, true);  // difference 0.001001
  EXPECT_EQ(border_cols(boxed), std::make_pair(0, 1));
  cv::Mat stretched = m.resize(flat(640, 480), {100, 300}, false, true);
  ASSERT_EQ(stretched.size(), cv::Size(100, 300));
  EXPECT_EQ(border_rows(stretched), std::make_pair(0, 0));
}

TEST(Resize, PadValues) {
  Mavren m;
  // A bare 255 converts to a Scalar with only the first channel set, so the other channels pad
  // with 0.
  cv::Mat one = m.resize(flat(100, 50), {100, 100}, true, true, 255);
  EXPECT_EQ(one.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 0, 0));
  cv::Mat all = m.resize(flat(100, 50), {100, 100}, true, true, cv::Scalar(255, 255, 255));
  EXPECT_EQ(all.at<cv::Vec3b>(99, 99), cv::Vec3b(255, 255, 255));
  // The border keeps the single-channel 16-bit type and pads with 9.
  cv::Mat grey = m.resize(cv::Mat(50, 100, CV_16U, cv::Scalar(7)), {100, 100}, true, true, 9);
  EXPECT_EQ(grey.type(), CV_16UC1);
  EXPECT_EQ(grey.at<std::uint16_t>(0, 0), 9);
}

TEST(Resize, Failures) {
  Mavren m;
  // An empty image gives a 0 / 0 ratio.
  EXPECT_THROW(m.resize(cv::Mat(0, 0, CV_8U), {10, 10}), ZeroDivisionError);
  EXPECT_THROW(m.resize(flat(10, 10), {10, 0}), ZeroDivisionError);
  EXPECT_THROW(m.resize(flat(1000, 1), {10, 10}, true, true), ValueError);  // a side drops to 0
  // The stretch path returns before any ratio is divided, so a zero width fails in the resize
  // itself, not as ZeroDivisionError.
  EXPECT_THROW(m.resize(flat(10, 10), {0, 5}, false), ValueError);
}

}  // namespace
}  // namespace mylo::tramble
