#include <fmt/format.h>

#include <Eigen/Core>
#include <Eigen/QR>
#include <Eigen/SVD>
#include <cmath>
#include <limits>
#include <type_traits>

#include "mylo/utils/tramble/arrays/curve_fit.hpp"
#include "mylo/utils/tramble/arrays/mat_helpers.hpp"
#include "mylo/utils/tramble/arrays/mavren.hpp"
#include "mylo/utils/tramble/display/plot.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::tramble {

namespace {

// k * x + y0 - k * x0 with the left slope below x0 and the right one
// elsewhere, in the arithmetic of T (double or float).
template <class T>
T two_piece(T x, double x0, double y0, double k1, double k2) {
  const bool left = x < static_cast<T>(x0);
  const double k = left ? k1 : k2;
  return static_cast<T>(k) * x + static_cast<T>(y0) - static_cast<T>(k * x0);
}

// v truncated toward zero into the integer type T; ValueError where that is
// not possible.
template <class T>
T truncate_to(double v) {
  if (!std::isfinite(v)) throw ValueError("cannot convert a non-finite value to an integer");
  const double t = std::trunc(v);
  const double hi = std::ldexp(1.0, std::numeric_limits<T>::digits);
  const double lo = std::numeric_limits<T>::is_signed ? -hi : 0.0;
  if (t < lo || t >= hi) throw ValueError(fmt::format("value {} does not fit the integer element type", v));
  return static_cast<T>(t);
}

template <class T>
void map_elements(const cv::Mat& src, cv::Mat& dst, double x0, double y0, double k1, double k2) {
  const std::size_t count = src.total() * static_cast<std::size_t>(src.channels());
  const T* in = src.ptr<T>();
  T* out = dst.ptr<T>();
  for (std::size_t i = 0; i < count; ++i) {
    if constexpr (std::is_floating_point_v<T>) {
      out[i] = two_piece<T>(in[i], x0, y0, k1, k2);
    } else {
      out[i] = truncate_to<T>(two_piece<double>(static_cast<double>(in[i]), x0, y0, k1, k2));
    }
  }
}

// A 1-D array or vector (one row or one column) as 64-bit reals.
std::vector<double> to_reals(cv::InputArray a, const char* name) {
  const cv::Mat m = a.getMat();
  if (m.empty()) return {};
  if (m.dims != 2 || m.channels() != 1 || (m.rows != 1 && m.cols != 1))
    throw ValueError(fmt::format("{} must be a one-dimensional array", name));
  return detail::element_reals(m);
}

cv::Mat real_row(const std::vector<double>& v) {
  return cv::Mat(1, static_cast<int>(v.size()), CV_64F, const_cast<double*>(v.data())).clone();
}

}  // namespace

cv::Mat Mavren::piecewise_linear(const cv::Mat& x, double x0, double y0, double k1, double k2) const {
  if (x.empty()) return x.clone();
  const cv::Mat src = x.isContinuous() ? x : x.clone();
  if (src.depth() == CV_16F) {
    cv::Mat wide;
    src.convertTo(wide, CV_32F);
    cv::Mat out;
    piecewise_linear(wide, x0, y0, k1, k2).convertTo(out, CV_16F);
    return out;
  }
  cv::Mat dst(src.dims, src.size.p, src.type());
  switch (src.depth()) {
    case CV_8U:
      map_elements<std::uint8_t>(src, dst, x0, y0, k1, k2);
      break;
    case CV_8S:
      map_elements<std::int8_t>(src, dst, x0, y0, k1, k2);
      break;
    case CV_16U:
      map_elements<std::uint16_t>(src, dst, x0, y0, k1, k2);
      break;
    case CV_16S:
      map_elements<std::int16_t>(src, dst, x0, y0, k1, k2);
      break;
    case CV_32S:
      map_elements<std::int32_t>(src, dst, x0, y0, k1, k2);
      break;
    case CV_32F:
      map_elements<float>(src, dst, x0, y0, k1, k2);
      break;
    case CV_64F:
      map_elements<double>(src, dst, x0, y0, k1, k2);
      break;
    default:
      throw TypeError("unsupported element type");
  }
  return dst;
}

double Mavren::piecewise_linear(double x, double x0, double y0, double k1, double k2) const {
  return two_piece<double>(x, x0, y0, k1, k2);
}

std::int64_t Mavren::piecewise_linear_int(std::int64_t x, double x0, double y0, double k1, double k2) const {
  return truncate_to<std::int64_t>(two_piece<double>(static_cast<double>(x), x0, y0, k1, k2));
}

