/*
 * Builds a rectangle from two corners by taking the min and max on each axis, then derives the
 * inclusive sizes and a floored centre. Overloaded helpers choose checked 64-bit arithmetic or
 * plain double arithmetic by argument type. center_bias measures each point's distance from (xc,
 * yc) in units of half of diag(). The cv::Mat form converts its rows to PointF and reuses that
 * path. Both RectT instantiations are emitted here to match the extern declarations in the header.
 */
#include "mylo/utils/tramble/geometry/rect.hpp"

#include <algorithm>
#include <cmath>

#include "mylo/utils/tramble/values/arith.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::tramble {

namespace {

// b - a + 1, the inclusive extent.
std::int64_t extent(std::int64_t a, std::int64_t b) { return checked_add(checked_sub(b, a), 1); }
// No overflow check for doubles; corners -0.5 and 1.5 give 3.0.
double extent(double a, double b) { return b - a + 1; }

// Rounds toward minus infinity, so -3 and 0 give -2.
std::int64_t half_sum(std::int64_t a, std::int64_t b) { return floor_mid(a, b); }
// Same floor rule for doubles: -3.0 and 0.0 give -1.5, floored to -2.0.
double half_sum(double a, double b) { return floor_div(a + b, 2.0); }

template <class U>
std::vector<double> bias(double xc, double yc, double half_diag, const std::vector<PointT<U>>& pts) {
  // Rejects an empty list before any output is built.
  if (pts.empty()) throw ValueError("center_bias needs at least one point");
  std::vector<double> out;
  out.reserve(pts.size());
  for (const auto& p : pts) {
    double dx = static_cast<double>(p[0]) - xc;
    double dy = static_cast<double>(p[1]) - yc;
    // In a 0..9 square the centre is (4, 4) and half the diagonal is sqrt(200)/2 ≈ 7.07, so (9, 9)
    // gives 1.0 and (0, 0) gives 0.8.
    out.push_back(std::sqrt(dx * dx + dy * dy) / half_diag);
  }
  return out;
}

}  // namespace

// The initializers read earlier fields, so they depend on the header's declaration order: left,
// top, right, bottom, lefttop, rightbottom, height, width, maxsize, xc, yc.
template <class T>
RectT<T>::RectT(PointT<T> pt1, PointT<T> pt2)
    : left(std::min(pt1[0], pt2[0])),
      top(std::min(pt1[1], pt2[1])),
      right(std::max(pt1[0], pt2[0])),
      bottom(std::max(pt1[1], pt2[1])),
      lefttop{left, top},
      rightbottom{right, bottom},
      height(extent(top, bottom)),
      width(extent(left, right)),
      maxsize(width > height ? width : height),
      xc(half_sum(left, right)),
      yc(half_sum(top, bottom)) {}

template <class T>
double RectT<T>::diag() const {
  // Casting before squaring keeps the products out of 64-bit integer arithmetic.
  double h = static_cast<double>(height), w = static_cast<double>(width);
  return std::sqrt(h * h + w * w);
}

template <class T>
std::vector<double> RectT<T>::center_bias(const std::vector<Point>& pts) const {
  return bias(static_cast<double>(xc), static_cast<double>(yc), diag() / 2, pts);
}

template <class T>
std::vector<double> RectT<T>::center_bias(const std::vector<PointF>& pts) const {
  return bias(static_cast<double>(xc), static_cast<double>(yc), diag() / 2, pts);
}

template <class T>
std::vector<double> RectT<T>::center_bias(const cv::Mat& pts) const {
  if (pts.dims != 2 || pts.channels() != 1 || pts.cols != 2)
    throw ValueError("points must be an N x 2 single-channel array");
  cv::Mat d;
  // The conversion yields a CV_64F matrix, so at<double> is valid for integer input and for
  // non-continuous views.
  pts.convertTo(d, CV_64F);
  // A 0 x 2 array passes the layout check and fails later in bias as an empty list.
  std::vector<PointF> rows(static_cast<std::size_t>(d.rows));
  for (int r = 0; r < d.rows; ++r) rows[r] = {d.at<double>(r, 0), d.at<double>(r, 1)};
  return center_bias(rows);
}

// Explicit instantiations for the two element types the header's static_assert allows.
template class RectT<std::int64_t>;
template class RectT<double>;

}  // namespace mylo::tramble
