// Rect: the axis-aligned pixel rectangle whose two corner pixels belong to
// it (width = right - left + 1). The fields keep the numeric type of the
// corners: Rect has 64-bit integer corners, RectF floating-point ones.
#pragma once

#include <array>
#include <cstdint>
#include <opencv2/core.hpp>
#include <type_traits>
#include <vector>

#include "mylo/utils/tramble/values/export.hpp"

namespace mylo::tramble {

// A point (x, y) = (column, row).
template <class T>
using PointT = std::array<T, 2>;
using Point = PointT<std::int64_t>;
using PointF = PointT<double>;

template <class T>
class MYLO_API RectT {
  static_assert(std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>,
                "RectT holds 64-bit integer or double corners");

 public:
  using value_type = T;

  // Any two opposite corners, in any order. For integer corners xc and yc
  // are the floor of half the sum (a sum of -3 gives -2). ValueError when an
  // integer field would overflow 64 bits.
  RectT(PointT<T> pt1, PointT<T> pt2);

  // Plain fields, set once by the constructor; nothing recomputes them.
  T left, top, right, bottom;
  PointT<T> lefttop, rightbottom;
  T height, width, maxsize;
  T xc, yc;

  // Length of the diagonal, sqrt(width² + height²); never 0.
  double diag() const;
  // Distance of each point from (xc, yc), in half diagonals, in the order
  // of `pts`. ValueError for an empty list.
  std::vector<double> center_bias(const std::vector<Point>& pts) const;
  std::vector<double> center_bias(const std::vector<PointF>& pts) const;
  // The same for the rows of an N x 2 single-channel numeric array.
  // ValueError for another layout or no rows.
  std::vector<double> center_bias(const cv::Mat& pts) const;
  // A new rectangle built again from lefttop and rightbottom.
  RectT copy() const { return RectT(lefttop, rightbottom); }
};

using Rect = RectT<std::int64_t>;
using RectF = RectT<double>;

extern template class RectT<std::int64_t>;
extern template class RectT<double>;

}  // namespace mylo::tramble
