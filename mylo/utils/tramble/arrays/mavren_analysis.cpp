// Array analysis: grid cells of point sets, value sparsing, extremes per
// grid cell and groups of connected values.
#include "mylo/utils/tramble/arrays/mavren_analysis.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <type_traits>

#include "mylo/utils/tramble/arrays/mat_helpers.hpp"
#include "mylo/utils/tramble/arrays/mavren.hpp"
#include "mylo/utils/tramble/values/arith.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::tramble {

namespace {

using Int = __int128;

// Grid counts (rows, columns): ZeroDivisionError for 0, ValueError for a
// negative count.
void check_partitions(const std::array<std::int64_t, 2>& partitions) {
  // Each count is checked in turn, so {0, -2} raises ZeroDivisionError and {-1, 0} raises
  // ValueError.
  for (std::int64_t p : partitions) {
    if (p == 0) throw ZeroDivisionError("division by zero: a partition count is 0");
    if (p < 0) throw ValueError(fmt::format("partition counts must be positive, got {}", p));
  }
}

// ceil(a / b) for a >= 0 and b > 0, in the arithmetic of the coordinates:
// exact for whole numbers, the real quotient rounded up for reals.
template <class C>
C ceil_div(C a, C b) {
  // Whole-number coordinates arrive as __int128, so a + b - 1 stays in range for extents up to
  // 2^64; e.g. h = 2^64 and b = 2 give 2^63.
  if constexpr (std::is_floating_point_v<C>)
    return std::ceil(a / b);
  else
    return (a + b - 1) / b;
}

// ---- grid cells of point sets ---------------------------------------------------

// Number m of cell boundaries bxmin + i * wp (i >= 0) below bxmax.
template <class C>
std::int64_t cell_count(C bxmin, C bxmax, C wp) {
  // An empty or reversed range has no cells.
  if (!(bxmin < bxmax)) return 0;
  if constexpr (std::is_floating_point_v<C>) {
    auto bound = [&](std::int64_t i) { return bxmin + static_cast<double>(i) * wp; };
    // The estimate is then moved until bound(m - 1) < bxmax <= bound(m); e.g. bxmin 0, bxmax 5.5,
    // wp 2 give 3 cells starting at 0, 2 and 4.
    std::int64_t m = trunc_to_int64(std::ceil((bxmax - bxmin) / wp));
    // Rounding may put the estimate one off either way.
    while (m > 0 && !(bound(m - 1) < bxmax)) --m;
    while (bound(m) < bxmax) ++m;
    return m;
  } else {
    // Exact: bxmin 0, bxmax 9, wp 3 give 3 cells starting at 0, 3 and 6.
    return static_cast<std::int64_t>(ceil_div(bxmax - bxmin, wp));
  }
}

// The partition of N >= 10 points with coordinates X, Y (whole numbers as
// Int, reals as double).
template <class C>
Mavren::GridPartition grid_partition(const std::vector<C>& X, const std::vector<C>& Y,
                                     std::array<std::int64_t, 2> partitions, bool onlyBound) {
  check_partitions(partitions);
  const auto [P0, P1] = partitions;
  const std::size_t n = X.size();
  const auto [xlo, xhi] = std::minmax_element(X.begin(), X.end());
  const auto [ylo, yhi] = std::minmax_element(Y.begin(), Y.end());
  const C xmin = *xlo, ymin = *ylo;
  // The largest coordinate counts as occupied, so x 0..8 gives w = 9; reals get the same + 1.
  const C w = (*xhi + 1) - xmin, h = (*yhi + 1) - ymin;
  // Ceilings make P0 bands of hp cover h; e.g. h 5 and P0 4 give hp 2 and bands [0, 2), [2, 4),
  // [4, 5), the fourth starting past the end.
  const C hp = ceil_div(h, static_cast<C>(P0)), wp = ceil_div(w, static_cast<C>(P1));

  // Point indices by ascending y, ties by index, so each band is one run.
  std::vector<std::size_t> by_y(n);
  std::iota(by_y.begin(), by_y.end(), std::size_t{0});
  std::stable_sort(by_y.begin(), by_y.end(), [&](std::size_t a, std::size_t b) { return Y[a] < Y[b]; });
  // Position in by_y of the first point whose y is at least v; two calls bracket the band [top,
  // bottom).
  auto first_not_below = [&](C v) {
    return std::lower_bound(by_y.begin(), by_y.end(), v,
                            [&](std::size_t i, C bound) { return Y[i] < bound; });
  };

  Mavren::GridPartition out;
  // inds lists point indices cell after cell; lens holds each emitted cell's running end in inds,
  // not its length, so cell j is inds[lens[j - 1] .. lens[j]).
  auto& [inds, lens] = out;
  std::vector<std::pair<C, std::int64_t>> band;  // (x, index), by x then index
  std::vector<std::int64_t> cell;
  for (std::int64_t yp = 0; yp < P0; ++yp) {
    const C offset = static_cast<C>(yp) * hp;
    // From here on every band starts at or past its own end: all are empty.
    if (!(offset < h)) break;
    const C top = ymin + offset;
    // The last band is clipped to h; e.g. h 5, hp 2, yp 2 give rows ymin + 4 to ymin + 5.
    const C bottom = ymin + std::min(static_cast<C>(yp + 1) * hp, h);
    const auto first = first_not_below(top), last = first_not_below(bottom);
    // A band without points adds nothing to inds or lens.
    if (first >= last) continue;
    band.clear();
    for (auto it = first; it != last; ++it) band.emplace_back(X[*it], static_cast<std::int64_t>(*it));
    std::sort(band.begin(), band.end());
    // Columns start at this band's own smallest x, not the global xmin, but use the global wp: a
    // band of x 4..9 with wp 5 gets cells [4, 9) and [9, 10).
    const C bxmin = band.front().first, bxmax = band.back().first + 1;
    const std::int64_t m = cell_count(bxmin, bxmax, wp);
    std::size_t k = 0;
    for (std::int64_t i = 0; i < m; ++i) {
      // The last cell ends at bxmax and so takes every remaining point of the band.
      const C right = i + 1 < m ? bxmin + static_cast<C>(i + 1) * wp : bxmax;
      cell.clear();
      // band is sorted by x, so k only moves forward and each point lands in one cell; an empty
      // cell still emits a lens entry equal to the previous one.
      for (; k < band.size() && band[k].first < right; ++k) cell.push_back(band[k].second);
      // The test uses the requested P0, not the last band holding points: when trailing bands are
      // empty, the last visited band keeps only its first and last cells under onlyBound.
      const bool boundary = yp == 0 || yp == P0 - 1 || i == 0 || i == m - 1;
      // Skipped only after collecting, so k has already moved past this cell's points.
      if (onlyBound && !boundary) continue;
      // Indices within a cell are ascending, whatever their x order.
      std::sort(cell.begin(), cell.end());
      inds.insert(inds.end(), cell.begin(), cell.end());
      lens.push_back(static_cast<std::int64_t>(inds.size()));
    }
  }
  return out;
}

// The result for fewer than 10 points: one group of all of them.
Mavren::GridPartition single_group(std::size_t n) {
  // Indices 0 .. n - 1 in one cell; n = 0 gives empty inds and lens {0}.
  std::vector<std::int64_t> inds(n);
  std::iota(inds.begin(), inds.end(), std::int64_t{0});
  return {std::move(inds), {static_cast<std::int64_t>(n)}};
}

// Below this many points no grid is built and partitions is not examined.
constexpr std::size_t kFewestGridPoints = 10;

// Whole-number coordinates exactly, real ones as finite doubles.
template <class T>
auto coordinate(T v) {
  if constexpr (std::is_integral_v<T>) {
    // __int128 holds any difference of two 64-bit values, e.g. kMax + 1 - kMin = 2^64.
    return static_cast<Int>(v);
  } else {
    // NaN and infinity are refused before any grid arithmetic.
    const double d = detail::load(v);
    if (!std::isfinite(d)) throw ValueError("point coordinates must be finite");
    return d;
  }
}

// __int128 for integral element types, double otherwise.
template <class T>
using CoordinateOf = decltype(coordinate(T{}));

// ---- value sparsing ----------------------------------------------------------------

// Median of the sorted s[0 .. n - 1] (n >= 1), truncated toward zero; the
// mean of the two middle values is taken exactly.
std::int64_t truncated_median(const std::int64_t* s, std::size_t n) {
  // Even counts add the two middle values in 128 bits, so kMax + (kMax - 1) cannot overflow, then
  // divide truncating: {-3, -2} gives -2.
  if (n % 2 == 1) return s[n / 2];
  return static_cast<std::int64_t>((static_cast<Int>(s[n / 2 - 1]) + s[n / 2]) / 2);
}

// The median of sorted values when it is one of them, else `fallback`.
std::int64_t representative(const std::int64_t* s, std::size_t n, std::int64_t fallback) {
  const std::int64_t med = truncated_median(s, n);
  // {0, 10} has median 5, which is not among the values, so the fallback is returned.
  return std::binary_search(s, s + n, med) ? med : fallback;
}

// ---- connected values ------------------------------------------------------------------

template <class T>
bool gap_above(T lower, T upper, double value) {
  // Sorted neighbours further apart than value start a new group; a gap equal to value connects
  // them.
  if constexpr (std::is_integral_v<T>) {
    // Exact: a difference of two 64-bit integers fits the 64-bit mantissa.
    const auto gap = static_cast<long double>(static_cast<Int>(upper) - static_cast<Int>(lower));
    return gap > static_cast<long double>(value);
  } else {
    // A NaN gap compares false, so a NaN joins the group before it.
    return static_cast<double>(static_cast<T>(upper - lower)) > value;
  }
}

// Mean of s[first .. last - 1] truncated toward zero.
template <class T>
std::int64_t truncated_mean(const T* first, const T* last) {
  // Callers pass non-empty groups, so count is at least 1.
  const auto count = last - first;
  if constexpr (std::is_integral_v<T>) {
    Int sum = 0;
    for (const T* p = first; p != last; ++p) sum += static_cast<Int>(*p);
    const Int q = sum / count;  // truncates toward zero
    // The 128-bit sum lets a mean such as UINT64_MAX be computed, then refused for not fitting
    // int64.
    if (q > INT64_MAX || q < INT64_MIN) throw ValueError("mean does not fit a 64-bit integer");
    return static_cast<std::int64_t>(q);
  } else {
    double sum = 0.0;
    for (const T* p = first; p != last; ++p) sum += static_cast<double>(*p);
    // E.g. {0.2, 0.9} gives 0.55, truncated to 0.
    return trunc_to_int64(sum / static_cast<double>(count));
  }
}

}  // namespace

