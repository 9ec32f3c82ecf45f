/*
 * Exercises rotate_array on ramp images whose values are known. A quarter turn with growth is
 * compared pixel for pixel with OpenCV's exact rotation. The tests also check the fill of
 * uncovered pixels, zero and full turns that must give the input back for several element types,
 * and the refusal of a bad order or angle.
 */
#include "mylo/utils/tramble/arrays/rotate.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo {
namespace {

// Each pixel gets (r * cols + c) % 200 + 1 on every channel: values stay in 1..200, fit every
// tested type, and none equals the default fill of 0.
cv::Mat ramp(int rows, int cols, int type) {
  cv::Mat m(rows, cols, type);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      cv::Mat px = m.row(r).col(c);
      px.setTo(cv::Scalar::all((r * cols + c) % 200 + 1));
    }
  return m;
}

// For 25 rows by 50 columns at 90 degrees the grown output is 50 by 25. Every output pixel maps
// back onto an input pixel centre, so all three orders must match exactly.
TEST(RotateArray, QuarterTurnCounterClockwiseWithGrowth) {
  cv::Mat src = ramp(25, 50, CV_8UC1);
  for (int order : {0, 1, 3}) {
    cv::Mat out = rotate_array(src, 90, true, order);
    ASSERT_EQ(out.rows, 50);
    ASSERT_EQ(out.cols, 25);
    // Counter-clockwise: the top row of the input becomes the left column,
    // read from bottom to top.
    cv::Mat expect;
    cv::rotate(src, expect, cv::ROTATE_90_COUNTERCLOCKWISE);
    EXPECT_EQ(cv::norm(out, expect, cv::NORM_INF), 0) << "order " << order;
  }
}

TEST(RotateArray, KeepsShapeAndFillsUncoveredPixels) {
  // A uniform image keeps its colour wherever it is covered, whatever the interpolation. The fill
  // of 255 differs from every channel.
  cv::Mat src(480, 640, CV_8UC3, cv::Scalar(10, 20, 30));
  cv::Mat out = rotate_array(src, 90, false, 3, 255);
  ASSERT_EQ(out.size(), src.size());
  ASSERT_EQ(out.type(), src.type());
  // The turned picture covers columns 80..559; the bands beside it take the fill.
  EXPECT_EQ(out.at<cv::Vec3b>(240, 0), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(out.at<cv::Vec3b>(240, 79), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(out.at<cv::Vec3b>(240, 80), cv::Vec3b(10, 20, 30));
  EXPECT_EQ(out.at<cv::Vec3b>(240, 559), cv::Vec3b(10, 20, 30));
  EXPECT_EQ(out.at<cv::Vec3b>(240, 560), cv::Vec3b(255, 255, 255));
}

// CV_32S goes through doubles inside rotate_array and must still come back as CV_32S with the same
// values.
TEST(RotateArray, ZeroAndFullTurnKeepValues) {
  for (int type : {CV_8UC1, CV_16UC1, CV_32SC1, CV_32FC3, CV_64FC1}) {
    cv::Mat src = ramp(7, 9, type);
    for (double a : {0.0, 360.0}) {
      cv::Mat out = rotate_array(src, a);
      ASSERT_EQ(out.type(), type);
      EXPECT_LT(cv::norm(out, src, cv::NORM_INF), 1e-6) << "type " << type << " angle " << a;
    }
  }
}

TEST(RotateArray, RejectsUnknownOrder) {
  // Order 2 lies between accepted orders but is still refused.
  EXPECT_THROW(rotate_array(cv::Mat::zeros(3, 3, CV_8U), 10, false, 2), ValueError);
}

TEST(RotateArray, RejectsNonFiniteAngle) {
  // The angle check runs before any size is computed, so NaN and the infinities are refused even
  // with reshape.
  for (double a : {std::nan(""), HUGE_VAL, -HUGE_VAL})
    EXPECT_THROW(rotate_array(cv::Mat::zeros(3, 3, CV_8U), a, true), ValueError) << a;
}

}  // namespace
}  // namespace mylo
