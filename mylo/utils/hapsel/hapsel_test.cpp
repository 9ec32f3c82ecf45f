/*
 * Checks grasp2poly against a table of centres, angles and sizes with their expected integer
 * corners. It also checks that a list or tuple centre matches the array form, and that malformed
 * centres throw.
 */
#include "mylo/utils/hapsel/hapsel.hpp"

#include <gtest/gtest.h>

namespace mylo::hapsel {
namespace {

using Poly = std::vector<Hapsel::Point>;

struct GraspCase {
  std::array<double, 2> center;
  double angle, length, width;
  Poly expected;
};

// Each GraspCase in the table below runs CornersMatchTable once.
class Grasp2Poly : public ::testing::TestWithParam<GraspCase> {};

TEST_P(Grasp2Poly, CornersMatchTable) {
  const auto& c = GetParam();
  // Whole vectors are compared, so corner order matters too; the negative-length row depends on
  // this.
  EXPECT_EQ(Hapsel().grasp2poly(c.center, c.angle, c.length, c.width), c.expected);
}

// At angle 0 the first row's corners are only truncated: 10 - 2.5 = 7.5 gives 7, and 10 + 1.5 =
// 11.5 gives 11.
INSTANTIATE_TEST_SUITE_P(Table, Grasp2Poly,
                         ::testing::Values(
                             // Half sizes 2.5 and 1.5 land on .5, which truncates.
                             GraspCase{{10, 10}, 0, 5, 3, {{7, 8}, {12, 8}, {12, 11}, {7, 11}}},
                             GraspCase{{10, 10}, 90, 4, 2, {{11, 8}, {11, 12}, {9, 12}, {9, 8}}},
                             GraspCase{{100, 50}, -90, 40, 10, {{95, 70}, {95, 30}, {105, 30}, {105, 70}}},
                             GraspCase{{100, 50}, 30, 40, 10, {{85, 35}, {119, 55}, {114, 64}, {80, 44}}},
                             // A negative length gives the same points in another order.
                             GraspCase{{100, 50}, 30, -40, 10, {{119, 55}, {85, 35}, {80, 44}, {114, 64}}},
                             // Negative values truncate toward zero.
                             GraspCase{{0, 0}, 0, 3, 3, {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}},
                             // cos(pi/2) is not exactly 0: some values fall a hair short and truncate.
                             GraspCase{{0, 0}, 90, 4, 2, {{0, -2}, {1, 2}, {0, 2}, {-1, -2}}}));

TEST(Hapsel, CentreAsListOrTupleGivesTheSameCorners) {
  // The array overload supplies the reference, so this test only checks that the Value path agrees
  // with it.
  Poly expected = Hapsel().grasp2poly({10, 10}, 90, 4, 2);
  EXPECT_EQ(Hapsel().grasp2poly(Value::list({10, 10}), 90, 4, 2), expected);
  EXPECT_EQ(Hapsel().grasp2poly(Value::tuple({10, 10.0}), 90, 4, 2), expected);
}

TEST(Hapsel, CentreWithoutExactlyTwoNumbersFails) {
  EXPECT_THROW(Hapsel().grasp2poly(Value::tuple({10, 10, 10}), 0, 4, 2), ValueError);
  EXPECT_THROW(Hapsel().grasp2poly(Value::list({10}), 0, 4, 2), ValueError);
  // A bare number is no sequence and fails the first check.
  EXPECT_THROW(Hapsel().grasp2poly(Value(10), 0, 4, 2), TypeError);
  // Two items pass both size checks, so the error comes from the string's type.
  EXPECT_THROW(Hapsel().grasp2poly(Value::tuple({"a", 1}), 0, 4, 2), TypeError);
}

}  // namespace
}  // namespace mylo::hapsel