// ---- grid cells of point sets ---------------------------------------------------------

template <class T>
Mavren::GridPartition Mavren::get_grid_locs_partition(const std::vector<cv::Point_<T>>& pts,
                                                      std::array<std::int64_t, 2> partitions,
                                                      bool onlyBound) const {
  // Returns before partitions or coordinates are examined.
  if (pts.size() < kFewestGridPoints) return single_group(pts.size());
  // Converting every point up front refuses a NaN anywhere before partitioning starts.
  std::vector<CoordinateOf<T>> X, Y;
  X.reserve(pts.size());
  Y.reserve(pts.size());
  for (const auto& p : pts) {
    X.push_back(coordinate(p.x));
    Y.push_back(coordinate(p.y));
  }
  return grid_partition(X, Y, partitions, onlyBound);
}

// Explicit instantiations for the four point coordinate types below.
template Mavren::GridPartition Mavren::get_grid_locs_partition(const std::vector<cv::Point_<int>>&,
                                                               std::array<std::int64_t, 2>, bool) const;
template Mavren::GridPartition Mavren::get_grid_locs_partition(const std::vector<cv::Point_<std::int64_t>>&,
                                                               std::array<std::int64_t, 2>, bool) const;
template Mavren::GridPartition Mavren::get_grid_locs_partition(const std::vector<cv::Point_<float>>&,
                                                               std::array<std::int64_t, 2>, bool) const;
