// Arithmetic rules shared by the whole library: floor division and modulo
// toward minus infinity, rounding half to even, checked truncation of a
// double to an integer, and the normalisation of sequence indices and slice
// bounds (negative counts from the end, past-the-end clips).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/export.hpp"

namespace mylo {

// Integer quotient rounded toward minus infinity: floor_div(-7, 2) == -4.
// ZeroDivisionError for b == 0; ValueError when the quotient does not fit
// (INT64_MIN / -1).
inline std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  if (b == 0) throw ZeroDivisionError("integer division or modulo by zero");
  if (a == std::numeric_limits<std::int64_t>::min() && b == -1)
    throw ValueError("integer division result too large");
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Remainder with the sign of the divisor: floor_mod(-7, 2) == 1,
// floor_mod(7, -2) == -1. ZeroDivisionError for b == 0.
inline std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
  if (b == 0) throw ZeroDivisionError("integer division or modulo by zero");
  if (b == -1) return 0;
  std::int64_t r = a % b;
  if (r != 0 && ((r < 0) != (b < 0))) r += b;
  return r;
}

// a + b and a - b; ValueError when the result does not fit 64 bits.
inline std::int64_t checked_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) throw ValueError("integer result out of 64-bit range");
  return r;
}
inline std::int64_t checked_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) throw ValueError("integer result out of 64-bit range");
  return r;
}

// (a + b) // 2, rounded toward minus infinity, exact for every pair (the
// sum is not formed when it would overflow).
inline std::int64_t floor_mid(std::int64_t a, std::int64_t b) {
  std::int64_t s;
  if (!__builtin_add_overflow(a, b, &s)) return floor_div(s, 2);
  return floor_div(a, 2) + floor_div(b, 2) + (floor_mod(a, 2) + floor_mod(b, 2)) / 2;
}

// Floating-point modulo with the sign of the divisor; a zero result takes
// the divisor's sign. ZeroDivisionError for b == 0.
inline double floor_mod(double a, double b) {
  if (b == 0.0) throw ZeroDivisionError("float modulo");
  double mod = std::fmod(a, b);
  if (mod != 0.0) {
    if ((b < 0) != (mod < 0)) mod += b;
  } else {
    mod = std::copysign(0.0, b);
  }
  return mod;
}

// Floating-point quotient rounded toward minus infinity, consistent with
// floor_mod(double, double): a == floor_div(a, b) * b + floor_mod(a, b).
inline double floor_div(double a, double b) {
  if (b == 0.0) throw ZeroDivisionError("float floor division by zero");
  double mod = std::fmod(a, b);
  double div = (a - mod) / b;
  if (mod != 0.0 && ((b < 0) != (mod < 0))) div -= 1.0;
  if (div != 0.0) {
    double fl = std::floor(div);
    if (div - fl > 0.5) fl += 1.0;
    return fl;
  }
  return std::copysign(0.0, a / b);
}

// Nearest integer, ties to even (2.5 -> 2, 3.5 -> 4, -0.5 -> -0).
inline double round_half_even(double x) { return std::nearbyint(x); }

// x truncated toward zero as an integer. ValueError for NaN, infinities and
// values outside the 64-bit range (instead of undefined behaviour).
inline std::int64_t trunc_to_int64(double x) {
  if (!std::isfinite(x)) throw ValueError("cannot convert non-finite float to integer");
  double t = std::trunc(x);
  if (t < -9223372036854775808.0 || t >= 9223372036854775808.0)
    throw ValueError("float too large to convert to a 64-bit integer");
  return static_cast<std::int64_t>(t);
}

// Position i of a sequence of length n, negative counting from the end.
// IndexError when it lies outside.
inline std::int64_t normalize_index(std::int64_t i, std::int64_t n) {
  std::int64_t j = i < 0 ? i + n : i;
  if (j < 0 || j >= n) throw IndexError("index out of range");
  return j;
}

// Resolved bounds of a slice over a sequence of a given length.
struct MYLO_API SliceBounds {
  std::int64_t start = 0;
  std::int64_t stop = 0;
  std::int64_t step = 1;
  // Number of elements the slice selects.
  std::int64_t length() const {
    if (step > 0) return start < stop ? (stop - start - 1) / step + 1 : 0;
    return stop < start ? (start - stop - 1) / (-step) + 1 : 0;
  }
};

// start:stop:step over `length` elements: missing bounds take the ends,
// negative ones count from the end, bounds past either end are clipped.
// ValueError for a step of 0.
inline SliceBounds slice_indices(std::optional<std::int64_t> start, std::optional<std::int64_t> stop,
                                 std::optional<std::int64_t> step, std::int64_t length) {
  SliceBounds b;
  b.step = step.value_or(1);
  if (b.step == 0) throw ValueError("slice step cannot be zero");
  const bool back = b.step < 0;
  const std::int64_t lower = back ? -1 : 0;
  const std::int64_t upper = back ? length - 1 : length;
  auto clip = [&](std::optional<std::int64_t> v, std::int64_t dflt) {
    if (!v) return dflt;
    std::int64_t x = *v;
    if (x < 0) {
      x = x < -length ? lower : x + length;
      return x < lower ? lower : x;
    }
    return x > upper ? upper : x;
  };
  b.start = clip(start, back ? upper : lower);
  b.stop = clip(stop, back ? lower : upper);
  return b;
}

}  // namespace mylo
