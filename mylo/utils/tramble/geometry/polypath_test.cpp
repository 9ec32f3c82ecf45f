/*
 * Tests the PolyPath rule that decides whether a point is inside: points on the outline count as
 * inside, slanted edges are decided exactly at lattice points, and self-crossing outlines fill
 * even-odd. It also covers outlines of zero, one or two vertices, and rejection of vertices that
 * are not finite or too large. A randomized test checks that the row fill gives the same answers
 * as the point test. Each test builds its own PolyPath and shares no state with the others.
 */
#include "mylo/utils/tramble/geometry/polypath.hpp"

#include <gtest/gtest.h>

#include <random>

#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::tramble {
namespace {

TEST(PolyPath, OutlineCountsAsInside) {
  PolyPath square(std::vector<Point>{{0, 0}, {4, 0}, {4, 4}, {0, 4}});
  struct Case {
    double x, y;
    bool inside;
  };
  // The cases are the four corners, points on each edge, a point just inside the right edge, and
  // points just past each side, such as (2, -0.001), which is 0.001 above the top edge.
  for (auto c : {Case{2, 2, true}, Case{0, 0, true}, Case{4, 4, true}, Case{4, 0, true}, Case{0, 2, true},
                 Case{2, 4, true}, Case{4, 2, true}, Case{3.999, 0.5, true}, Case{5, 2, false},
                 Case{-1, 2, false}, Case{2, -0.001, false}, Case{4.001, 4, false}, Case{2, 4.5, false}}) {
    EXPECT_EQ(square.contains_point(c.x, c.y), c.inside) << c.x << "," << c.y;
  }
}

TEST(PolyPath, SlantedEdgesExactly) {
  // Triangle with edges through lattice points: (2, 1) lies on the edge
  // (0, 0)-(4, 2), (3, 1) inside, (1, 1) outside.
  PolyPath tri(std::vector<Point>{{0, 0}, {4, 2}, {4, 0}});
  // On the edge (0, 0)-(4, 2), y = x / 2. At x = 3 the triangle spans y 0..1.5, so (3, 1) is
  // inside; at x = 1 it spans only 0..0.5, so (1, 1) is outside.
  EXPECT_TRUE(tri.contains_point(2, 1));
  EXPECT_TRUE(tri.contains_point(3, 1));
  EXPECT_FALSE(tri.contains_point(1, 1));
  // (4, 2) is a vertex. (4, 3) lies on the line of the vertical edge (4, 0)-(4, 2) but past its
  // end, so it is outside.
  EXPECT_TRUE(tri.contains_point(4, 2));
  EXPECT_FALSE(tri.contains_point(4, 3));
}

TEST(PolyPath, SelfCrossingFillsEvenOdd) {
  // Pentagram: the central pentagon is crossed twice and stays empty.
  PolyPath star(std::vector<PointF>{{50, 0}, {79, 90}, {2, 35}, {98, 35}, {21, 90}});
  EXPECT_FALSE(star.contains_point(50, 50));
  EXPECT_TRUE(star.contains_point(50, 10));  // a point of the star
  // (50, 35) lies on the edge (2, 35)-(98, 35), so it counts as inside because it is on the
  // outline, whatever the crossing count.
  EXPECT_TRUE(star.contains_point(50, 35));  // on a crossing edge
  // Bow tie: both lobes are inside, the crossing point too.
  PolyPath bow(std::vector<Point>{{0, 0}, {10, 10}, {10, 0}, {0, 10}});
  EXPECT_TRUE(bow.contains_point(8, 5));
  EXPECT_TRUE(bow.contains_point(2, 5));
  EXPECT_TRUE(bow.contains_point(5, 5));
  // The ray from (5, 8) crosses the edge (0, 0)-(10, 10) at x = 8 and the edge (10, 10)-(10, 0) at
  // x = 10. That is two crossings, an even count, so the point is outside.
  EXPECT_FALSE(bow.contains_point(5, 8));
}

TEST(PolyPath, DegenerateOutlines) {
  // A single vertex closes on itself, so only that point is inside. A two-vertex outline is a
  // segment traced there and back, so only points on the segment count. With no vertices, nothing
  // is inside.
  PolyPath one(std::vector<Point>{{3, 3}});
  EXPECT_TRUE(one.contains_point(3, 3));
  EXPECT_FALSE(one.contains_point(3, 4));
  PolyPath seg(std::vector<Point>{{0, 0}, {4, 4}});
  EXPECT_TRUE(seg.contains_point(2, 2));
  EXPECT_FALSE(seg.contains_point(2, 1));
  PolyPath none(std::vector<Point>{});
  EXPECT_FALSE(none.contains_point(0, 0));
}

TEST(PolyPath, RejectsVerticesItCannotTestExactly) {
  // NaN and infinity fail at construction, and so does an integer coordinate of 2^60, which is far
  // beyond the 2^26 range where decisions are exact.
  EXPECT_THROW(PolyPath(std::vector<PointF>{{0, 0}, {NAN, 1}, {2, 2}}), ValueError);
  EXPECT_THROW(PolyPath(std::vector<PointF>{{0, 0}, {INFINITY, 1}}), ValueError);
  EXPECT_THROW(PolyPath(std::vector<Point>{{0, 0}, {std::int64_t{1} << 60, 1}}), ValueError);
  PolyPath sq(std::vector<Point>{{0, 0}, {4, 0}, {4, 4}});
  // A NaN query point is not an error; it is reported as outside.
  EXPECT_FALSE(sq.contains_point(NAN, 1));
  // fill accepts only CV_8UC1, so a CV_32S array gives TypeError.
  cv::Mat wrong(2, 2, CV_32S);
  EXPECT_THROW(sq.fill(wrong, 0, 0), TypeError);
}

// The row fill and the point test are one rule: compare them on random
// polygons, integer and fractional, convex or not, self-crossing or not.
TEST(PolyPath, FillAgreesWithPointTest) {
  // The seed is fixed and the trial number is printed on failure, so a failing polygon can be
  // reproduced.
  std::mt19937 rng(7);
  for (int trial = 0; trial < 200; ++trial) {
    // Odd trials use half-integer x and quarter-integer y, so edges and vertices fall between
    // lattice points. Even trials use integers, so they fall on them.
    const bool fractional = trial % 2 == 1;
    // Between 1 and 9 vertices, so single points, segments and self-crossing polygons all occur.
    std::uniform_int_distribution<int> n_dist(1, 9), c_dist(-3, 20);
    std::uniform_real_distribution<double> f_dist(-3, 20);
    std::vector<PointF> v;
    for (int i = n_dist(rng); i > 0; --i) {
      if (fractional)
        v.push_back({std::round(f_dist(rng) * 2) / 2, std::round(f_dist(rng) * 4) / 4});
      else
        v.push_back({double(c_dist(rng)), double(c_dist(rng))});
    }
    PolyPath path(v);
    // The grid starts filled with 7, so any element that fill leaves unwritten fails the
    // comparison with 0 or 1.
    cv::Mat grid(26, 27, CV_8UC1, cv::Scalar(7));
    // With origin (-4, -5), the 27 columns span x -4..22 and the 26 rows span y -5..20, which
    // covers the whole vertex range -3..20.
    path.fill(grid, -4, -5);
    for (int r = 0; r < grid.rows; ++r)
      for (int c = 0; c < grid.cols; ++c)
        ASSERT_EQ(grid.at<std::uint8_t>(r, c), path.contains_point(c - 4, r - 5) ? 1 : 0)
            << "trial " << trial << " at (" << c - 4 << ", " << r - 5 << ")";
  }
}

TEST(PolyPath, ContainsPointsKeepsOrder) {
  PolyPath sq(std::vector<Point>{{20, 20}, {120, 20}, {120, 120}, {20, 120}});
  // Results come back in input order; (5, 5) and (200, 70) lie outside the square 20..120.
  EXPECT_EQ(sq.contains_points(std::vector<Point>{{70, 70}, {5, 5}, {200, 70}}),
            (std::vector<bool>{true, false, false}));
  // (20.5, 119.9) is just inside near the bottom-left corner; (120.1, 50) is 0.1 past the right
  // edge.
  EXPECT_EQ(sq.contains_points(std::vector<PointF>{{20.5, 119.9}, {120.1, 50}}),
            (std::vector<bool>{true, false}));
  EXPECT_TRUE(sq.contains_points(std::vector<Point>{}).empty());
}

}  // namespace
}  // namespace mylo::tramble
