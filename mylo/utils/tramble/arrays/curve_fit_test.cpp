/*
 * Checks curve_fit on exact exponential data, on a straight line whose covariance can be computed
 * by hand, on a model with two indistinguishable parameters, and on each input rejection.
 */
#include "mylo/utils/tramble/arrays/curve_fit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo {
namespace {

// Eight noise-free points at x = 0 to 3.5, in steps of 0.5, starting from (1, 1, 1). The fit must
// recover (2.5, 1.3, 0.5).
TEST(CurveFit, FitsAnExponential) {
  std::vector<double> x, y;
  for (int i = 0; i < 8; ++i) {
    x.push_back(i * 0.5);
    y.push_back(2.5 * std::exp(-1.3 * x.back()) + 0.5);
  }
  const CurveModel f = [](double t, std::span<const double> p) { return p[0] * std::exp(-p[1] * t) + p[2]; };
  const CurveFitResult r = curve_fit(f, x, y, {1.0, 1.0, 1.0});
  ASSERT_EQ(r.p.size(), 3u);
  EXPECT_NEAR(r.p[0], 2.5, 1e-6);
  EXPECT_NEAR(r.p[1], 1.3, 1e-6);
  EXPECT_NEAR(r.p[2], 0.5, 1e-6);
  EXPECT_EQ(r.cov.size(), cv::Size(3, 3));
}

TEST(CurveFit, CovarianceOfAStraightLine) {
  // For a model linear in its parameters the forward-difference Jacobian is
  // exact, so the covariance is the textbook one: S / (M - 2) · (AᵀA)⁻¹.
  const std::vector<double> x = {0, 1, 2, 3}, y = {1, 3, 4, 7};
  const CurveModel f = [](double t, std::span<const double> p) { return p[0] * t + p[1]; };
  const CurveFitResult r = curve_fit(f, x, y, {1.0, 1.0});
  EXPECT_NEAR(r.p[0], 1.9, 1e-6);
  EXPECT_NEAR(r.p[1], 0.9, 1e-6);
  // AᵀA = [[14, 6], [6, 4]], determinant 20.
  double S = 0;
  for (std::size_t i = 0; i < x.size(); ++i) S += std::pow(r.p[0] * x[i] + r.p[1] - y[i], 2);
  // This is S / (M - n), with M = 4 points and n = 2 parameters.
  const double s2 = S / 2.0;
  // (AᵀA)⁻¹ = [[4, -6], [-6, 14]] / 20. Each entry is scaled by s2.
  EXPECT_NEAR(r.cov.at<double>(0, 0), s2 * 4.0 / 20.0, 1e-7);
  EXPECT_NEAR(r.cov.at<double>(0, 1), s2 * -6.0 / 20.0, 1e-7);
  EXPECT_NEAR(r.cov.at<double>(1, 1), s2 * 14.0 / 20.0, 1e-7);
}

TEST(CurveFit, SingularNormalMatrixGivesInfiniteCovariance) {
  // Two parameters with one role: their Jacobian columns are equal.
  const std::vector<double> x = {0, 1, 2, 3, 4}, y = {3, 4, 5, 6, 7.5};
  // Only the sum p[0] + p[1] affects the model, so JᵀJ has rank 1.
  const CurveModel f = [](double t, std::span<const double> p) { return p[0] + p[1] + t; };
  const CurveFitResult r = curve_fit(f, x, y, {1.0, 1.0});
  // This uses a linear index over all four entries of the 2x2 matrix.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.cov.at<double>(i), std::numeric_limits<double>::infinity());
}

TEST(CurveFit, InputChecks) {
  const CurveModel f = [](double t, std::span<const double> p) { return p[0] * t; };
  // The cases are, in order: unequal lengths, more parameters than points, no parameters, and a
  // NaN in x.
  EXPECT_THROW(curve_fit(f, {1, 2}, {1}, {1.0}), ValueError);
  EXPECT_THROW(curve_fit(f, {1}, {1}, {1.0, 1.0}), ValueError);
  EXPECT_THROW(curve_fit(f, {1}, {1}, {}), ValueError);
  EXPECT_THROW(curve_fit(f, {1, std::nan("")}, {1, 2}, {1.0}), ValueError);
}

}  // namespace
}  // namespace mylo
