#include <gtest/gtest.h>

#include <climits>

#include "mylo/testing/test_util.hpp"
#include "mylo/utils/polket/data_utils.hpp"

namespace mylo::polket {
namespace {

// A 0/255 8-bit mask of rows x cols with the rectangle `fg` set.
cv::Mat mask_with(int rows, int cols, cv::Rect fg) {
  cv::Mat m = cv::Mat::zeros(rows, cols, CV_8U);
  m(fg).setTo(255);
  return m;
}

using mylo::testing::same_pixels;

TEST(BinaryMasks, ZeroPxReturnsTheThresholdedImage) {
  cv::Mat im = (cv::Mat_<std::uint8_t>(1, 4) << 0, 127, 128, 255);
  const cv::Mat expect = (cv::Mat_<std::uint8_t>(1, 4) << 0, 0, 255, 255);
  EXPECT_TRUE(same_pixels(DataUtils().thicken_binary(im, 0), expect));
  EXPECT_TRUE(same_pixels(DataUtils().shrink_binary(im, 0), expect));
  EXPECT_EQ(im.at<std::uint8_t>(0, 2), 128);  // input untouched
}

TEST(BinaryMasks, ThresholdsInTheInputsOwnUnits) {
  // A 0/1 mask has no foreground; 16-bit and float inputs compare with 127
  // as they are; the result is always 8-bit.
  EXPECT_EQ(cv::countNonZero(DataUtils().thicken_binary(cv::Mat::ones(6, 6, CV_8U), 0)), 0);
  const cv::Mat u16 = (cv::Mat_<std::uint16_t>(1, 3) << 127, 128, 1000);
  EXPECT_TRUE(same_pixels(DataUtils().thicken_binary(u16, 0), (cv::Mat_<std::uint8_t>(1, 3) << 0, 255, 255)));
  const cv::Mat f32 = (cv::Mat_<float>(1, 3) << 127.f, 127.5f, -300.f);
  EXPECT_TRUE(same_pixels(DataUtils().shrink_binary(f32, 0), (cv::Mat_<std::uint8_t>(1, 3) << 0, 255, 0)));
}

TEST(BinaryMasks, ThreeChannelsWorkChannelByChannel) {
  cv::Mat im(10, 10, CV_8UC3, cv::Scalar(0, 0, 0));
  im.at<cv::Vec3b>(5, 5) = cv::Vec3b(200, 0, 0);
  im.at<cv::Vec3b>(2, 2) = cv::Vec3b(0, 0, 255);
  const cv::Mat out = DataUtils().thicken_binary(im, 1);
  ASSERT_EQ(out.type(), CV_8UC3);
  std::vector<cv::Mat> ch;
  cv::split(out, ch);
  EXPECT_TRUE(same_pixels(ch[0], mask_with(10, 10, {5, 5, 2, 2})));
  EXPECT_EQ(cv::countNonZero(ch[1]), 0);
  EXPECT_TRUE(same_pixels(ch[2], mask_with(10, 10, {2, 2, 2, 2})));
}

TEST(BinaryMasks, FullAndEmptyImagesStayAsTheyAre) {
  const cv::Mat full(8, 9, CV_8U, cv::Scalar(255));
  const cv::Mat empty = cv::Mat::zeros(8, 9, CV_8U);
  for (int px : {1, 2, 5, 30}) {
    EXPECT_TRUE(same_pixels(DataUtils().shrink_binary(full, px), full)) << px;
    EXPECT_TRUE(same_pixels(DataUtils().thicken_binary(empty, px), empty)) << px;
  }
}

TEST(BinaryMasks, GrowthAndShrinkageBySide) {
  struct Case {
    cv::Rect fg;
    int px;
    cv::Rect thick;  // empty: all zero
    cv::Rect thin;
  };
  const Case cases[] = {
      // One pixel, px 1: one pixel more to the right and bottom only.
      {{5, 5, 1, 1}, 1, {5, 5, 2, 2}, {}},
      // px 2: one pixel on every side.
      {{5, 5, 1, 1}, 2, {4, 4, 3, 3}, {}},
      // Columns 10..19, px 3: two more on the right, one on the left;
      // shrinking removes two on the left and one on the right.
      {{10, 10, 10, 10}, 3, {9, 9, 13, 13}, {12, 12, 7, 7}},
  };
  for (const Case& c : cases) {
    const cv::Mat im = mask_with(32, 32, c.fg);
    EXPECT_TRUE(same_pixels(DataUtils().thicken_binary(im, c.px), mask_with(32, 32, c.thick)))
        << "thicken px " << c.px;
    EXPECT_TRUE(same_pixels(DataUtils().shrink_binary(im, c.px), mask_with(32, 32, c.thin)))
        << "shrink px " << c.px;
  }
}

TEST(BinaryMasks, DefaultPxIsOne) {
  const cv::Mat im = mask_with(12, 12, {5, 5, 3, 3});
  EXPECT_TRUE(same_pixels(DataUtils().thicken_binary(im), DataUtils().thicken_binary(im, 1)));
  EXPECT_TRUE(same_pixels(DataUtils().shrink_binary(im), DataUtils().shrink_binary(im, 1)));
}

TEST(BinaryMasks, ElementsWiderThanTheImage) {
  // Any element that reaches across the whole image gives the same result.
  const cv::Mat dot = mask_with(7, 11, {0, 6, 1, 1});
  cv::Mat holed(7, 11, CV_8U, cv::Scalar(255));
  holed.at<std::uint8_t>(6, 10) = 0;
  for (int px : {24, 25, 1000, INT_MAX - 1, INT_MAX}) {
    EXPECT_EQ(cv::countNonZero(DataUtils().thicken_binary(dot, px)), 77) << px;
    EXPECT_EQ(cv::countNonZero(DataUtils().shrink_binary(holed, px)), 0) << px;
  }
}

TEST(BinaryMasks, NegativePxIsRefused) {
  const cv::Mat im = mask_with(4, 4, {1, 1, 2, 2});
  EXPECT_THROW(DataUtils().thicken_binary(im, -1), ValueError);
  EXPECT_THROW(DataUtils().shrink_binary(im, -3), ValueError);
}

}  // namespace
}  // namespace mylo::polket
