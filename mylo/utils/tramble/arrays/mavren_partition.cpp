// Range partitions by a given step (the list, range and point-set partitions
// themselves are templates in mavren_depth_inl.hpp).
#include <cmath>

#include "mylo/utils/tramble/arrays/mavren_geometry.hpp"
#include "mylo/utils/tramble/values/arith.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::tramble::detail {

namespace {

template <class T>
std::vector<std::pair<T, T>> pairs_of(const std::vector<T>& a, T end) {
  if (a.empty()) throw IndexError("index -1 is out of bounds: the range has no terms");
  std::vector<std::pair<T, T>> out;
  out.reserve(a.size());
  for (std::size_t i = 0; i + 1 < a.size(); ++i) out.emplace_back(a[i], a[i + 1]);
  out.emplace_back(a.back(), end);
  return out;
}

}  // namespace

std::vector<std::pair<std::int64_t, std::int64_t>> range_partition(std::int64_t start, std::int64_t end,
                                                                   std::int64_t step) {
  if (step == 0) throw ZeroDivisionError("division by zero: the range step is 0");
  // Number of terms: ceil((end - start) / step), exactly.
  const __int128 span = static_cast<__int128>(end) - start;
  __int128 terms = span / step;
  if (span % step != 0 && ((span > 0) == (step > 0))) ++terms;
  std::vector<std::int64_t> a;
  if (terms > 0) {
    a.reserve(static_cast<std::size_t>(terms));
    for (__int128 i = 0; i < terms; ++i) a.push_back(static_cast<std::int64_t>(start + i * step));
  }
  return pairs_of(a, end);
}

std::vector<std::pair<double, double>> range_partition(double start, double end, std::int64_t step) {
  if (step == 0) throw ZeroDivisionError("division by zero: the range step is 0");
  const double d = static_cast<double>(step);
  const double q = std::ceil((end - start) / d);
  if (!std::isfinite(q)) throw ValueError("cannot compute the number of terms of the range");
  const std::int64_t terms = trunc_to_int64(q);
  // The terms as a real progression fills them: start, start + step, then
  // start + i * ((start + step) - start).
  std::vector<double> a;
  if (terms > 0) {
    a.reserve(static_cast<std::size_t>(terms));
    a.push_back(start);
    if (terms > 1) a.push_back(start + d);
    const double delta = start + d - start;
    for (std::int64_t i = 2; i < terms; ++i) a.push_back(start + static_cast<double>(i) * delta);
  }
  return pairs_of(a, end);
}

}  // namespace mylo::tramble::detail
