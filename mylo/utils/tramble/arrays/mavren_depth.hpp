// Definitions of the template operations of Mavren's depth-geometry and
// partition sections; included at the end of mavren.hpp.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>

#include "mylo/utils/tramble/arrays/mavren.hpp"
#include "mylo/utils/tramble/arrays/mavren_geometry.hpp"
#include "mylo/utils/tramble/values/arith.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::tramble {

namespace detail {

// A location or coordinate as a whole number, a real one truncated toward
// zero. ValueError for NaN, infinities and values beyond the 64-bit range.
template <class T>
std::int64_t whole_number(T v) {
  if constexpr (std::is_integral_v<T>) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
      // Only unsigned types of 64 bits or more can exceed INT64_MAX, so narrower ones skip the
      // check.
      if (v > static_cast<T>(INT64_MAX)) throw ValueError("integer too large for a 64-bit index");
    }
    return static_cast<std::int64_t>(v);
  } else {
    // A long double passes through double here, so digits beyond 53 bits are lost before
    // truncation.
    return trunc_to_int64(static_cast<double>(v));
  }
}

// a - b exactly, as a double (rounded only beyond 53 bits).
inline double int_difference(std::int64_t a, std::int64_t b) {
  // The 128-bit difference cannot overflow, not even for INT64_MAX - INT64_MIN.
  return static_cast<double>(static_cast<__int128>(a) - static_cast<__int128>(b));
}

// The smallest whole number not below a / b, b > 0.
inline std::int64_t ceil_quotient(__int128 a, std::int64_t b) {
  __int128 q = a / b;
  // Division truncates toward zero, so only a positive a with a remainder needs raising. For
  // example, 7 / 2 gives 3, raised to 4, while -7 / 2 gives -3, which is already the ceiling.
  if (a % b != 0 && a > 0) ++q;
  return static_cast<std::int64_t>(q);
}

}  // namespace detail

template <class T>
requires std::is_arithmetic_v<T> Mavren::Loc3d Mavren::locTo3dloc(const std::vector<std::vector<T>>& locs)
const {
  // Checking the count first lets locs[0] and locs[1] below be read safely.
  if (locs.size() != 2)
    throw ValueError("locs must hold exactly two sequences (rows, columns), got " +
                     std::to_string(locs.size()));
  const std::vector<T>& rows = locs[0];
  const std::vector<T>& cols = locs[1];
  const std::size_t n = rows.size();
  Loc3d out;
  // Each output is sized from the row count alone. If cols is shorter, the entries past the last
  // pair stay zero.
  for (auto& v : out) v.assign(3 * n, 0);
  const std::size_t pairs = std::min(n, cols.size());
  std::size_t count = 0;
  for (std::size_t k = 0; k < pairs; ++k) {
    const std::int64_t y = detail::whole_number(rows[k]);
    const std::int64_t x = detail::whole_number(cols[k]);
    // Each location gives three entries, one per channel. For example, rows {4} and cols {7} give
    // {4, 4, 4}, {7, 7, 7} and {0, 1, 2}.
    for (std::int64_t c = 0; c < 3; ++c, ++count) {
      out[0][count] = y;
      out[1][count] = x;
      out[2][count] = c;
    }
  }
  return out;
}

template <class T>
requires std::is_arithmetic_v<T> std::vector<std::optional<std::vector<T>>> Mavren::get_list_partition(
    const std::vector<T>& alist, std::int64_t n)
const {
  // This returns before the empty check, so an empty list with n < 2 comes back as one bin holding
  // it.
  if (n < 2) return {alist};
  if (alist.empty()) throw ValueError("cannot partition an empty list: it has no smallest value");
  T vmin = alist.front(), vmax = alist.front();
  for (const T& v : alist) {
    if (v < vmin) vmin = v;
    if (vmax < v) vmax = v;
  }
  // The span, and each value's offset from vmin, as exact as a double holds them.
  auto offset = [&](T v) {
    if constexpr (std::is_integral_v<T>)
      return detail::int_difference(static_cast<std::int64_t>(v), static_cast<std::int64_t>(vmin));
    else
      return static_cast<double>(v) - static_cast<double>(vmin);
  };
  // The bin width is the span divided by n.
  const double dv = offset(vmax) / static_cast<double>(n);
  if (dv == 0.0) throw ZeroDivisionError("float division by zero: all values are equal");
  std::vector<std::optional<std::vector<T>>> bins(static_cast<std::size_t>(n));
  for (const T& v : alist) {
    std::int64_t k = trunc_to_int64(offset(v) / dv);
    // Only vmax, or rounding, can land on index n, so it is clamped into the last bin. For
    // example, {0, 5, 10} with n = 2 has width 5, which gives bins {0} and {5, 10}.
    if (k > n - 1) k = n - 1;
    auto& bin = bins[static_cast<std::size_t>(k)];
    // A bin that no value reaches stays nullopt rather than becoming an empty list.
    if (!bin) bin.emplace();
    bin->push_back(v);
  }
  return bins;
}

