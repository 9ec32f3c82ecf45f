/*
 * Table-driven checks of the arithmetic helpers: integer and float floor division and modulo,
 * checked sums, the floored midpoint, ties-to-even rounding, checked truncation, index
 * normalisation and slice resolution. Each table case carries its expected results, and the
 * streamed message names the failing operands.
 */
#include "mylo/utils/tramble/values/arith.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace mylo {
namespace {

TEST(Arith, IntegerFloorDivisionAndModulo) {
  struct Case {
    std::int64_t a, b, q, r;
  };
  // Every row keeps a == q * b + r with r taking b's sign, e.g. -7 // 2 is -4 and -7 % 2 is 1,
  // since -4 * 2 + 1 == -7.
  for (auto c : {Case{7, 2, 3, 1}, Case{-7, 2, -4, 1}, Case{7, -2, -4, -1}, Case{-7, -2, 3, -1},
                 Case{6, 3, 2, 0}, Case{-6, 3, -2, 0}, Case{0, -5, 0, 0}, Case{INT64_MIN, 1, INT64_MIN, 0},
                 Case{INT64_MIN, 2, INT64_MIN / 2, 0}, Case{INT64_MAX, -1, -INT64_MAX, 0}}) {
    EXPECT_EQ(floor_div(c.a, c.b), c.q) << c.a << " // " << c.b;
    EXPECT_EQ(floor_mod(c.a, c.b), c.r) << c.a << " % " << c.b;
  }
  // floor_mod returns 0 early for b == -1, so INT64_MIN % -1 never runs, while the quotient 2^63
  // does not fit and floor_div throws.
  EXPECT_EQ(floor_mod(INT64_MIN, std::int64_t{-1}), 0);
  EXPECT_THROW(floor_div(INT64_MIN, std::int64_t{-1}), ValueError);
  EXPECT_THROW(floor_div(std::int64_t{1}, std::int64_t{0}), ZeroDivisionError);
  EXPECT_THROW(floor_mod(std::int64_t{1}, std::int64_t{0}), ZeroDivisionError);
}

TEST(Arith, CheckedSumsAndFlooredMidpoint) {
  EXPECT_EQ(checked_add(INT64_MAX - 1, 1), INT64_MAX);
  EXPECT_EQ(checked_sub(INT64_MIN + 1, 1), INT64_MIN);
  EXPECT_THROW(checked_add(INT64_MAX, 1), ValueError);
  // 0 - INT64_MIN would be 2^63, one past INT64_MAX.
  EXPECT_THROW(checked_sub(0, INT64_MIN), ValueError);
  struct Case {
    std::int64_t a, b, mid;
  };
  // INT64_MAX with itself overflows the sum, so the split path runs: (2^62 - 1) twice plus (1 + 1)
  // / 2 gives 2^63 - 1; INT64_MIN with INT64_MAX sums to -1, whose floor half is -1.
  for (auto c : {Case{0, 5, 2}, Case{-3, 0, -2}, Case{-5, -5, -5}, Case{INT64_MAX, INT64_MAX, INT64_MAX},
                 Case{INT64_MAX, INT64_MAX - 1, INT64_MAX - 1}, Case{INT64_MIN, INT64_MIN + 1, INT64_MIN},
                 Case{INT64_MIN, INT64_MAX, -1}}) {
    EXPECT_EQ(floor_mid(c.a, c.b), c.mid) << c.a << ", " << c.b;
  }
}

TEST(Arith, FloatFloorDivisionAndModulo) {
  struct Case {
    double a, b, q, r;
  };
  // For -1e-300 % 1, fmod gives -1e-300, whose sign differs from the divisor, so 1 is added and
  // the result rounds to 1.0, with quotient -1.
  for (auto c : {Case{7.5, 2, 3, 1.5}, Case{-7.5, 2, -4, 0.5}, Case{7.5, -2, -4, -0.5},
                 Case{-1e-300, 1, -1, 1}, Case{5, 0.5, 10, 0}}) {
    EXPECT_EQ(floor_div(c.a, c.b), c.q) << c.a << " // " << c.b;
    EXPECT_EQ(floor_mod(c.a, c.b), c.r) << c.a << " % " << c.b;
  }
  // A zero remainder takes the divisor's sign; a zero quotient the true one's.
  EXPECT_TRUE(std::signbit(floor_mod(4.0, -2.0)));
  // (-0 - -0) / 3 is +0, so the sign comes from copysign with a / b, which is -0.
  EXPECT_TRUE(std::signbit(floor_div(-0.0, 3.0)));
  EXPECT_THROW(floor_div(1.0, 0.0), ZeroDivisionError);
  EXPECT_THROW(floor_mod(1.0, 0.0), ZeroDivisionError);
}

TEST(Arith, RoundHalfToEven) {
  EXPECT_EQ(round_half_even(0.5), 0.0);
  EXPECT_EQ(round_half_even(1.5), 2.0);
  EXPECT_EQ(round_half_even(2.5), 2.0);
  EXPECT_EQ(round_half_even(-2.5), -2.0);
  EXPECT_EQ(round_half_even(2.6), 3.0);
}

TEST(Arith, TruncToInt64) {
  EXPECT_EQ(trunc_to_int64(-2.9999), -2);
  EXPECT_EQ(trunc_to_int64(4.999999999999999), 4);
  // -2^63 is exactly representable and in range; +2^63 equals the exclusive upper bound.
  EXPECT_EQ(trunc_to_int64(-9223372036854775808.0), INT64_MIN);
  EXPECT_THROW(trunc_to_int64(9223372036854775808.0), ValueError);
  EXPECT_THROW(trunc_to_int64(std::nan("")), ValueError);
  EXPECT_THROW(trunc_to_int64(-INFINITY), ValueError);
}

TEST(Arith, NormalizeIndex) {
  EXPECT_EQ(normalize_index(0, 3), 0);
  EXPECT_EQ(normalize_index(-1, 3), 2);
  EXPECT_EQ(normalize_index(-3, 3), 0);
  EXPECT_THROW(normalize_index(3, 3), IndexError);
  EXPECT_THROW(normalize_index(-4, 3), IndexError);
  // A length of 0 leaves no valid index at all.
  EXPECT_THROW(normalize_index(0, 0), IndexError);
}

TEST(Arith, SliceIndices) {
  using O = std::optional<std::int64_t>;
  struct Case {
    O start, stop, step;
    std::int64_t len, s, e, st, n;
  };
  const O none;
  for (auto c : {
           // Fields: start, stop, step, length, then the expected start, stop, step and element
           // count.
           Case{none, none, none, 5, 0, 5, 1, 5},  // [:]
           Case{1, -1, none, 5, 1, 4, 1, 3},       // [1:-1]
           Case{-10, 10, none, 5, 0, 5, 1, 5},     // clipped both ends
           Case{none, none, -1, 5, 4, -1, -1, 5},  // [::-1]
           Case{10, none, -2, 5, 4, -1, -2, 3},    // [10::-2] -> 4, 2, 0
           Case{-10, none, -1, 5, -1, -1, -1, 0},  // nothing before the start
           Case{3, 1, none, 5, 3, 1, 1, 0},        // empty
           Case{none, none, 3, 7, 0, 7, 3, 3},     // 0, 3, 6
           Case{none, none, none, 0, 0, 0, 1, 0},
       }) {
    auto b = slice_indices(c.start, c.stop, c.step, c.len);
    EXPECT_EQ(b.start, c.s);
    EXPECT_EQ(b.stop, c.e);
    EXPECT_EQ(b.step, c.st);
    EXPECT_EQ(b.length(), c.n);
  }
  EXPECT_THROW(slice_indices(none, none, 0, 3), ValueError);
}

}  // namespace
}  // namespace mylo
