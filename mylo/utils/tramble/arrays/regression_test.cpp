/*
 * Checks Regression::fitting_surface against planes worked out by hand, against the normal
 * equations themselves, across element types and shapes, and on inputs it must refuse. Each check
 * builds a throwaway Regression and calls its one operation. Exact equality is used where the
 * samples are small whole numbers, and tolerances where the fit runs through fractions.
 */
#include "mylo/utils/tramble/arrays/regression.hpp"

#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::tramble {
namespace {

using V = std::vector<double>;
using Coefficients = std::tuple<double, double, double>;

// Fails the build if Regression ever gains a data member, since every test here makes a fresh
// instance per call.
static_assert(std::is_empty_v<Regression>, "Regression holds no state");

TEST(FittingSurface, PlanesThroughSamples) {
  struct Case {
    const char* name;
    V X, Y, Z;
    Coefficients want;
  };
  // The second case has no plane through all four points. The means are 0.5, 0.5 and 1, var_X =
  // var_Y = 0.25, cov_XY = 0 and cov_ZX = cov_YZ = 0.5, so a = b = 2 and c = 1 - 2*0.5 - 2*0.5 =
  // -1.
  const Case cases[] = {
      {"exact plane 2x + y + 1", {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 3, 2, 4}, {2.0, 1.0, 1.0}},
      {"least squares with residuals", {0, 1, 0, 1}, {0, 0, 1, 1}, {0, 0, 0, 4}, {2.0, 2.0, -1.0}},
  };
  // Exact equality: these samples give only values such as 0.25, 0.5 and 4, which doubles hold
  // without rounding.
  for (const auto& c : cases) EXPECT_EQ(Regression().fitting_surface(c.X, c.Y, c.Z), c.want) << c.name;
}

TEST(FittingSurface, ConstantAndReorderedSamples) {
  const V X{0, 1, 0, 1, 2}, Y{0, 10, 3, 12, 25};
  // A constant Z has zero covariance with x and y, so the fit must be flat at that height.
  const auto [a0, b0, c0] = Regression().fitting_surface(X, Y, V(5, 3.25));
  EXPECT_NEAR(a0, 0.0, 1e-12);
  EXPECT_NEAR(b0, 0.0, 1e-12);
  EXPECT_NEAR(c0, 3.25, 1e-12);

  // |cov_XY| exceeds var_X here, so the factorisation swaps rows.
  const V Z{1.5, -2, 8, 0.25, 4};
  const auto [a, b, c] = Regression().fitting_surface(X, Y, Z);
  // The same five (x, y, z) triples in another order; the fit depends only on the set of samples,
  // so it must agree to rounding.
  const V rX{1, 0, 2, 1, 0}, rY{12, 0, 25, 10, 3}, rZ{0.25, 1.5, 4, -2, 8};
  const auto [ra, rb, rc] = Regression().fitting_surface(rX, rY, rZ);
  EXPECT_NEAR(ra, a, 1e-12);
  EXPECT_NEAR(rb, b, 1e-12);
  EXPECT_NEAR(rc, c, 1e-12);
  // The fit solves the normal equations: residuals are orthogonal to 1, x and y.
  double r1 = 0, rx = 0, ry = 0;
  // Sums the residuals weighted by 1, x and y; these are exactly the three normal equations.
  for (std::size_t i = 0; i < X.size(); ++i) {
    const double r = Z[i] - (a * X[i] + b * Y[i] + c);
    r1 += r;
    rx += r * X[i];
    ry += r * Y[i];
  }
  // The tolerance is looser than above because the sums multiply residuals by y values as large as
  // 25.
  EXPECT_NEAR(r1, 0.0, 1e-9);
  EXPECT_NEAR(rx, 0.0, 1e-9);
  EXPECT_NEAR(ry, 0.0, 1e-9);
}

// Both the int vectors and the 2 x 2 uint8, float and int16 arrays hold the first exact-plane
// samples, so each must give (2, 1, 1).
TEST(FittingSurface, ArraysOfAnyOneShape) {
  const Coefficients want{2.0, 1.0, 1.0};
  // Whole-number vectors and 2 x 2 arrays of other element types are taken flat.
  EXPECT_EQ(Regression().fitting_surface(std::vector<int>{0, 1, 0, 1}, std::vector<int>{0, 0, 1, 1},
                                         std::vector<int>{1, 3, 2, 4}),
            want);
  const cv::Mat X = (cv::Mat_<std::uint8_t>(2, 2) << 0, 1, 0, 1);
  const cv::Mat Y = (cv::Mat_<float>(2, 2) << 0, 0, 1, 1);
  const cv::Mat Z = (cv::Mat_<std::int16_t>(2, 2) << 1, 3, 2, 4);
  EXPECT_EQ(Regression().fitting_surface(X, Y, Z), want);
}

// A singular normal matrix is an error, never a made-up plane.
TEST(FittingSurface, SingularSamplesAreRefused) {
  struct Case {
    const char* name;
    V X, Y, Z;
  };
  // In the diagonal case y = x at every point, so cov_XY squared equals var_X * var_Y and the
  // determinant is zero. Two points or one point likewise leave the matrix singular.
  const Case cases[] = {
      {"all x equal", {3, 3, 3}, {0, 1, 2}, {5, 1, 7}},
      {"all y equal", {0, 1, 2, 3}, {4, 4, 4, 4}, {1, 2, 3, 4}},
      {"two points", {0, 1}, {0, 1}, {0, 1}},
      {"one point", {2}, {5}, {1}},
      {"diagonal line", {0, 1, 2, 3}, {0, 1, 2, 3}, {1, 0, 1, 0}},
  };
  for (const auto& c : cases) {
    try {
      Regression().fitting_surface(c.X, c.Y, c.Z);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const ValueError& e) {
      // The message tells a singular matrix apart from the other ValueErrors tested below.
      EXPECT_NE(std::string(e.what()).find("Singular matrix"), std::string::npos) << c.name;
    }
  }
}

// Empty input, unequal counts, and equal counts in different shapes (a 3 x 1 array beside
// three-element vectors) are all refused.
TEST(FittingSurface, UnusableInput) {
  const Regression r;
  EXPECT_THROW(r.fitting_surface(V{}, V{}, V{}), ValueError);
  EXPECT_THROW(r.fitting_surface(V{0, 1, 0}, V{0, 0, 1}, V{1, 2}), ValueError);
  const cv::Mat column = (cv::Mat_<double>(3, 1) << 1, 2, 4);
  EXPECT_THROW(r.fitting_surface(V{0, 1, 0}, V{0, 0, 1}, column), ValueError);
}

}  // namespace
}  // namespace mylo::tramble