template Mavren::GridPartition Mavren::get_grid_locs_partition(const std::vector<cv::Point_<double>>&,
                                                               std::array<std::int64_t, 2>, bool) const;

Mavren::GridPartition Mavren::get_grid_locs_partition(const cv::Mat& pts,
                                                      std::array<std::int64_t, 2> partitions,
                                                      bool onlyBound) const {
  // Rows are points; an empty Mat yields one empty group.
  const std::size_t n = pts.empty() ? 0 : static_cast<std::size_t>(pts.size[0]);
  if (n < kFewestGridPoints) return single_group(n);
  // k counts values per point over columns and channels: N x 3 one-channel gives 3, N x 1
  // two-channel gives 2.
  const std::size_t k = pts.total() * static_cast<std::size_t>(pts.channels()) / n;
  // Only the first two values of a point are read as x and y; extra ones are ignored.
  if (k < 2) throw ValueError(fmt::format("points need two coordinates (x, y), got {}", k));
  // A non-continuous view is copied so point i starts at element i * k of one buffer.
  const cv::Mat flat = pts.isContinuous() ? pts : pts.clone();
  // T is taken from the type of the value visit_depth passes for the Mat's depth.
  return detail::visit_depth(flat.depth(), [&](auto t) {
    using T = decltype(t);
    const T* v = flat.ptr<T>();
    std::vector<CoordinateOf<T>> X(n), Y(n);
    for (std::size_t i = 0; i < n; ++i) {
      X[i] = coordinate(v[i * k]);
      Y[i] = coordinate(v[i * k + 1]);
    }
    return grid_partition(X, Y, partitions, onlyBound);
  });
}

