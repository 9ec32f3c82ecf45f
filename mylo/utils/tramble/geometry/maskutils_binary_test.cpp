/*
 * Tests mask2boundlocs on squares, half-planes, two-valued masks and degenerate inputs, counting
 * the listed band and checking its order and edges. Tests sparse_mask on built grids under strides
 * and margins, on given grids, with strides below 2 and with bad arguments.
 */
#include <gtest/gtest.h>

#include "mylo/utils/tramble/geometry/maskutils.hpp"

namespace mylo::tramble {
namespace {

using V = std::vector<std::int64_t>;

TEST(Mask2boundlocs, RingOfASquare) {
  MaskUtils mu;
  cv::Mat m = cv::Mat::zeros(30, 30, CV_8U);
  m(cv::Rect(5, 5, 10, 10)).setTo(1);
  auto r = mu.mask2boundlocs(m);
  // With r = 2 the 5x5 erosion keeps rows and columns 7..12 of the square at 5..14, so the band
  // holds 100 - 36 = 64 pixels, listed from the top row left to right.
  ASSERT_EQ(r.rows.size(), 64u);
  ASSERT_EQ(r.cols.size(), 64u);
  EXPECT_EQ(V(r.rows.begin(), r.rows.begin() + 11), (V{5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6}));
  EXPECT_EQ(V(r.cols.begin(), r.cols.begin() + 11), (V{5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 5}));
  for (std::size_t k = 0; k < r.rows.size(); ++k) {
    const bool inner = r.rows[k] >= 7 && r.rows[k] <= 12 && r.cols[k] >= 7 && r.cols[k] <= 12;
    EXPECT_FALSE(inner);
  }
  // r = 1: the one-pixel ring of 100 - 64 = 36.
  EXPECT_EQ(mu.mask2boundlocs(m, 1).rows.size(), 36u);
}

TEST(Mask2boundlocs, NothingToList) {
  MaskUtils mu;
  cv::Mat m = cv::Mat::zeros(10, 10, CV_8U);
  m(cv::Rect(2, 2, 5, 5)).setTo(1);
  // r = 0 erodes by a 1x1 square, which leaves the mask as it is. An all-ones mask stays whole
  // because beyond the edge counts as set.
  EXPECT_TRUE(mu.mask2boundlocs(m, 0).rows.empty());
  EXPECT_TRUE(mu.mask2boundlocs(cv::Mat::ones(10, 10, CV_8U)).rows.empty());
  EXPECT_TRUE(mu.mask2boundlocs(cv::Mat::zeros(10, 10, CV_8U)).rows.empty());
  EXPECT_TRUE(mu.mask2boundlocs(cv::Mat()).rows.empty());
}

TEST(Mask2boundlocs, EdgesAndValues) {
  MaskUtils mu;
  // Left half set: only columns 8 and 9 lie within 2 of an unset pixel;
  // column 0 has unset neighbours only beyond the edge.
  cv::Mat m = cv::Mat::zeros(6, 20, CV_8U);
  m.colRange(0, 10).setTo(1);
  auto r = mu.mask2boundlocs(m);
  // Six rows times columns 8 and 9; column 7 reaches only columns 5..9, which are all set.
  EXPECT_EQ(r.rows.size(), 12u);
  for (auto c : r.cols) EXPECT_TRUE(c == 8 || c == 9);
  // Two non-zero values side by side: the larger one's border is listed.
  cv::Mat two(4, 10, CV_16U, cv::Scalar(1));
  two.colRange(5, 10).setTo(2);
  // Column 5's 2s erode to the 1s beside them. The 1s never drop, so nothing of column 4 is
  // listed.
  r = mu.mask2boundlocs(two, 1);
  ASSERT_EQ(r.rows.size(), 4u);
  for (auto c : r.cols) EXPECT_EQ(c, 5);
  // A huge r is the same as one that reaches across the mask.
  EXPECT_EQ(mu.mask2boundlocs(m, 1LL << 40).cols, mu.mask2boundlocs(m, 20).cols);
}

TEST(Mask2boundlocs, Rejects) {
  MaskUtils mu;
  EXPECT_THROW(mu.mask2boundlocs(cv::Mat::ones(5, 5, CV_8U), -1), ValueError);
  // CV_32S is not among the erosion types.
  EXPECT_THROW(mu.mask2boundlocs(cv::Mat::ones(5, 5, CV_32S)), ValueError);
  EXPECT_THROW(mu.mask2boundlocs(cv::Mat::ones(5, 5, CV_8UC3)), ValueError);
}

// Rows and columns of the set pixels of a 0/1 result.
std::vector<std::pair<int, int>> set_pixels(const cv::Mat& m) {
  std::vector<std::pair<int, int>> out;
  for (int r = 0; r < m.rows; ++r)
    for (int c = 0; c < m.cols; ++c)
      if (m.at<std::uint8_t>(r, c)) out.emplace_back(r, c);
  return out;
}

TEST(SparseMask, Grids) {
  MaskUtils mu;
  cv::Mat ones = cv::Mat::ones(5, 5, CV_8U);
  using P = std::vector<std::pair<int, int>>;
  struct Case {
    std::int64_t stride;
    std::array<std::int64_t, 2> margins;
    P want;
  };
  // On 5x5 ones, margins (1, 0) start columns at 1 and stop them before 4, and margins (3, 0)
  // leave no column since 3 is not below 5 - 3. Stride 2^62 is capped to 6.
  for (const auto& c : {
           Case{2, {0, 0}, {{0, 0}, {0, 2}, {0, 4}, {2, 0}, {2, 2}, {2, 4}, {4, 0}, {4, 2}, {4, 4}}},
           Case{2, {1, 0}, {{0, 1}, {0, 3}, {2, 1}, {2, 3}, {4, 1}, {4, 3}}},
           Case{2, {0, 1}, {{1, 0}, {1, 2}, {1, 4}, {3, 0}, {3, 2}, {3, 4}}},
           Case{3, {0, 0}, {{0, 0}, {0, 3}, {3, 0}, {3, 3}}},
           Case{2, {3, 0}, {}},
           Case{1LL << 62, {0, 0}, {{0, 0}}},
       }) {
    cv::Mat out = mu.sparse_mask(ones, std::nullopt, c.stride, c.margins);
    ASSERT_EQ(out.type(), CV_8UC1);
    EXPECT_EQ(set_pixels(out), c.want) << c.stride << " " << c.margins[0] << "," << c.margins[1];
  }
  // Any non-zero value counts; the result is 0/1.
  cv::Mat vals(2, 3, CV_16U, cv::Scalar(0));
  vals.at<std::uint16_t>(0, 2) = 700;
  vals.at<std::uint16_t>(1, 0) = 5;
  // Default stride 2 on a 2x3 mask takes row 0, columns 0 and 2: the 700 lies on the grid, the 5
  // in row 1 does not.
  cv::Mat out = mu.sparse_mask(vals);
  EXPECT_EQ(out.at<std::uint8_t>(0, 2), 1);
  EXPECT_EQ(cv::countNonZero(out), 1);
}

TEST(SparseMask, GivenGridAndSmallStrides) {
  MaskUtils mu;
  cv::Mat ones = cv::Mat::ones(5, 5, CV_8U);
  cv::Mat grid = cv::Mat::zeros(5, 5, CV_32F);
  grid.at<float>(1, 1) = 0.5f;
  grid.at<float>(4, 3) = 2;
  // A given grid replaces the stride pattern: its non-zero floats 0.5 and 2 pick the pixels, and
  // stride 3 matters only for being at least 2.
  cv::Mat out = mu.sparse_mask(ones, grid, 3);
  EXPECT_EQ(set_pixels(out), (std::vector<std::pair<int, int>>{{1, 1}, {4, 3}}));
  for (std::int64_t s : {1, 0, -3}) {
    EXPECT_EQ(mu.sparse_mask(ones, std::nullopt, s).data, ones.data);
    EXPECT_EQ(mu.sparse_mask(ones, grid, s).data, ones.data);
  }
  EXPECT_TRUE(mu.sparse_mask(cv::Mat()).empty());
  EXPECT_THROW(mu.sparse_mask(ones, cv::Mat::ones(4, 5, CV_8U)), ValueError);
  EXPECT_THROW(mu.sparse_mask(ones, std::nullopt, 2, {-1, 0}), ValueError);
  EXPECT_THROW(mu.sparse_mask(cv::Mat::ones(3, 3, CV_8UC3)), ValueError);
}

}  // namespace
}  // namespace mylo::tramble
