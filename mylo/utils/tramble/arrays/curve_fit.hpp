// Non-linear least-squares curve fitting by Levenberg-Marquardt.
#pragma once

#include <functional>
#include <opencv2/core.hpp>
#include <span>
#include <vector>

#include "mylo/utils/tramble/values/export.hpp"

namespace mylo {

// Value of a model at abscissa x for parameters p.
using CurveModel = std::function<double(double x, std::span<const double> p)>;

struct MYLO_API CurveFitResult {
  std::vector<double> p;  // parameters at the minimum
  cv::Mat cov;            // n x n CV_64F covariance estimate of p
};

// Minimises sum_i (f(xdata[i], p) - ydata[i])^2 over p, starting at p0, by
// Levenberg-Marquardt iterations (MINPACK's method: forward-difference
// Jacobian with steps sqrt(eps)·|p_j|, relative tolerances 1.49012e-8 on the
// sum of squares and on p, at most 200·(n + 1) model evaluations).
// cov = (JᵀJ)⁻¹ · S / (M - n), with J the forward-difference Jacobian of the
// residuals and S their sum of squares at the result, M the number of points
// and n of parameters; every entry is +inf when M == n or JᵀJ is singular.
// ValueError: unequal lengths, M < n, n == 0, or a NaN or infinity in the
// data. mylo::Error ("Optimal parameters not found: ...") when the fitter
// stops without meeting its tolerances.
MYLO_API CurveFitResult curve_fit(const CurveModel& f, const std::vector<double>& xdata,
                                  const std::vector<double>& ydata, std::vector<double> p0);

}  // namespace mylo