// ---- value sparsing ----------------------------------------------------------------

std::vector<std::int64_t> Mavren::sparsing_values(const std::vector<std::int64_t>& values,
                                                  std::int64_t dy) const {
  if (values.empty()) throw ValueError("no values to sparse: an empty sequence has no smallest value");
  std::vector<std::int64_t> s = values;
  std::sort(s.begin(), s.end());
  const std::int64_t ymin = s.front();
  const Int spread = static_cast<Int>(s.back()) - ymin;
  // One band: the median is taken over all values, duplicates included, with the first input value
  // as fallback; {8, 2} has median 5, absent, so 8.
  if (spread <= dy) return {representative(s.data(), s.size(), values.front())};

  // Checked only after the single-band case, so {3, 3, 3} with dy 0 still gives {3}; spread is
  // never negative, so any negative dy reaches here and yields nothing.
  if (dy == 0) throw ValueError("band width dy must not be zero");
  if (dy < 0) return {};
  // From here representatives use distinct values: {2, 2, 2, 3, 4} gives median 3.
  s.erase(std::unique(s.begin(), s.end()), s.end());
  // Bands start at ymin + j * dy below ymax; the last one runs to ymax.
  const Int last_band = ceil_div(spread, static_cast<Int>(dy)) - 1;
  std::vector<std::int64_t> out;
  for (std::size_t first = 0; first < s.size();) {
    // A value at ymax would open a band of its own; the clamp puts it in the last one: {0, 20}
    // with dy 10 has last_band 1, and 20 lands there, not in band 2.
    const Int band = std::min((static_cast<Int>(s[first]) - ymin) / dy, last_band);
    std::size_t end = first + 1;
    while (end < s.size() && std::min((static_cast<Int>(s[end]) - ymin) / dy, last_band) == band) ++end;
    // The fallback is the band's smallest value: {10, 20} has median 15, absent, so 10.
    out.push_back(representative(s.data() + first, end - first, s[first]));
    first = end;
  }
  return out;
}

// ---- extremes per grid cell --------------------------------------------------------

std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>> Mavren::find_partial_minmax_locs(
    const cv::Mat& im, std::array<std::int64_t, 2> partitions, bool find_min) const {
  // Each cell goes to this object's find_minmax_loc, so a derived class's override searches every
  // cell.
  return detail::partial_minmax_locs(im, partitions, find_min, [this](const cv::Mat& cell, bool fmin) {
    return find_minmax_loc(cell, fmin);
  });
}

