#include "mylo/utils/tramble/arrays/regression.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "mylo/utils/tramble/arrays/mat_helpers.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::tramble {

namespace {

using Matrix2 = std::array<std::array<double, 2>, 2>;

// Inverse of a 2 x 2 matrix by LU factorisation with partial pivoting.
// ValueError when a pivot is exactly zero: the matrix is singular.
Matrix2 checked_inverse(const Matrix2& a) {
  // Rows swapped when the second has the larger first entry.
  const bool swap = std::abs(a[1][0]) > std::abs(a[0][0]);
  const auto& r0 = a[swap ? 1 : 0];
  const auto& r1 = a[swap ? 0 : 1];
  const double p = r0[0], q = r0[1];
  if (p == 0.0) throw ValueError("Singular matrix: the plane fit has no unique solution");
  const double l = r1[0] / p;
  const double u = r1[1] - l * q;
  if (u == 0.0) throw ValueError("Singular matrix: the plane fit has no unique solution");
  // Inverse of the row-swapped matrix: U^-1 L^-1.
  Matrix2 inv{{{1.0 / p + q * l / (p * u), -q / (p * u)}, {-l / u, 1.0 / u}}};
  // Undo the row swap: it becomes a column swap of the inverse.
  if (swap) {
    std::swap(inv[0][0], inv[0][1]);
    std::swap(inv[1][0], inv[1][1]);
  }
  return inv;
}

double mean(const std::vector<double>& v) {
  double sum = 0.0;
  for (double x : v) sum += x;
  return sum / static_cast<double>(v.size());
}

double mean_of_products(const std::vector<double>& u, const std::vector<double>& v) {
  double sum = 0.0;
  for (std::size_t i = 0; i < u.size(); ++i) sum += u[i] * v[i];
  return sum / static_cast<double>(u.size());
}

// Population variance: the mean of the squared deviations from the mean.
double variance(const std::vector<double>& v, double m) {
  double sum = 0.0;
  for (double x : v) sum += (x - m) * (x - m);
  return sum / static_cast<double>(v.size());
}

}  // namespace

std::tuple<double, double, double> Regression::fitting_surface(cv::InputArray X, cv::InputArray Y,
                                                               cv::InputArray Z) const {
  const cv::Mat mx = X.getMat(), my = Y.getMat(), mz = Z.getMat();
  const auto shape = detail::array_shape(mx);
  if (detail::array_shape(my) != shape || detail::array_shape(mz) != shape)
    throw ValueError(fmt::format("X, Y and Z must have one shape, got ({}), ({}) and ({})",
                                 fmt::join(shape, ", "), fmt::join(detail::array_shape(my), ", "),
                                 fmt::join(detail::array_shape(mz), ", ")));
  const std::vector<double> xs = detail::element_reals(mx), ys = detail::element_reals(my),
                            zs = detail::element_reals(mz);
  if (xs.empty()) throw ValueError("a surface fit needs sample points, got none");

  const double mean_X = mean(xs), mean_Y = mean(ys), mean_Z = mean(zs);
  const double var_X = variance(xs, mean_X), var_Y = variance(ys, mean_Y);
  const double cov_XY = mean_of_products(xs, ys) - mean_X * mean_Y;
  const double cov_YZ = mean_of_products(ys, zs) - mean_Y * mean_Z;
  const double cov_ZX = mean_of_products(zs, xs) - mean_Z * mean_X;

  const Matrix2 inv = checked_inverse({{{var_X, cov_XY}, {cov_XY, var_Y}}});
  const double a = inv[0][0] * cov_ZX + inv[0][1] * cov_YZ;
  const double b = inv[1][0] * cov_ZX + inv[1][1] * cov_YZ;
  const double c = mean_Z - a * mean_X - b * mean_Y;
  return {a, b, c};
}

}  // namespace mylo::tramble
