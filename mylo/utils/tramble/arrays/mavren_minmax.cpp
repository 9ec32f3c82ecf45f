// Position of the smallest or largest element of a two-dimensional array.
#include <cmath>
#include <type_traits>

#include "mylo/utils/tramble/arrays/mat_helpers.hpp"
#include "mylo/utils/tramble/arrays/mavren.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::tramble {

namespace {

// First position, row by row, of the extreme value. NaN anywhere makes the
// extreme NaN, which no element equals.
template <class T>
std::pair<std::int64_t, std::int64_t> first_extreme(const cv::Mat& im, bool find_min) {
  std::pair<std::int64_t, std::int64_t> best{0, 0};
  double best_v = detail::load(im.ptr<T>(0)[0]);
  for (int y = 0; y < im.rows; ++y) {
    const T* row = im.ptr<T>(y);
    for (int x = 0; x < im.cols; ++x) {
      const double v = detail::load(row[x]);
      if constexpr (!std::is_integral_v<T>) {
        if (std::isnan(v)) throw ValueError("the array holds NaN: no element equals its extreme value");
      }
      if (find_min ? v < best_v : v > best_v) {
        best_v = v;
        best = {y, x};
      }
    }
  }
  return best;
}

}  // namespace

std::pair<std::int64_t, std::int64_t> Mavren::find_minmax_loc(const cv::Mat& im, bool find_min) const {
  if (im.empty()) throw ValueError("zero-size array has no minimum or maximum");
  if (detail::array_ndim(im) != 2)
    throw ValueError("find_minmax_loc needs a two-dimensional array, got " +
                     std::to_string(detail::array_ndim(im)) + " axes");
  return detail::visit_depth(im.depth(), [&](auto t) { return first_extreme<decltype(t)>(im, find_min); });
}

}  // namespace mylo::tramble
