/*
 * Checks Mavren's value bins, range partitions and grid cells, plus detail::range_partition with
 * an explicit step, by comparing each result with spelled-out bins, pairs or index vectors and by
 * checking which error type each bad input throws. The Mavren objects are const, so every method
 * called on them must be a const member. Grid results come back as a variant, and each test names
 * the alternative it expects before reading it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mylo/utils/tramble/arrays/mavren.hpp"
#include "mylo/utils/tramble/arrays/mavren_geometry.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::tramble {
namespace {

using IntPairs = std::vector<std::pair<std::int64_t, std::int64_t>>;
using RealPairs = std::vector<std::pair<double, double>>;
// Each bin is an optional vector, so an expectation can say exactly which bins received no values.
template <class T>
using Bins = std::vector<std::optional<std::vector<T>>>;

// ---- value bins ----------------------------------------------------------------------

TEST(ListPartition, ValuesFallIntoBins) {
  const Mavren m;
  // With two bins over 0..4, the top value 4 joins the last bin rather than opening a third.
  EXPECT_EQ(m.get_list_partition(std::vector<int>{0, 1, 2, 3, 4}, 2),
            (Bins<int>{std::vector<int>{0, 1}, std::vector<int>{2, 3, 4}}));
  // An empty bin is absent, not an empty list.
  EXPECT_EQ(m.get_list_partition(std::vector<int>{1, 9}, 3),
            (Bins<int>{std::vector<int>{1}, std::nullopt, std::vector<int>{9}}));
  // Input order within a bin, values unchanged.
  EXPECT_EQ(
      m.get_list_partition(std::vector<double>{2.5, 0.25, 1.0, 0.0}),
      (Bins<double>{std::vector<double>{0.25, 0.0}, std::vector<double>{1.0}, std::vector<double>{2.5}}));
}

TEST(ListPartition, UndividedAndFailing) {
  const Mavren m;
  const std::vector<int> same{5, 5, 5};
  // Three equal values with a count of 1 give one bin holding all of them.
  EXPECT_EQ(m.get_list_partition(same, 1), (Bins<int>{same}));
  // An empty input with a count of 0 gives one empty bin and no error.
  EXPECT_EQ(m.get_list_partition(std::vector<int>{}, 0), (Bins<int>{std::vector<int>{}}));
  EXPECT_THROW(m.get_list_partition(same), ZeroDivisionError);
  // An empty input with a nonzero count is a ValueError, not an empty result.
  EXPECT_THROW(m.get_list_partition(std::vector<int>{}, 2), ValueError);
  EXPECT_THROW(m.get_list_partition(std::vector<double>{1, std::nan(""), 3}), ValueError);
}

// ---- sub-ranges --------------------------------------------------------------------------

TEST(RangePartition, WholeNumbers) {
  struct Case {
    std::int64_t start, end, n;
    IntPairs want;
  };
  // Every last pair ends exactly at end even when it is shorter, as in {8, 10} or {1, 0}, and a
  // descending range yields descending pairs.
  const Case cases[] = {
      {0, 10, 3, {{0, 4}, {4, 8}, {8, 10}}},
      {0, 9, 3, {{0, 3}, {3, 6}, {6, 9}}},
      {0, 10, 4, {{0, 3}, {3, 6}, {6, 9}, {9, 10}}},
      {0, 10, 6, {{0, 2}, {2, 4}, {4, 6}, {6, 8}, {8, 10}}},
      {10, 0, 3, {{10, 7}, {7, 4}, {4, 1}, {1, 0}}},
      {0, 1, 3, {{0, 1}}},
      {5, 7, 1, {{5, 7}}},
      {5, 5, 0, {{5, 5}}},
  };
  // Streaming the inputs names the failing case in the test output.
  for (const auto& c : cases)
    EXPECT_EQ(Mavren().get_range_partition(c.start, c.end, c.n), c.want)
        << c.start << ", " << c.end << ", " << c.n;
  // Leaving out the count gives the same pairs as the count of 3.
  EXPECT_EQ(Mavren().get_range_partition(0, 10), (IntPairs{{0, 4}, {4, 8}, {8, 10}}));
}

TEST(RangePartition, RealBoundsAndZeroSteps) {
  const Mavren m;
  // A double bound selects the real overload, so the expected values are RealPairs.
  EXPECT_EQ(m.get_range_partition(0.0, 1.0, 3), (RealPairs{{0.0, 1.0}}));
  EXPECT_EQ(m.get_range_partition(0.5, 10.5, 3), (RealPairs{{0.5, 4.5}, {4.5, 8.5}, {8.5, 10.5}}));
  EXPECT_EQ(m.get_range_partition(0, 2.5, 2), (RealPairs{{0.0, 2.0}, {2.0, 2.5}}));
  // An empty real span with a count of 3 throws, whereas the whole-number case (5, 5, 0) returns
  // one pair.
  EXPECT_THROW(m.get_range_partition(5, 5, 3), ZeroDivisionError);
  EXPECT_THROW(m.get_range_partition(0, -1, 3), ZeroDivisionError);
  // NaN and infinite bounds cannot yield a finite number of terms and are rejected as ValueError.
  EXPECT_THROW(m.get_range_partition(0.0, std::nan(""), 3), ValueError);
  EXPECT_THROW(m.get_range_partition(0.0, std::numeric_limits<double>::infinity(), 3), ValueError);
}

TEST(RangePartition, GivenStep) {
  // The standalone module rounds the step half to even: (0, 10, 4) steps by 2.
  EXPECT_EQ(detail::range_partition(std::int64_t{0}, 10, 2),
            (IntPairs{{0, 2}, {2, 4}, {4, 6}, {6, 8}, {8, 10}}));
  // Traced: span -10, step -3, truncated quotient 3, remainder -1, and both signs negative, so
  // terms rise to 4: 10, 7, 4, 1, then end 0 closes the last pair.
  EXPECT_EQ(detail::range_partition(std::int64_t{10}, 0, -3), (IntPairs{{10, 7}, {7, 4}, {4, 1}, {1, 0}}));
  // ceil(0.8 / 1) is 1, so one term and one pair {0.1, 0.9}.
  EXPECT_EQ(detail::range_partition(0.1, 0.9, 1), (RealPairs{{0.1, 0.9}}));
  EXPECT_THROW(detail::range_partition(std::int64_t{0}, 1, 0), ZeroDivisionError);
}

// ---- grid cells of points ----------------------------------------------------------------

using IntCells = std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>>;

TEST(MeshgridLocs, CellsOverTheBoundingBox) {
  const Mavren m;
  auto cells = m.meshgrid_locs(std::vector<cv::Point>{{0, 0}, {9, 4}, {5, 2}});
  // The assertion stops the test before std::get could throw std::bad_variant_access.
  ASSERT_TRUE(std::holds_alternative<IntCells>(cells));
  // The first vector holds column indices and the second row indices, one per point in input
  // order.
  EXPECT_EQ(std::get<IntCells>(cells), (IntCells{{0, 4, 2}, {0, 4, 2}}));
  cells = m.meshgrid_locs(std::vector<cv::Point>{{10, 20}, {16, 20}});
  // Points sharing a y value both get row 0.
  EXPECT_EQ(std::get<IntCells>(cells), (IntCells{{0, 3}, {0, 0}}));
  // (px, py): cell columns first.
  cells = m.meshgrid_locs(std::vector<cv::Point>{{0, 0}, {9, 9}, {5, 5}}, {2, 10});
  EXPECT_EQ(std::get<IntCells>(cells), (IntCells{{0, 1, 1}, {0, 9, 5}}));
  // Real points give real, whole-valued indices.
  auto real = m.meshgrid_locs(std::vector<cv::Point2d>{{0.5, 0}, {9.5, 4}, {5.5, 2}});
  using RealCells = std::pair<std::vector<double>, std::vector<double>>;
  EXPECT_EQ(std::get<RealCells>(real), (RealCells{{0, 4, 2}, {0, 4, 2}}));
}

TEST(MeshgridLocs, FewPointsAndBadCounts) {
  const Mavren m;
  using Zeros = std::vector<std::int64_t>;
  // A single point gives the plain vector alternative with one zero rather than a pair of vectors.
  EXPECT_EQ(std::get<Zeros>(m.meshgrid_locs(std::vector<cv::Point>{{3, 4}})), (Zeros{0}));
  EXPECT_EQ(std::get<Zeros>(m.meshgrid_locs(std::vector<cv::Point2d>{})), Zeros{});
  // A zero cell count throws ZeroDivisionError.
  EXPECT_THROW(m.meshgrid_locs(std::vector<cv::Point>{{0, 0}, {1, 1}}, {0, 5}), ZeroDivisionError);
  EXPECT_THROW(m.meshgrid_locs(std::vector<cv::Point2d>{{0, 0}, {std::nan(""), 1}}), ValueError);
}

}  // namespace
}  // namespace mylo::tramble
