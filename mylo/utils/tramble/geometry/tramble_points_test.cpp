/*
 * Tests rotateXY and rotate2D against hand-computed turns and checks that the two agree with
 * swapped coordinates. It then tests pt2pt_distance on plain vectors and on nested Values.
 */
#include <gtest/gtest.h>

#include "mylo/utils/tramble/tramble.hpp"

namespace mylo::tramble {
namespace {

using P = std::array<std::int64_t, 2>;

// Each expected pair is the exact turn truncated toward zero: 8.66 gives 8, and negative values
// move up, as 1.9, -1.9 becomes 1, -1. The call without org expects the same result as org (0, 0),
// and NaN is rejected as ValueError.
TEST(RotateXY, TruncatesTowardZero) {
  Tramble tr;
  struct Case {
    double x, y, theta;
    std::array<double, 2> org;
    P want;
  };
  for (auto c : {
           Case{10, 0, 90, {0, 0}, {0, 10}},
           Case{10, 0, -90, {0, 0}, {0, -10}},
           Case{10, 0, 30, {0, 0}, {8, 4}},   // 4.999999999999999
           Case{5, 0, 120, {0, 0}, {-2, 4}},  // -2.4999...
           Case{110, 100, 90, {100, 100}, {100, 110}},
           Case{3, 4, 0, {0, 0}, {3, 4}},
           Case{1.9, -1.9, 0, {0, 0}, {1, -1}},
       }) {
    EXPECT_EQ(tr.rotateXY(c.x, c.y, c.theta, c.org), c.want) << c.x << "," << c.y << " by " << c.theta;
  }
  EXPECT_EQ(tr.rotateXY(10, 0, 90), (P{0, 10}));
  EXPECT_THROW(tr.rotateXY(NAN, 0, 10), ValueError);
}

// rotate2D takes (y, x) order: {0, 10} means x = 10, y = 0 and comes back as (10, 0), the swap of
// rotateXY(10, 0, 90). The loop demands exact agreement over negative, fractional and beyond-180
// angles and nonzero origins.
TEST(Rotate2D, SameTurnReversed) {
  Tramble tr;
  EXPECT_EQ(tr.rotate2D({0, 10}, 90, {0, 0}), (P{10, 0}));
  EXPECT_EQ(tr.rotate2D({0, 5}, 120, {0, 0}), (P{4, -2}));
  for (double theta : {-170.0, -33.3, 0.0, 17.0, 45.0, 90.0, 181.5}) {
    for (auto [x, y, ox, oy] :
         {std::array<double, 4>{10, 0, 0, 0}, {3.5, -7.25, 1, 2}, {640, 480, 320, 240}}) {
      auto a = tr.rotateXY(x, y, theta, {ox, oy});
      auto b = tr.rotate2D({y, x}, theta, {oy, ox});
      EXPECT_EQ(a[0], b[1]);
      EXPECT_EQ(a[1], b[0]);
    }
  }
}

// Plain vectors must have equal lengths. Values may mix tuples and lists and may nest, but both
// sides need the same shape: a list of two points against one point fails with ValueError, as do
// ragged items, while a string item fails with TypeError.
TEST(Pt2ptDistance, Points) {
  Tramble tr;
  EXPECT_EQ(tr.pt2pt_distance({0, 0}, {3, 4}), 5.0);
  EXPECT_EQ(tr.pt2pt_distance({2, 2}, {2, 2}), 0.0);
  EXPECT_EQ(tr.pt2pt_distance({1, 2, 3}, {1, 2, 5}), 2.0);
  EXPECT_THROW(tr.pt2pt_distance({1, 2}, {1, 2, 3}), ValueError);

  Value a = Value::tuple({0, 0});
  Value b = Value::list({3, 4.0});
  EXPECT_EQ(tr.pt2pt_distance(a, b), 5.0);
  // A list of points gives one number over all elements.
  Value pa = Value::list({Value::tuple({0, 0}), Value::tuple({1, 1})});
  Value pb = Value::list({Value::tuple({3, 4}), Value::tuple({1, 1})});
  EXPECT_EQ(tr.pt2pt_distance(pa, pb), 5.0);
  EXPECT_THROW(tr.pt2pt_distance(pa, b), ValueError);
  Value ragged = Value::list({Value::tuple({0, 0}), Value::tuple({1})});
  EXPECT_THROW(tr.pt2pt_distance(ragged, ragged), ValueError);
  EXPECT_THROW(tr.pt2pt_distance(Value::tuple({"a", 1}), a), TypeError);
}

}  // namespace
}  // namespace mylo::tramble
