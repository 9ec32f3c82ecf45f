/*
 * Checks Mavren's four analyses against hand-worked results: grid partitions of point sets, value
 * sparsing, per-cell extremes of images and the reduction of connected values. Most tests are
 * tables or planted images whose expected inds and lens, representatives, locations or groups
 * follow from the cell sizes and band rules traced in the comments. Helpers build index ranges and
 * blocks of points and pull one alternative out of a ConnectedValues result. Each group also
 * covers refused arguments and edge cases: fewer than ten points, empty bands or cells, NaN, huge
 * counts and the 64-bit extremes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <type_traits>

#include "mylo/utils/tramble/arrays/mavren.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::tramble {
namespace {

using Vec = std::vector<std::int64_t>;
using Pts = std::vector<cv::Point_<std::int64_t>>;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// 0 .. n - 1: the indices of a single group, and of any full partition once sorted.
Vec iota_vec(std::int64_t n) {
  Vec v(static_cast<std::size_t>(n));
  std::iota(v.begin(), v.end(), std::int64_t{0});
  return v;
}

// Every (x, y) of a block, listed row by row.
Pts block(std::int64_t width, std::int64_t height) {
  Pts p;
  for (std::int64_t y = 0; y < height; ++y)
    for (std::int64_t x = 0; x < width; ++x) p.emplace_back(x, y);
  return p;
}

// ---- grid cells of point sets ------------------------------------------------------

TEST(GridLocsPartition, CellsOfThePointSet) {
  // x 0..4 on rows 0 and 1: wp = ceil(5 / 2) = 3 splits each row into 3 and 2 points.
  Pts two_rows;
  for (std::int64_t j = 0; j < 10; ++j) two_rows.emplace_back(j % 5, j / 5);
  // The second row starts at x 4, so its cells are [4, 9) and [9, 10), giving running ends 15 and
  // 16.
  Pts shifted_band;
  for (std::int64_t x = 0; x <= 9; ++x) shifted_band.emplace_back(x, 0);
  for (std::int64_t x = 4; x <= 9; ++x) shifted_band.emplace_back(x, 5);
  // w 10 in 3 columns gives wp 4, so the middle cell [4, 8) is empty and its lens entry repeats 6.
  const Pts gap{{0, 0}, {1, 0}, {2, 0}, {9, 0}, {0, 1}, {1, 1}, {9, 1}, {8, 1}, {0, 2}, {9, 2}};
  struct Case {
    const char* name;
    Pts pts;
    std::array<std::int64_t, 2> partitions;
    bool onlyBound;
    Vec inds, lens;  // inds empty: every index once
  };
  // lens are running ends in inds: a 9 x 9 block in 3 x 3 cells adds 9 per cell, and the outline
  // omits the centre's entry. For the 9 x 5 block, h 5 and hp 2 give bands of 2, 2 and 1 rows;
  // under onlyBound the third keeps only its outer cells, as it is not band P0 - 1.
  const Case cases[] = {
      {"ten equal points", Pts(10, {3, 4}), {5, 5}, false, {}, {10}},
      {"two rows of five", two_rows, {2, 2}, false, {}, {3, 5, 8, 10}},
      {"9 x 9 block", block(9, 9), {3, 3}, false, {}, {9, 18, 27, 36, 45, 54, 63, 72, 81}},
      {"9 x 9 block, outline", block(9, 9), {3, 3}, true, {}, {9, 18, 27, 36, 45, 54, 63, 72}},
      {"bands starting at different x", shifted_band, {2, 2}, false, {}, {5, 10, 15, 16}},
      {"empty cell inside a band", gap, {1, 3}, false, {0, 1, 2, 4, 5, 8, 3, 6, 7, 9}, {6, 6, 10}},
      {"empty last band", block(9, 5), {4, 3}, false, {}, {6, 12, 18, 24, 30, 36, 39, 42, 45}},
      {"empty last band, outline", block(9, 5), {4, 3}, true, {}, {6, 12, 18, 24, 30, 33, 36}},
  };
  for (const auto& c : cases) {
    const auto [inds, lens] = Mavren().get_grid_locs_partition(c.pts, c.partitions, c.onlyBound);
    EXPECT_EQ(lens, c.lens) << c.name;
    // An exact order is checked where given; otherwise a full partition must hold each index once,
    // which outline cases do not.
    if (!c.inds.empty()) {
      EXPECT_EQ(inds, c.inds) << c.name;
    } else if (!c.onlyBound) {
      Vec each = inds;
      std::sort(each.begin(), each.end());
      EXPECT_EQ(each, iota_vec(c.lens.back())) << c.name;
    }
  }
}

TEST(GridLocsPartition, IndicesGroupedByCell) {
  const auto [inds, lens] = Mavren().get_grid_locs_partition(block(9, 9), {3, 3});
  // Cell 0 is x 0..2 of rows 0..2, cell 4 the centre.
  EXPECT_EQ(Vec(inds.begin(), inds.begin() + 9), (Vec{0, 1, 2, 9, 10, 11, 18, 19, 20}));
  // Point index is 9 y + x; the centre cell, fifth in order and inds[36 .. 45), holds x 3..5 of
  // rows 3..5.
  EXPECT_EQ(Vec(inds.begin() + 36, inds.begin() + 45), (Vec{30, 31, 32, 39, 40, 41, 48, 49, 50}));
  const auto [outline, outline_lens] = Mavren().get_grid_locs_partition(block(9, 9), {3, 3}, true);
  // The outline drops only the centre cell, so point 40 at (4, 4) is gone and 72 of 81 indices
  // remain.
  EXPECT_EQ(std::count(outline.begin(), outline.end(), 40), 0);
  EXPECT_EQ(outline.size(), 72u);
}

TEST(GridLocsPartition, FewerThanTenPointsFormOneGroup) {
  const Mavren m;
  const Pts nine{{5, 1}, {0, 0}, {9, 9}, {3, 3}, {1, 8}, {2, 2}, {7, 0}, {0, 7}, {4, 4}};
  for (bool onlyBound : {false, true}) {
    EXPECT_EQ(m.get_grid_locs_partition(nine, {3, 3}, onlyBound), (Mavren::GridPartition{iota_vec(9), {9}}));
    // Nothing about the arguments is examined.
    EXPECT_EQ(m.get_grid_locs_partition(nine, {0, -2}, onlyBound), (Mavren::GridPartition{iota_vec(9), {9}}));
  }
  // No points give lens {0}, one empty group, for a vector and an empty Mat alike.
  EXPECT_EQ(m.get_grid_locs_partition(Pts{}), (Mavren::GridPartition{{}, {0}}));
  EXPECT_EQ(m.get_grid_locs_partition(cv::Mat()), (Mavren::GridPartition{{}, {0}}));
  // A single coordinate per point passes here because the point count is tested first; ten such
  // rows are refused in RefusedArguments.
  EXPECT_EQ(m.get_grid_locs_partition(cv::Mat(9, 1, CV_32S, cv::Scalar(1))),
            (Mavren::GridPartition{iota_vec(9), {9}}));
}

TEST(GridLocsPartition, PointsAsArraysAndRealCoordinates) {
  const Mavren m;
  const Pts pts = block(9, 5);
  // The integer outline is the reference that every other representation of the same points must
  // reproduce.
  const auto want = m.get_grid_locs_partition(pts, {4, 3}, true);
  // N x 3 array: the third coordinate is ignored.
  cv::Mat rows(static_cast<int>(pts.size()), 3, CV_16U);
  std::vector<cv::Point2f> reals;
  for (int i = 0; i < rows.rows; ++i) {
    const auto p = pts[static_cast<std::size_t>(i)];
    rows.at<std::uint16_t>(i, 0) = static_cast<std::uint16_t>(p.x);
    rows.at<std::uint16_t>(i, 1) = static_cast<std::uint16_t>(p.y);
    rows.at<std::uint16_t>(i, 2) = static_cast<std::uint16_t>(100 - i);
    reals.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
  }
  EXPECT_EQ(m.get_grid_locs_partition(rows, {4, 3}, true), want);
  EXPECT_EQ(m.get_grid_locs_partition(reals, {4, 3}, true), want);
  EXPECT_EQ(m.get_grid_locs_partition(cv::Mat(reals), {4, 3}, true), want);  // N x 1, two channels

  // Real coordinates keep their fractions: with x 0, 0.5, ..., 4.5 the range
  // is [0, 5.5), wp = 2 for 3 cells, cells [0, 2), [2, 4), [4, 5.5).
  std::vector<cv::Point2d> halves;
  for (int j = 0; j < 10; ++j) halves.emplace_back(0.5 * j, 0.0);
  // The cells hold x 0..1.5, 2..3.5 and 4..4.5, i.e. 4, 4 and 2 points, so the running ends are 4,
  // 8 and 10.
  EXPECT_EQ(m.get_grid_locs_partition(halves, {1, 3}), (Mavren::GridPartition{iota_vec(10), {4, 8, 10}}));
}

TEST(GridLocsPartition, HugeCoordinatesAreExact) {
  Pts far;
  // y alternates kMin and kMax, so band 0 is [kMin, 0) and band 1 reaches kMax; the 10 x values
  // fit one column.
  for (std::int64_t j = 0; j < 10; ++j) far.emplace_back(kMax - 9 + j, j % 2 == 0 ? kMin : kMax);
  // Two bands of 2^63 rows: the even points in the first, the odd ones in the second.
  const auto [inds, lens] = Mavren().get_grid_locs_partition(far, {2, 1});
  EXPECT_EQ(inds, (Vec{0, 2, 4, 6, 8, 1, 3, 5, 7, 9}));
  EXPECT_EQ(lens, (Vec{5, 10}));
}

TEST(GridLocsPartition, RefusedArguments) {
  const Mavren m;
  const Pts pts = block(5, 2);
  // block(5, 2) has ten points, so the grid is built and the counts are examined.
  EXPECT_THROW(m.get_grid_locs_partition(pts, {0, 2}), ZeroDivisionError);
  EXPECT_THROW(m.get_grid_locs_partition(pts, {2, 0}), ZeroDivisionError);
  EXPECT_THROW(m.get_grid_locs_partition(pts, {-1, 2}), ValueError);
  // One value per point is refused once there are at least ten points.
  EXPECT_THROW(m.get_grid_locs_partition(cv::Mat(10, 1, CV_32S, cv::Scalar(1))), ValueError);
  std::vector<cv::Point2d> with_nan(10, {1.0, 2.0});
  with_nan[4].y = std::nan("");
  // One NaN coordinate refuses the whole set.
  EXPECT_THROW(m.get_grid_locs_partition(with_nan), ValueError);
}

// Huge counts neither hang nor allocate: bands past the points are not visited.
TEST(GridLocsPartition, HugeCountsStayCheap) {
  // h 2 gives hp 1; the third band would start at 2 = h, so the loop stops after two bands, each
  // split into x [0, 3) and [3, 5).
  const auto [inds, lens] = Mavren().get_grid_locs_partition(block(5, 2), {kMax, 2});
  EXPECT_EQ(lens, (Vec{3, 5, 8, 10}));
}

// ---- value sparsing ----------------------------------------------------------------

TEST(SparsingValues, Representatives) {
  struct Case {
    Vec values;
    std::int64_t dy;
    Vec want;
  };
  // {0, 1, 4, 5, 9, 10, 20}: last_band 1 takes 10 and 20, whose median 15 is absent, so 10; {-3,
  // -2, 30}: (-3 + -2) / 2 truncates to -2.
  const Case cases[] = {
      {{0, 1, 2, 3, 50, 52, 100}, 10, {1, 50, 100}},
      {{0, 1, 4, 5, 9, 10, 20}, 10, {4, 10}},
      {{-3, -2, 30}, 10, {-2, 30}},
      {{2, 2, 2, 3, 4, 30}, 10, {3, 30}},  // distinct values of a band
      {{100, 52, 0, 3, 50, 2, 1}, 10, {1, 50, 100}},
      {{0, 10}, 10, {0}},  // spread of dy: single case, median 5 absent
      {{10, 0}, 10, {10}},
      {{0, 11}, 10, {0, 11}},
      {{4, 4, 4, 9}, 10, {4}},  // duplicates counted
      {{8, 2}, 10, {8}},
      {{5}, 10, {5}},
      {{3, 3, 3}, 0, {3}},
      {{0, 5}, -1, {}},
      {{0, 20}, 10, {0, 20}},  // the last band includes the largest value
      {{kMin, kMax}, 10, {kMin, kMax}},
      {{kMax, kMax - 1}, 10, {kMax - 1}},  // exact median of huge values
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Mavren().sparsing_values(c.values, c.dy), c.want)
        << ::testing::PrintToString(c.values) << " dy " << c.dy;
  }
  // Leaving dy out gives the same result as dy 10 here.
  EXPECT_EQ(Mavren().sparsing_values({0, 1, 2, 3, 50, 52, 100}), (Vec{1, 50, 100}));
}

TEST(SparsingValues, Refused) {
  EXPECT_THROW(Mavren().sparsing_values({}), ValueError);
  // dy 0 is refused because the spread 1 exceeds it; with a spread of 0 it would pass.
  EXPECT_THROW(Mavren().sparsing_values({1, 2}, 0), ValueError);
}

// ---- extremes per grid cell --------------------------------------------------------

using Locs = std::pair<Vec, Vec>;

TEST(PartialMinmaxLocs, OneExtremePerCell) {
  // 480 x 640 with the default 5 x 5 grid: cells of 96 x 128. Cell k holds
  // its minimum k at (96 yp + yp + 1, 128 xp + 2 xp) and its maximum
  // 1000 + k at (96 yp + 95, 128 xp + 127 - xp).
  for (int depth : {CV_16U, CV_32F}) {
    // Background 500 lies between every planted minimum (0..24) and maximum (1000..1024), so each
    // cell has exactly one of each.
    cv::Mat im(480, 640, depth, cv::Scalar(500));
    Locs want_min, want_max;
    for (int yp = 0; yp < 5; ++yp)
      for (int xp = 0; xp < 5; ++xp) {
        const int k = 5 * yp + xp;
        const cv::Point lo(128 * xp + 2 * xp, 96 * yp + yp + 1), hi(128 * xp + 127 - xp, 96 * yp + 95);
        cv::Mat(1, 1, depth, cv::Scalar(k)).copyTo(im(cv::Rect(lo, cv::Size(1, 1))));
        cv::Mat(1, 1, depth, cv::Scalar(1000 + k)).copyTo(im(cv::Rect(hi, cv::Size(1, 1))));
        want_min.first.push_back(lo.y);
        want_min.second.push_back(lo.x);
        want_max.first.push_back(hi.y);
        want_max.second.push_back(hi.x);
      }
    // Called without options, the search returns the minima.
    EXPECT_EQ(Mavren().find_partial_minmax_locs(im), want_min);
    EXPECT_EQ(Mavren().find_partial_minmax_locs(im, {5, 5}, false), want_max);
  }
}

TEST(PartialMinmaxLocs, CellSizesAreCeilings) {
  // 481 rows in 5 bands: hp = 97, the last band holds rows 388 to 480.
  cv::Mat im(481, 640, CV_16U, cv::Scalar(9));
  // Row 388 opens the last band; its zeros make 388 the minimum row of every last-band cell, and
  // the 1 on row 480 does not compete.
  im.row(480).setTo(1);
  im.row(388).setTo(0);
  const auto [rows, cols] = Mavren().find_partial_minmax_locs(im);
  // The constant top band reports its first row, 0.
  EXPECT_EQ(Vec(rows.begin(), rows.begin() + 5), Vec(5, 0));
  EXPECT_EQ(Vec(rows.begin() + 20, rows.end()), Vec(5, 388));
  // Each last-band minimum lies at its cell's left edge, so the columns are the cell starts.
  EXPECT_EQ(Vec(cols.begin() + 20, cols.end()), (Vec{0, 128, 256, 384, 512}));
  const auto max_rows = Mavren().find_partial_minmax_locs(im, {5, 5}, false).first;
  // The maximum 9 first appears on row 389, just below the zeros.
  EXPECT_EQ(Vec(max_rows.begin() + 20, max_rows.end()), Vec(5, 389));

  // Constant 10 x 10 in 4 x 4 cells of 3, 3, 3 and 1: each reports its top-left.
  Locs corners;
  for (std::int64_t y : {0, 3, 6, 9})
    for (std::int64_t x : {0, 3, 6, 9}) {
      corners.first.push_back(y);
      corners.second.push_back(x);
    }
  const cv::Mat flat(10, 10, CV_8U, cv::Scalar(4));
  // The last band and column are one wide, so their corners sit at 9.
  EXPECT_EQ(Mavren().find_partial_minmax_locs(flat, {4, 4}), corners);
  EXPECT_EQ(Mavren().find_partial_minmax_locs(flat, {4, 4}, false), corners);
}

TEST(PartialMinmaxLocs, WholeImageAsOneCell) {
  cv::Mat im(6, 9, CV_64F, cv::Scalar(3.5));
  im.at<double>(2, 7) = -1;
  // A 1 x 1 grid reports whole-image coordinates directly.
  EXPECT_EQ(Mavren().find_partial_minmax_locs(im, {1, 1}), (Locs{{2}, {7}}));
  // Ties: the upper row, then the left column.
  im.at<double>(4, 0) = -1;
  im.at<double>(2, 3) = -1;
  EXPECT_EQ(Mavren().find_partial_minmax_locs(im, {1, 1}), (Locs{{2}, {3}}));
}

TEST(PartialMinmaxLocs, Refused) {
  const Mavren m;
  const cv::Mat im(10, 10, CV_8U, cv::Scalar(1));
  EXPECT_THROW(m.find_partial_minmax_locs(im, {6, 6}), ValueError);  // empty last band
  // 11 columns of width ceil(10 / 11) = 1 leave column 10 outside the image as an empty cell.
  EXPECT_THROW(m.find_partial_minmax_locs(im, {4, 11}), ValueError);
  EXPECT_THROW(m.find_partial_minmax_locs(im, {0, 2}), ZeroDivisionError);
  EXPECT_THROW(m.find_partial_minmax_locs(im, {2, 0}), ZeroDivisionError);
  EXPECT_THROW(m.find_partial_minmax_locs(im, {2, -1}), ValueError);
  // An empty Mat has no axes.
  EXPECT_THROW(m.find_partial_minmax_locs(cv::Mat()), ValueError);
  EXPECT_THROW(m.find_partial_minmax_locs(cv::Mat(0, 4, CV_8U)), ValueError);
  // Three channels are refused.
  EXPECT_THROW(m.find_partial_minmax_locs(cv::Mat(10, 10, CV_8UC3, cv::Scalar(1))), ValueError);
  cv::Mat with_nan(10, 10, CV_32F, cv::Scalar(1));
  with_nan.at<float>(9, 9) = std::nanf("");
  // The NaN at (9, 9) lies in the last cell.
  EXPECT_THROW(m.find_partial_minmax_locs(with_nan, {2, 2}), ValueError);
  // The 5-column view excludes column 9 and with it the NaN.
  EXPECT_NO_THROW(m.find_partial_minmax_locs(with_nan(cv::Rect(0, 0, 5, 10)), {2, 2}));
}

// The cells are searched by the object's own single-cell search.
TEST(PartialMinmaxLocs, UsesTheOverriddenCellSearch) {
  // Reports each cell's bottom-right corner and records the find_min it was asked with.
  struct LastCorner : Mavren {
    mutable std::vector<bool> asked;
    std::pair<std::int64_t, std::int64_t> find_minmax_loc(const cv::Mat& cell, bool find_min) const override {
      asked.push_back(find_min);
      return {cell.rows - 1, cell.cols - 1};
    }
  };
  const LastCorner own;
  const Mavren& base = own;
  // 5 x 7 in 2 x 2 gives hp 3 and wp 4, so cells end at rows 2 and 4 and columns 3 and 6.
  EXPECT_EQ(base.find_partial_minmax_locs(cv::Mat(5, 7, CV_8U, cv::Scalar(0)), {2, 2}, false),
            (Locs{{2, 2, 4, 4}, {3, 6, 3, 6}}));
  // Four cells give four calls, each with find_min false.
  EXPECT_EQ(own.asked, std::vector<bool>(4, false));
}

// ---- connected values ------------------------------------------------------------------

template <class T>
std::vector<T> extremes(const Mavren::ConnectedValues<T>& r) {
  // A wrong alternative fails the test and yields an empty vector instead of throwing from
  // std::get.
  EXPECT_EQ(r.index(), 0u);
  return r.index() == 0 ? std::get<0>(r) : std::vector<T>{};
}
template <class T>
Vec means(const Mavren::ConnectedValues<T>& r) {
  EXPECT_EQ(r.index(), 1u);
  return r.index() == 1 ? std::get<1>(r) : Vec{};
}

TEST(ReduceConnectedRedundancy, GroupsOfConnectedValues) {
  const Mavren m;
  const Vec v{5, 1, 2, 9, 10, 20};
  // Sorted 1, 2, 5, 9, 10, 20 falls into groups {1, 2}, {5}, {9, 10}, {20}, whose means truncate
  // to 1, 5, 9, 20.
  EXPECT_EQ(means(m.reduce_connected_redundancy(v)), (Vec{1, 5, 9, 20}));
  EXPECT_EQ(extremes(m.reduce_connected_redundancy(v, 1, "min")), (Vec{1, 5, 9, 20}));
  EXPECT_EQ(extremes(m.reduce_connected_redundancy(v, 1, "max")), (Vec{2, 5, 10, 20}));
  // A gap equal to `value` connects; chains span more than `value`.
  EXPECT_EQ(means(m.reduce_connected_redundancy(Vec{1, 3}, 1)), (Vec{1, 3}));
  // A gap of 2 with value 2 connects 1 and 3; their mean is 2.
  EXPECT_EQ(means(m.reduce_connected_redundancy(Vec{1, 3}, 2)), (Vec{2}));
  // Gaps of 1 chain 3, 4, 5, 6 into one group spanning 3.
  EXPECT_EQ(extremes(m.reduce_connected_redundancy(Vec{6, 3, 5, 4}, 1, "max")), (Vec{6}));
  // 0 merges equal values only; a negative value separates everything.
  EXPECT_EQ(extremes(m.reduce_connected_redundancy(Vec{3, 1, 3, 2, 2}, 0, "min")), (Vec{1, 2, 3}));
  EXPECT_EQ(extremes(m.reduce_connected_redundancy(Vec{3, 1, 3}, -1, "min")), (Vec{1, 3, 3}));
  // Every other mode is the truncated mean.
  for (const char* mode : {"mean", "", "avg", "Min"})
    EXPECT_EQ(means(m.reduce_connected_redundancy(Vec{-4, -3}, 1, mode)), (Vec{-3})) << mode;
  // A single value is its own group and its own mean.
  EXPECT_EQ(means(m.reduce_connected_redundancy(Vec{7})), (Vec{7}));
}

TEST(ReduceConnectedRedundancy, ElementTypes) {
  const Mavren m;
  // min and max keep the input's element type; means are int64.
  const auto bytes = m.reduce_connected_redundancy(std::vector<std::uint8_t>{250, 255, 3}, 1, "max");
  static_assert(std::is_same_v<std::variant_alternative_t<0, std::decay_t<decltype(bytes)>>,
                               std::vector<std::uint8_t>>);
  EXPECT_EQ(extremes(bytes), (std::vector<std::uint8_t>{3, 250, 255}));
  // 0.2 and 0.9 differ by 0.7, within 1, so they share a group whose minimum is 0.2.
  EXPECT_EQ(extremes(m.reduce_connected_redundancy(std::vector<double>{0.2, 0.9, 2.5}, 1, "min")),
            (std::vector<double>{0.2, 2.5}));
  // Their mean 0.55 truncates to 0.
  EXPECT_EQ(means(m.reduce_connected_redundancy(std::vector<double>{0.2, 0.9})), (Vec{0}));
  // 2.7 truncates to 2.
  EXPECT_EQ(means(m.reduce_connected_redundancy(std::vector<float>{2.7f})), (Vec{2}));
  // 1000 and 1001 form a group with mean 1000; 1003 is 2 away and stands alone.
  EXPECT_EQ(means(m.reduce_connected_redundancy(std::vector<std::uint16_t>{1000, 1001, 1003})),
            (Vec{1000, 1003}));
  // Exact for the whole 64-bit range.
  EXPECT_EQ(means(m.reduce_connected_redundancy(Vec{kMax, kMin})), (Vec{kMin, kMax}));
  // Their sum overflows int64, yet the truncated mean kMax - 1 is exact.
  EXPECT_EQ(means(m.reduce_connected_redundancy(Vec{kMax, kMax - 1})), (Vec{kMax - 1}));
}

TEST(ReduceConnectedRedundancy, Refused) {
  const Mavren m;
  for (const char* mode : {"mean", "min", "max"})
    EXPECT_THROW(m.reduce_connected_redundancy(Vec{}, 1, mode), ValueError);
  // NaN sorts last and joins the group before it: its mean is no number.
  const std::vector<double> with_nan{std::nan(""), 1.0, 2.0};
  // The group {1.0, 2.0, NaN} has minimum 1.0.
  EXPECT_EQ(extremes(m.reduce_connected_redundancy(with_nan, 1, "min")), (std::vector<double>{1.0}));
  EXPECT_THROW(m.reduce_connected_redundancy(with_nan), ValueError);
  // A mean of UINT64_MAX does not fit int64.
  EXPECT_THROW(m.reduce_connected_redundancy(std::vector<std::uint64_t>{UINT64_MAX}), ValueError);
}

}  // namespace
}  // namespace mylo::tramble
