// Regression: least-squares fitting of sample points. Stateless: a caller
// makes a throwaway instance and calls one operation:
// auto [a, b, c] = Regression().fitting_surface(X, Y, Z).
#pragma once

#include <opencv2/core.hpp>
#include <tuple>

#include "mylo/utils/tramble/values/export.hpp"

namespace mylo::tramble {

class MYLO_API Regression {
 public:
  // (a, b, c) of the plane z = a * x + b * y + c that minimises the sum of
  // squared differences in z to the samples (X[i], Y[i], Z[i]): the normal
  // equations [[var_X, cov_XY], [cov_XY, var_Y]] (a, b) = (cov_ZX, cov_YZ)
  // with population variances and covariances, solved through the explicit
  // inverse of the 2 x 2 matrix, and c = mean_Z - a * mean_X - b * mean_Y.
  // X, Y and Z: arrays or vectors of one common shape, taken as the flat
  // collection of their elements (any numeric element type).
  // ValueError when the shapes differ, there are no samples, or the matrix
  // is singular (all x equal, all y equal, all points on one line, fewer
  // than three points).
  std::tuple<double, double, double> fitting_surface(cv::InputArray X, cv::InputArray Y,
                                                     cv::InputArray Z) const;
};

}  // namespace mylo::tramble
