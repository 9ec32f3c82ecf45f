/*
 * Fits model parameters by least squares. It validates the data, then wraps the model in a
 * residual functor that Eigen's NumericalDiff differentiates by forward differences. Eigen's
 * LevenbergMarquardt minimises from p0. Four of its stop statuses count as convergence; any other
 * status throws with a status-specific message. The covariance is then built from the Jacobian at
 * the result. Every entry stays +inf when it cannot be formed.
 */
#include "mylo/utils/tramble/arrays/curve_fit.hpp"

#include <fmt/format.h>

#include <Eigen/Dense>
#include <cmath>
#include <limits>
#include <unsupported/Eigen/NonLinearOptimization>
#include <unsupported/Eigen/NumericalDiff>

#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo {

namespace {

// Residuals f(x_i, p) - y_i in the form Eigen's solver and NumericalDiff expect.
struct Residuals {
  using Scalar = double;
  using InputType = Eigen::VectorXd;
  using ValueType = Eigen::VectorXd;
  using JacobianType = Eigen::MatrixXd;
  // Both sizes are set at run time: n inputs and m residuals.
  enum { InputsAtCompileTime = Eigen::Dynamic, ValuesAtCompileTime = Eigen::Dynamic };

  // These are non-owning pointers into curve_fit's arguments, valid only while that call runs.
  const CurveModel* f = nullptr;
  const std::vector<double>* x = nullptr;
  const std::vector<double>* y = nullptr;
  int n = 0;

  int inputs() const { return n; }
  // There is one residual per data point, m in all.
  int values() const { return static_cast<int>(x->size()); }
  // The span views the parameter vector without copying it. Returning 0 reports a successful
  // evaluation to the solver.
  int operator()(const Eigen::VectorXd& p, Eigen::VectorXd& r) const {
    const std::span<const double> ps(p.data(), static_cast<std::size_t>(p.size()));
    for (std::size_t i = 0; i < x->size(); ++i) r[static_cast<Eigen::Index>(i)] = (*f)((*x)[i], ps) - (*y)[i];
    return 0;
  }
};

// This gives the message text for each stop status that curve_fit treats as a failure.
const char* failure_text(Eigen::LevenbergMarquardtSpace::Status s) {
  using namespace Eigen::LevenbergMarquardtSpace;
  switch (s) {
    case TooManyFunctionEvaluation:
      return "Number of calls to function has reached maxfev.";
    case FtolTooSmall:
      return "ftol is too small, no further reduction in the sum of squares is possible.";
    case XtolTooSmall:
      return "xtol is too small, no further improvement in the approximate solution is possible.";
    case GtolTooSmall:
      return "gtol is too small, func(x) is orthogonal to the columns of the Jacobian to machine precision.";
    case ImproperInputParameters:
      return "Improper input parameters.";
    // Any other non-converged status gets this generic text.
    default:
      return "the fitter stopped early.";
  }
}

}  // namespace

CurveFitResult curve_fit(const CurveModel& f, const std::vector<double>& xdata,
                         const std::vector<double>& ydata, std::vector<double> p0) {
  const std::size_t m = xdata.size(), n = p0.size();
  // Checks are ordered as follows: lengths, then n == 0, then m < n, then finiteness. For example,
  // ({1}, {1}, {}) fails on n == 0.
  if (ydata.size() != m)
    throw ValueError(fmt::format("x and y data differ in length ({} and {})", m, ydata.size()));
  if (n == 0) throw ValueError("a model needs at least one parameter");
  if (m < n)
    throw ValueError(
        fmt::format("the number of parameters ({}) must not exceed the number of data points ({})", n, m));
  // This loops over both vectors, so x and y are checked the same way.
  for (const auto* v : {&xdata, &ydata})
    for (double d : *v)
      if (!std::isfinite(d)) throw ValueError("array must not contain infs or NaNs");

  Residuals res;
  res.f = &f;
  res.x = &xdata;
  res.y = &ydata;
  res.n = static_cast<int>(n);
  // NumericalDiff's default mode is the forward difference.
  Eigen::NumericalDiff<Residuals> numdiff(res);
  Eigen::LevenbergMarquardt<Eigen::NumericalDiff<Residuals>> lm(numdiff);
  // For example, 3 parameters allow 800 model evaluations.
  lm.parameters.maxfev = static_cast<Eigen::Index>(200 * (n + 1));

  // p0 is taken by value so that its data() is mutable for the Map. Assigning the Map copies it
  // into `p`, which the solver overwrites with the result.
  Eigen::VectorXd p = Eigen::Map<Eigen::VectorXd>(p0.data(), static_cast<Eigen::Index>(n));
  const auto status = lm.minimize(p);
  using namespace Eigen::LevenbergMarquardtSpace;
  // These four statuses mean the tolerance tests were met; everything else is a failure.
  if (status != RelativeReductionTooSmall && status != RelativeErrorTooSmall &&
      status != RelativeErrorAndReductionTooSmall && status != CosinusTooSmall)
    throw Error(std::string("Optimal parameters not found: ") + failure_text(status));

  CurveFitResult out;
  out.p.assign(p.data(), p.data() + n);
  // The matrix starts as all +inf. It stays so on each early return below.
  out.cov = cv::Mat(static_cast<int>(n), static_cast<int>(n), CV_64F,
                    cv::Scalar::all(std::numeric_limits<double>::infinity()));
  // With m == n, S / (m - n) would divide by zero.
  if (m == n) return out;  // no residual degrees of freedom

  // The residuals are recomputed at the final `p` for S.
  Eigen::VectorXd r(static_cast<Eigen::Index>(m));
  res(p, r);
  Eigen::MatrixXd J(static_cast<Eigen::Index>(m), static_cast<Eigen::Index>(n));
  numdiff.df(p, J);
  const Eigen::MatrixXd JtJ = J.transpose() * J;
  // A full-pivoting LU is used so that isInvertible detects a rank-deficient JᵀJ, such as two
  // equal Jacobian columns.
  const Eigen::FullPivLU<Eigen::MatrixXd> lu(JtJ);
  if (!lu.isInvertible()) return out;
  // Worked example for the line y = 1.9x + 0.9 through (0,1), (1,3), (2,4), (3,7). The residuals
  // are -0.1, -0.2, 0.7 and -0.4, so S = 0.70. S / (4 - 2) = 0.35, and cov(0,0) = 0.35 · 4/20 =
  // 0.07.
  const Eigen::MatrixXd cov = lu.inverse() * (r.squaredNorm() / static_cast<double>(m - n));
  // A near-singular JᵀJ can pass isInvertible yet give non-finite entries. Those are also reported
  // as all +inf.
  if (!cov.allFinite()) return out;
  // The values are copied one by one because Eigen stores columns first and cv::Mat stores rows
  // first.
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      out.cov.at<double>(static_cast<int>(i), static_cast<int>(j)) =
          cov(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j));
  return out;
}

}  // namespace mylo
