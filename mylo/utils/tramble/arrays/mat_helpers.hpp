// Helpers for code that works on OpenCV arrays element by element, shared by
// tramble's array operations and the modules built on it (the frame code of
// duskel and brindle):
//   array_shape, array_ndim  the shape of an array, channels as a last axis;
//   load, store              element reads and writes with the library's
//                            conversion rules (truncation, saturation, NaN);
//   element_reals            every element as a 64-bit real;
//   visit_depth              typed dispatch over the OpenCV element depths;
//   patch_box                the window around a centre, slid inside an image;
//   cv_checked               an OpenCV failure turned into ValueError.
// Everything here is inline or a template, so each user compiles its own
// copy and no library exports it.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <opencv2/core.hpp>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "mylo/utils/tramble/values/arith.hpp"
#include "mylo/utils/tramble/values/cv_checked.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::tramble::detail {

// Axes of `m`: its dimensions, plus a last (channel) axis when it has more
// than one channel. A 480 x 640 three-channel image has the shape
// (480, 640, 3); a grey one (480, 640).
inline std::vector<int> array_shape(const cv::Mat& m) {
  std::vector<int> shape(m.size.p, m.size.p + m.dims);
  if (m.channels() > 1) shape.push_back(m.channels());
  return shape;
}
// Number of axes of `m`: its dimensions, plus one when it has several channels.
inline int array_ndim(const cv::Mat& m) { return m.dims + (m.channels() > 1 ? 1 : 0); }

// An element of type T (half floats included) as a 64-bit real.
template <class T>
double load(T v) {
  if constexpr (std::is_same_v<T, cv::float16_t>)
    return static_cast<double>(static_cast<float>(v));
  else
    return static_cast<double>(v);
}

// v stored into an array of element type T: floats round to the nearest;
// integers drop the fraction (toward zero) and are held at the type's ends
// when outside its range; NaN stores as 0.
template <class T>
T store(double v) {
  if constexpr (std::is_same_v<T, cv::float16_t>) {
    return cv::float16_t(static_cast<float>(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(v);
  } else {
    // Written as selects, so that loops of stores vectorise.
    constexpr double lo = static_cast<double>(std::numeric_limits<T>::lowest());
    constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
    double c = v > lo ? v : lo;  // NaN -> lo here, 0 below
    c = c < hi ? c : hi;
    const T t = static_cast<T>(c);
    return v == v ? t : T(0);
  }
}

// Every element of `m` (all axes and channels, in memory order) as a 64-bit
// real.
inline std::vector<double> element_reals(const cv::Mat& m) {
  if (m.empty()) return {};
  cv::Mat d;
  m.convertTo(d, CV_64F);
  if (!d.isContinuous()) d = d.clone();
  const double* p = d.ptr<double>();
  return std::vector<double>(p, p + d.total() * static_cast<std::size_t>(d.channels()));
}

// Calls f(T{}) with T the element type of an OpenCV depth.
template <class F>
decltype(auto) visit_depth(int depth, F&& f) {
  switch (depth) {
    case CV_8U:
      return f(std::uint8_t{});
    case CV_8S:
      return f(std::int8_t{});
    case CV_16U:
      return f(std::uint16_t{});
    case CV_16S:
      return f(std::int16_t{});
    case CV_32S:
      return f(std::int32_t{});
    case CV_32F:
      return f(float{});
    case CV_64F:
      return f(double{});
    case CV_16F:
      return f(cv::float16_t{});
    default:
      throw ValueError("unsupported array depth " + std::to_string(depth));
  }
}

// The box (left, top, right, bottom) of the window of `pad_size` (xp
// columns, yp rows) around `center` (x, y) in an image of `width` columns and
// `height` rows: left = max(x - xp // 2, 0), right = min(left + xp, width),
// rows alike. The window slides inwards at the left and top and is cut
// short at the right and bottom; right < left or bottom < top (a centre
// beyond the far edge) selects nothing.
inline std::array<std::int64_t, 4> patch_box(std::int64_t x, std::int64_t y, std::int64_t xp, std::int64_t yp,
                                             std::int64_t width, std::int64_t height) {
  const std::int64_t left = std::max<std::int64_t>(x - floor_div(xp, std::int64_t{2}), 0);
  const std::int64_t top = std::max<std::int64_t>(y - floor_div(yp, std::int64_t{2}), 0);
  return {left, top, std::min(left + xp, width), std::min(top + yp, height)};
}

// Runs an OpenCV step; its failure becomes ValueError with `what` in front.
using mylo::cv_checked;

}  // namespace mylo::tramble::detail
