/*
 * Checks Mavren::find_minmax_loc against small hand-worked arrays, each expecting the (row,
 * column) of the minimum and the maximum. Ties go to the first position in row-major order.
 * Refused inputs must throw ValueError, and a subclass's override must be reached through a
 * base-class reference.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "mylo/utils/tramble/arrays/mavren.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::tramble {
namespace {

using Loc = std::pair<std::int64_t, std::int64_t>;

TEST(FindMinmaxLoc, FirstExtremeInRowMajorOrder) {
  struct Case {
    const char* name;
    cv::Mat im;
    Loc min, max;
  };
  // In "ties across rows" the 9s sit at (0, 1) and (1, 0), and the maximum is (0, 1), because an
  // equal value met later never replaces the best one.
  const Case cases[] = {
      {"zeros in the second row", (cv::Mat_<int>(2, 3) << 5, 1, 1, 1, 0, 0), {1, 1}, {0, 0}},
      {"ties across rows", (cv::Mat_<double>(2, 2) << 2, 9, 9, 2), {0, 0}, {0, 1}},
      {"all equal", cv::Mat(3, 4, CV_16U, cv::Scalar(7)), {0, 0}, {0, 0}},
      {"one row", (cv::Mat_<float>(1, 5) << 3, -1, 8, -1, 8), {0, 1}, {0, 2}},
      {"row, then column", (cv::Mat_<std::int8_t>(2, 3) << 0, -5, 1, 2, 3, 4), {0, 1}, {1, 2}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Mavren().find_minmax_loc(c.im), c.min) << c.name;
    EXPECT_EQ(Mavren().find_minmax_loc(c.im, false), c.max) << c.name;
  }
}

TEST(FindMinmaxLoc, RefusedArrays) {
  const Mavren m;
  EXPECT_THROW(m.find_minmax_loc(cv::Mat()), ValueError);
  // A 0 x 4 array counts as empty, a three-channel array is refused as not two-dimensional, and
  // NaN is refused for both extremes.
  EXPECT_THROW(m.find_minmax_loc(cv::Mat(0, 4, CV_8U)), ValueError);
  EXPECT_THROW(m.find_minmax_loc(cv::Mat(2, 2, CV_8UC3, cv::Scalar(1))), ValueError);
  const cv::Mat with_nan = (cv::Mat_<double>(2, 2) << 1, 0, std::nan(""), 3);
  EXPECT_THROW(m.find_minmax_loc(with_nan), ValueError);
  EXPECT_THROW(m.find_minmax_loc(with_nan, false), ValueError);
}

// A search of array parts reaches a subclass's own search through the base class.
TEST(FindMinmaxLoc, CanBeOverridden) {
  struct LastCorner : Mavren {
    Loc find_minmax_loc(const cv::Mat& im, bool) const override { return {im.rows - 1, im.cols - 1}; }
  };
  const LastCorner own;
  const Mavren& base = own;
  EXPECT_EQ(base.find_minmax_loc(cv::Mat(3, 4, CV_8U, cv::Scalar(0))), (Loc{2, 3}));
}

}  // namespace
}  // namespace mylo::tramble
