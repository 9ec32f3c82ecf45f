// Mavren: stateless array helpers. A caller makes a throwaway instance and
// calls one operation: Mavren().line3Dregress(x, y, z).
#pragma once

#include <concepts>
#include <cstdint>
#include <utility>

#include <opencv2/core.hpp>

namespace mylo::tramble {

class Mavren {
 public:
  // ---- curve and line fitting -----------------------------------------------

  // Two-piece linear function, continuous at the breakpoint (x0, y0): slope
  // k1 where x < x0, slope k2 everywhere else (x0 itself and NaN included).
  // Each value is k * x + y0 - k * x0, in that order of operations.
  // The result has the shape, channels and element type of `x`; 32-bit (and
  // 16-bit) real arrays are computed in 32-bit reals, the others in 64-bit
  // reals, and integer arrays keep the values truncated toward zero
  // (ValueError when a value is not finite or does not fit the type).
  cv::Mat piecewise_linear(const cv::Mat& x, double x0, double y0, double k1, double k2) const;
  double piecewise_linear(double x, double x0, double y0, double k1, double k2) const;
  // A whole-number x gives a whole number, truncated toward zero.
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  std::int64_t piecewise_linear(I x, double x0, double y0, double k1, double k2) const {
    return piecewise_linear_int(static_cast<std::int64_t>(x), x0, y0, k1, k2);
  }

  // Least-squares fit of piecewise_linear to the points (X[i], Y[i]) by
  // Levenberg-Marquardt from (x0, y0, k1, k2) = (1, 1, 1, 1), unbounded, with
  // a forward-difference Jacobian. X and Y: 1-D arrays or vectors of equal
  // length M, any numeric element type. Returns (p, e): p a 1 x 4 CV_64F row
  // of the fitted (x0, y0, k1, k2), e their 4 x 4 CV_64F covariance
  // (JᵀJ)⁻¹ · S / (M - 4) with J the Jacobian and S the sum of squared
  // residuals at p; every entry of e is +inf when M == 4 or JᵀJ is singular.
  // ValueError for unequal lengths, fewer than four points or a NaN or
  // infinity in the data; mylo::Error when no optimum is found within the
  // fitter's limit of model evaluations.
  std::pair<cv::Mat, cv::Mat> piecewise_linear_regress(cv::InputArray X, cv::InputArray Y) const;

  // Fits a straight line to the points (x[i], y[i], z[i]) (the principal
  // axis d = (x0, y0, z0) of the centred points, a unit vector whose sign the
  // decomposition picks) and returns the 1 x 3 CV_64F unit vector
  // v = (z0, z0*y0/x0, -x0 - y0*y0/x0) / |...|, perpendicular to d in the
  // plane of d and the third axis. With `show` true it first shows the
  // points, the segments centroid ± 7·d and centroid ± 7·v in a 3-D plot and
  // returns when that window is closed.
  // A direction with x0 == 0 (a line perpendicular to the first axis) makes
  // the divisions follow IEEE rules: the result then holds NaN, no error.
  // ValueError when the lengths differ, there are no points, or a value is
  // NaN or infinite.
  cv::Mat line3Dregress(cv::InputArray x, cv::InputArray y, cv::InputArray z,
                        bool show = false) const;

  // Would prepare a k-means estimator of `n_cluster` clusters started at the
  // rows of `anArray`; since such an estimator is never fitted nor kept,
  // nothing is computed and nothing is returned, for any input.
  void k_mean_cluster(const cv::Mat& anArray, int n_cluster) const;

 private:
  std::int64_t piecewise_linear_int(std::int64_t x, double x0, double y0, double k1,
                                    double k2) const;
};

}  // namespace mylo::tramble
