/*
 * Checks Rect and RectF through their public fields: corner ordering, inclusive sizes, floored
 * centres, overflow errors, diag, every center_bias input form, and copy. Integer rectangles are
 * checked through expect_fields, which compares every stored field, including lefttop and
 * rightbottom, against a single Fields record.
 */
#include "mylo/utils/tramble/geometry/rect.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::tramble {
namespace {

// Brace-initialized in this order, with width before height, unlike the declaration order in the
// class.
struct Fields {
  std::int64_t left, top, right, bottom, width, height, maxsize, xc, yc;
};

void expect_fields(const Rect& r, const Fields& f) {
  EXPECT_EQ(r.left, f.left);
  EXPECT_EQ(r.top, f.top);
  EXPECT_EQ(r.right, f.right);
  EXPECT_EQ(r.bottom, f.bottom);
  EXPECT_EQ(r.lefttop, (Point{f.left, f.top}));
  EXPECT_EQ(r.rightbottom, (Point{f.right, f.bottom}));
  EXPECT_EQ(r.width, f.width);
  EXPECT_EQ(r.height, f.height);
  EXPECT_EQ(r.maxsize, f.maxsize);
  EXPECT_EQ(r.xc, f.xc);
  EXPECT_EQ(r.yc, f.yc);
}

TEST(Rect, CornersInAnyOrder) {
  // Corners (1,2) and (5,7) give width 5 - 1 + 1 = 5, height 6, maxsize 6, xc = floor(6/2) = 3,
  // and yc = floor(9/2) = 4.
  const Fields want{1, 2, 5, 7, 5, 6, 6, 3, 4};
  for (auto [a, b] :
       {std::pair<Point, Point>{{5, 2}, {1, 7}}, {{1, 7}, {5, 2}}, {{1, 2}, {5, 7}}, {{5, 7}, {1, 2}}}) {
    SCOPED_TRACE(::testing::Message() << a[0] << "," << a[1] << " " << b[0] << "," << b[1]);
    expect_fields(Rect(a, b), want);
  }
}

TEST(Rect, SizesAndFlooredCentre) {
  struct Case {
    Point a, b;
    Fields want;
  };
  for (const auto& c : {
           // Corners (30,40) and (10,5) in the fourth case give width 21, height 36, xc 20, and yc
           // = floor(45/2) = 22.
           Case{{3, 3}, {3, 3}, {3, 3, 3, 3, 1, 1, 1, 3, 3}},        // one pixel
           Case{{0, 0}, {5, 5}, {0, 0, 5, 5, 6, 6, 6, 2, 2}},        // odd sum floored; square
           Case{{-3, -3}, {0, 0}, {-3, -3, 0, 0, 4, 4, 4, -2, -2}},  // toward minus infinity
           Case{{30, 40}, {10, 5}, {10, 5, 30, 40, 21, 36, 36, 20, 22}},
           Case{{0, 0}, {9, 2}, {0, 0, 9, 2, 10, 3, 10, 4, 1}},  // maxsize from width
       }) {
    expect_fields(Rect(c.a, c.b), c.want);
  }
}

TEST(Rect, FloatCornersKeepTheirType) {
  RectF r({1.5, 2.0}, {-0.5, 7.25});
  EXPECT_EQ(r.left, -0.5);
  EXPECT_EQ(r.right, 1.5);
  EXPECT_EQ(r.width, 3.0);
  EXPECT_EQ(r.height, 6.25);
  EXPECT_EQ(r.maxsize, 6.25);
  EXPECT_EQ(r.xc, 0.0);  // floor(1.0 / 2)
  EXPECT_EQ(r.yc, 4.0);  // floor(9.25 / 2)
  EXPECT_EQ(RectF({-3.0, 0}, {0.0, 0}).xc, -2.0);
}

TEST(Rect, HugeCornersFailInsteadOfOverflowing) {
  constexpr auto lo = std::numeric_limits<std::int64_t>::min();
  constexpr auto hi = std::numeric_limits<std::int64_t>::max();
  // hi - lo overflows in the checked subtraction.
  EXPECT_THROW(Rect({lo, 0}, {hi, 0}), ValueError);
  // The subtraction fits, but adding 1 overflows.
  EXPECT_THROW(Rect({0, 0}, {hi, 0}), ValueError);  // width = hi + 1
  Rect r({hi - 1, hi - 3}, {hi - 1, hi - 1});       // sums beyond 64 bits are halved exactly
  // xc halves 2·(hi - 1) exactly, and yc floors ((hi - 3) + (hi - 1)) / 2 to hi - 2.
  EXPECT_EQ(r.xc, hi - 1);
  EXPECT_EQ(r.yc, hi - 2);
  // lo + (lo + 1) floored by half gives lo.
  Rect n({lo, lo}, {lo + 1, lo});
  EXPECT_EQ(n.xc, lo);
}

TEST(Rect, Diag) {
  // A 3 x 4 box has diagonal 5.
  EXPECT_DOUBLE_EQ(Rect({0, 0}, {2, 3}).diag(), 5.0);
  EXPECT_DOUBLE_EQ(Rect({4, 4}, {4, 4}).diag(), std::sqrt(2.0));
}

TEST(Rect, CenterBias) {
  Rect r({0, 0}, {9, 9});
  // The centre is (4, 4) and half the diagonal is about 7.07; (4, 0) is 4 away, giving 4 / 7.07 ≈
  // 0.566.
  auto b = r.center_bias(std::vector<Point>{{9, 9}, {0, 0}, {4, 4}, {4, 0}});
  ASSERT_EQ(b.size(), 4u);
  EXPECT_DOUBLE_EQ(b[0], 1.0);
  EXPECT_DOUBLE_EQ(b[1], 0.8);
  EXPECT_DOUBLE_EQ(b[2], 0.0);
  EXPECT_NEAR(b[3], 0.566, 5e-4);

  // A 3 x 4 box has centre (1, 1) and half-diagonal 2.5; the point (2, 3) is sqrt(5) away, giving
  // 0.894.
  auto c = Rect({0, 0}, {2, 3}).center_bias(std::vector<Point>{{1, 1}, {2, 3}});
  EXPECT_DOUBLE_EQ(c[0], 0.0);
  EXPECT_NEAR(c[1], 0.894, 5e-4);

  // Fractional points and the rows of an N x 2 array give the same values.
  auto f = r.center_bias(std::vector<PointF>{{9, 9}, {0, 0}, {4, 4}, {4, 0}});
  // Exact equality holds because integer points are converted to the same doubles before the
  // identical arithmetic.
  EXPECT_EQ(f, b);
  cv::Mat m = (cv::Mat_<int>(4, 2) << 9, 9, 0, 0, 4, 4, 4, 0);
  EXPECT_EQ(r.center_bias(m), b);
  EXPECT_EQ(r.center_bias(cv::Mat(m.t()).t()), b);  // non-continuous view
}

TEST(Rect, CenterBiasRejectsNoPointsAndOtherLayouts) {
  Rect r({0, 0}, {9, 9});
  EXPECT_THROW(r.center_bias(std::vector<Point>{}), ValueError);
  // A 0 x 2 array has the right layout, but bias rejects it as empty.
  EXPECT_THROW(r.center_bias(cv::Mat(0, 2, CV_32S)), ValueError);
  EXPECT_THROW(r.center_bias(cv::Mat(4, 3, CV_32S)), ValueError);
  // Two channels fail the single-channel check even though each row holds two values.
  EXPECT_THROW(r.center_bias(cv::Mat(4, 1, CV_32SC2)), ValueError);
}

TEST(Rect, CopyIsIndependent) {
  Rect r({30, 40}, {10, 5});
  Rect c = r.copy();
  expect_fields(c, {10, 5, 30, 40, 21, 36, 36, 20, 22});
  EXPECT_NE(&c, &r);
  c.left = 0;
  r.top = 99;
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(c.top, 5);
  // Derived fields are rebuilt from the current corners, not copied.
  r.lefttop = {0, 0};
  // The copy rebuilds width from the new lefttop x of 0 and the unchanged right of 30, giving 31.
  EXPECT_EQ(r.copy().width, 31);
}

}  // namespace
}  // namespace mylo::tramble