template <class A, class B>
requires std::is_arithmetic_v<A> && std::is_arithmetic_v<B>
auto Mavren::get_range_partition(A start, B end, std::int64_t n) const {
  // Only when both ends are integers are the pairs int64; otherwise both ends become double.
  if constexpr (std::is_integral_v<A> && std::is_integral_v<B>) {
    const std::int64_t s = detail::whole_number(start), e = detail::whole_number(end);
    if (n < 2) return std::vector<std::pair<std::int64_t, std::int64_t>>{{s, e}};
    const __int128 span = static_cast<__int128>(e) - s;
    // The step is the ceiling of span / n, so 0 to 10 with n = 3 steps by 4.
    return detail::range_partition(s, e, detail::ceil_quotient(span, n));
  } else {
    const double s = static_cast<double>(start), e = static_cast<double>(end);
    if (n < 2) return std::vector<std::pair<double, double>>{{s, e}};
    // The real step is also rounded up to a whole number, so 0.0 to 1.0 with n = 4 steps by 1.
    return detail::range_partition(s, e, trunc_to_int64(std::ceil((e - s) / static_cast<double>(n))));
  }
}

template <class T>
Mavren::CellIndices<std::conditional_t<std::is_integral_v<T>, std::int64_t, double>> Mavren::meshgrid_locs(
    const std::vector<cv::Point_<T>>& pts, std::array<std::int64_t, 2> partitions) const {
  using R = std::conditional_t<std::is_integral_v<T>, std::int64_t, double>;
  // Fewer than two points yield one list of zeros, one per point, instead of the per-axis pair.
  // This happens before the partition counts are checked.
  if (pts.size() < 2) return std::vector<std::int64_t>(pts.size(), 0);
  const auto [px, py] = partitions;
  if (px == 0 || py == 0) throw ZeroDivisionError("division by zero: a partition count is 0");
  std::vector<R> X, Y;
  X.reserve(pts.size());
  Y.reserve(pts.size());
  for (const auto& p : pts) {
    if constexpr (std::is_integral_v<T>) {
      X.push_back(detail::whole_number(p.x));
      Y.push_back(detail::whole_number(p.y));
    } else {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) throw ValueError("point coordinates must be finite");
      X.push_back(static_cast<double>(p.x));
      Y.push_back(static_cast<double>(p.y));
    }
  }
  // Cell indices along one axis: floor((v - vmin) / ceil(extent / count)).
  auto cells = [](std::vector<R>& v, std::int64_t count) {
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    const R vmin = *lo;
    std::int64_t size;
    if constexpr (std::is_integral_v<T>) {
      // The extent counts both end values, so a span from 0 to 9 is 10.
      const __int128 extent = static_cast<__int128>(*hi) - vmin + 1;
      if (extent > static_cast<__int128>(INT64_MAX))
        throw ValueError("points span more than a 64-bit integer holds");
      size = trunc_to_int64(std::ceil(static_cast<double>(extent) / static_cast<double>(count)));
      // For example, xs {0, 5, 9} with count 2 give size ceil(10 / 2) = 5 and cells 0, 1 and 1.
      for (R& x : v) x = floor_div(static_cast<std::int64_t>(static_cast<__int128>(x) - vmin), size);
    } else {
      const double extent = (*hi - vmin) + 1.0;
      size = trunc_to_int64(std::ceil(extent / static_cast<double>(count)));
      for (R& x : v) x = floor_div(x - vmin, static_cast<double>(size));
    }
  };
  // partitions[0] divides x and partitions[1] divides y.
  cells(X, px);
  cells(Y, py);
  return std::pair<std::vector<R>, std::vector<R>>{std::move(X), std::move(Y)};
}

// Tiles are ceil(height / partitions[0]) rows by ceil(width / partitions[1]) columns, and loc is
// (tile row, tile column). Each edge is index * step, with bottom and right clamped to the frame.
// For example, height 100 in 3 parts gives 34 rows per tile, so tile row 2 spans rows 68 to 100.
// The crop is returned with its left and top offsets.
template <class Frame>
auto Mavren::get_single_rgbd_partition(const Frame& rgbd, std::array<std::int64_t, 2> partitions,
                                       std::array<std::int64_t, 2> loc) const
    -> std::tuple<decltype(rgbd.crop({})), std::int64_t, std::int64_t> {
  if (!rgbd.width || !rgbd.height) throw ValueError("the frame has no size yet: set an image first");
  const std::int64_t h = *rgbd.height, w = *rgbd.width;
  for (std::int64_t count : partitions) {
    // Zero is rejected before the sign check, so it raises ZeroDivisionError rather than
    // ValueError.
    if (count == 0) throw ZeroDivisionError("division by zero");
    if (count < 0) throw ValueError("partition counts must be positive, not " + std::to_string(count));
  }
  const std::int64_t hp = detail::ceil_quotient(h, partitions[0]);
  const std::int64_t wp = detail::ceil_quotient(w, partitions[1]);
  // index * step as a whole number, exactly.
  auto edge = [](__int128 index, std::int64_t step) {
    // The product is formed in 128 bits, so it can be range-checked before narrowing.
    const __int128 v = index * step;
    if (v < INT64_MIN || v > INT64_MAX) throw ValueError("tile edge beyond the 64-bit range");
    return static_cast<std::int64_t>(v);
  };
  const auto [yp, xp] = loc;
  const std::int64_t top = edge(yp, hp), bottom = std::min(h, edge(static_cast<__int128>(yp) + 1, hp));
  const std::int64_t left = edge(xp, wp), right = std::min(w, edge(static_cast<__int128>(xp) + 1, wp));
  return {rgbd.crop({.left = left, .top = top, .right = right, .bottom = bottom}), left, top};
}

}  // namespace mylo::tramble