namespace detail {

std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>> partial_minmax_locs(
    const cv::Mat& im, std::array<std::int64_t, 2> partitions, bool find_min, const CellSearch& search) {
  // An empty Mat has 0 dimensions and is refused here.
  if (im.dims != 2)
    throw ValueError(fmt::format("a grid search needs a two-dimensional array, got {} axes", im.dims));
  check_partitions(partitions);
  const auto [P0, P1] = partitions;
  const std::int64_t h = im.rows, w = im.cols;
  // 481 rows in 5 bands give hp 97; the last band holds rows 388 to 480.
  const std::int64_t hp = ceil_quotient(h, P0), wp = ceil_quotient(w, P1);
  std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>> out;
  // Bounds of band (or column) p along an axis of length n, clipped to it.
  auto span = [](std::int64_t p, std::int64_t size, std::int64_t n) {
    // Products are taken in 128 bits and both ends clipped to n, so a cell past the border becomes
    // the empty range [n, n).
    const Int lo = static_cast<Int>(p) * size, hi = lo + size;
    return cv::Range(static_cast<int>(std::min<Int>(lo, n)), static_cast<int>(std::min<Int>(hi, n)));
  };
  for (std::int64_t yp = 0; yp < P0; ++yp) {
    const cv::Range rows = span(yp, hp, h);
    for (std::int64_t xp = 0; xp < P1; ++xp) {
      const cv::Range cols = span(xp, wp, w);
      // Adding the cell's start turns a location inside the view into a whole-image one.
      const auto [y0, x0] = search(im(rows, cols), find_min);
      out.first.push_back(checked_add(y0, rows.start));
      out.second.push_back(checked_add(x0, cols.start));
    }
  }
  return out;
}

}  // namespace detail

// ---- connected values ------------------------------------------------------------------

template <class T>
requires std::is_arithmetic_v<T> &&
    (!std::same_as<T, bool>)Mavren::ConnectedValues<T> Mavren::reduce_connected_redundancy(
        const std::vector<T>& anArray, double value, std::string_view mode) const {
  if (anArray.empty())
    throw ValueError("no values to reduce: an empty group has no minimum, maximum or mean");
  std::vector<T> s = anArray;
  if constexpr (std::is_floating_point_v<T>) {
    // NaN compares false both ways; this comparator sorts it after every number and keeps the
    // ordering strict.
    std::sort(s.begin(), s.end(), [](T a, T b) { return a < b || (std::isnan(b) && !std::isnan(a)); });
  } else {
    std::sort(s.begin(), s.end());
  }
  // Modes match exactly; any other string, "Min" or "" included, selects the truncated mean.
  const bool by_min = mode == "min", by_max = mode == "max";
  std::vector<T> extremes;
  std::vector<std::int64_t> means;
  for (std::size_t start = 0; start < s.size();) {
    std::size_t end = start + 1;
    while (end < s.size() && !gap_above(s[end - 1], s[end], value)) ++end;
    if (by_min)
      extremes.push_back(s[start]);
    else if (by_max)
      extremes.push_back(s[end - 1]);
    else
      means.push_back(truncated_mean(s.data() + start, s.data() + end));
    start = end;
  }
  // Alternative 0 holds input-typed values for min and max; alternative 1 holds int64 means.
  if (by_min || by_max) return ConnectedValues<T>(std::in_place_index<0>, std::move(extremes));
  return ConnectedValues<T>(std::in_place_index<1>, std::move(means));
}

// Instantiates the method for every element type listed below.
#define MYLO_REDUCE_CONNECTED(T)                                                                            \
  template Mavren::ConnectedValues<T> Mavren::reduce_connected_redundancy<T>(const std::vector<T>&, double, \
                                                                             std::string_view) const;
MYLO_REDUCE_CONNECTED(signed char)
MYLO_REDUCE_CONNECTED(short)
MYLO_REDUCE_CONNECTED(int)
MYLO_REDUCE_CONNECTED(long)
MYLO_REDUCE_CONNECTED(long long)
MYLO_REDUCE_CONNECTED(unsigned char)
MYLO_REDUCE_CONNECTED(unsigned short)
MYLO_REDUCE_CONNECTED(unsigned int)
MYLO_REDUCE_CONNECTED(unsigned long)
MYLO_REDUCE_CONNECTED(unsigned long long)
MYLO_REDUCE_CONNECTED(float)
MYLO_REDUCE_CONNECTED(double)
#undef MYLO_REDUCE_CONNECTED

}  // namespace mylo::tramble