std::pair<cv::Mat, cv::Mat> Mavren::piecewise_linear_regress(cv::InputArray X, cv::InputArray Y) const {
  const std::vector<double> xs = to_reals(X, "X"), ys = to_reals(Y, "Y");
  const CurveModel model = [](double x, std::span<const double> p) {
    return two_piece<double>(x, p[0], p[1], p[2], p[3]);
  };
  CurveFitResult fit = curve_fit(model, xs, ys, {1.0, 1.0, 1.0, 1.0});
  return {real_row(fit.p), fit.cov};
}

namespace {

// The first right-singular vector of `centred` (n rows of x, y, z), with the
// sign a column-pivoting QR followed by a one-sided Jacobi SVD gives. Only
// fixed 3x3 decompositions are compiled: more than three rows are reduced to
// the QR factor's 3x3 triangle, fewer are solved in closed form.
Eigen::Vector3d principal_direction(const Eigen::Matrix<double, Eigen::Dynamic, 3>& centred) {
  const Eigen::Index n = centred.rows();
  if (n > 3) {
    const Eigen::ColPivHouseholderQR<Eigen::Matrix<double, Eigen::Dynamic, 3>> qr(centred);
    const Eigen::Matrix3d r = qr.matrixQR().topRows<3>().triangularView<Eigen::Upper>();
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(r, Eigen::ComputeFullV);
    return qr.colsPermutation() * svd.matrixV().col(0);
  }
  if (n == 3) {
    const Eigen::Matrix3d square = centred;
    return Eigen::JacobiSVD<Eigen::Matrix3d>(square, Eigen::ComputeFullV).matrixV().col(0);
  }
  // One point, or two (the rows are opposite): the direction of the first
  // row as the Householder reflection of that row orients it; no spread at
  // all gives the first axis.
  const Eigen::Vector3d row = centred.row(0).transpose();
  if (n == 1 || (row[1] == 0 && row[2] == 0)) return Eigen::Vector3d(1, 0, 0);
  return row / (row[0] >= 0 ? -row.norm() : row.norm());
}

}  // namespace

cv::Mat Mavren::line3Dregress(cv::InputArray x, cv::InputArray y, cv::InputArray z, bool show) const {
  const std::vector<double> xs = to_reals(x, "x"), ys = to_reals(y, "y"), zs = to_reals(z, "z");
  if (xs.size() != ys.size() || xs.size() != zs.size())
    throw ValueError(
        fmt::format("x, y and z differ in length ({}, {}, {})", xs.size(), ys.size(), zs.size()));
  if (xs.empty()) throw ValueError("a line fit needs at least one point");
  const auto n = static_cast<Eigen::Index>(xs.size());
  // Three fixed columns: the decomposition below is compiled for this shape
  // only (a fully dynamic SVD costs many seconds of compile time).
  using Points = Eigen::Matrix<double, Eigen::Dynamic, 3>;
  Points data(n, 3);
  for (Eigen::Index i = 0; i < n; ++i) {
    const auto k = static_cast<std::size_t>(i);
    data(i, 0) = xs[k];
    data(i, 1) = ys[k];
    data(i, 2) = zs[k];
  }
  if (!data.allFinite()) throw ValueError("points must not contain infs or NaNs");
  const Eigen::RowVector3d mean = data.colwise().mean();
  const Points centred = data.rowwise() - mean;
  const Eigen::Vector3d d = principal_direction(centred);
  const double x0 = d[0], y0 = d[1], z0 = d[2];
  // For x0 == 0 these divisions give infinities and NaN by IEEE rules, and
  // the result holds NaN: that is the documented outcome, not an error.
  Eigen::Vector3d v(z0, z0 * y0 / x0, -x0 - y0 * y0 / x0);
  v = v / std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);

  if (show) {
    auto segment = [&](const Eigen::Vector3d& dir, int axis) {
      std::vector<double> ends;
      for (double t : {-7.0, 7.0}) ends.push_back(mean[axis] + t * dir[axis]);
      return real_row(ends);
    };
    PlotFigure fig;
    PlotAxes& ax = fig.add_subplot(1, 1, 1, true);
    ax.scatter(real_row(xs), real_row(ys), real_row(zs));
    ax.plot(segment(d, 0), segment(d, 1), segment(d, 2));
    ax.plot(segment(v, 0), segment(v, 1), segment(v, 2));
    fig.show();
  }
  return real_row({v[0], v[1], v[2]});
}

void Mavren::k_mean_cluster(const cv::Mat& /*anArray*/, int /*n_cluster*/) const {}

}  // namespace mylo::tramble
