/*
 * Converts a Value to an integer Value: ints pass through, bools become 0 or 1, finite floats are
 * truncated toward zero, and strings are parsed as decimal integers. Floats beyond 64 bits and all
 * text go through int_from_text, which builds a BigInt from a sign and a digit string.
 * int_value_in then narrows the result to a checked 64-bit range.
 */
#include "mylo/utils/polket/int_value.hpp"

#include <fmt/format.h>

#include <cmath>
#include <string>
#include <string_view>

namespace mylo::polket {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Blanks are trimmed before the sign is read, so " -7 " gives -7, but a blank between sign and
// digits fails the digit check. Leading zeros are dropped down to one digit: "-007" keeps digits
// "7" and is negative, while "+000" or "-0" becomes "0" with the sign cleared.
Value int_from_text(std::string_view text) {
  std::string_view t = text;
  while (!t.empty() && is_blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && is_blank(t.back())) t.remove_suffix(1);
  BigInt b;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    b.negative = t.front() == '-';
    t.remove_prefix(1);
  }
  // A lone sign or an all-blank text is rejected here, and the message quotes the untrimmed input.
  if (t.empty()) throw ValueError(fmt::format("invalid literal for int() with base 10: '{}'", text));
  for (char c : t)
    if (c < '0' || c > '9')
      throw ValueError(fmt::format("invalid literal for int() with base 10: '{}'", text));
  while (t.size() > 1 && t.front() == '0') t.remove_prefix(1);
  b.digits = std::string(t);
  if (b.digits == "0") b.negative = false;
  return Value(std::move(b));
}

}  // namespace

Value int_value(const Value& v) {
  if (v.is_int()) return v;
  if (v.is_bool()) return Value(v.as_int());
  if (v.is_float()) {
    const double d = v.as_float();
    if (!std::isfinite(d)) throw ValueError(fmt::format("cannot convert float {} to integer", d));
    const double t = std::trunc(d);
    // Accepts [-2^63, 2^63): -2^63 is INT64_MIN and fits. A float like 1e19 fails this test and is
    // formatted as the digit string "10000000000000000000".
    if (t >= -9223372036854775808.0 && t < 9223372036854775808.0) return Value(static_cast<std::int64_t>(t));
    return int_from_text(fmt::format("{:.0f}", t));  // every digit of a large integral double
  }
  if (v.is_str()) return int_from_text(v.as_str());
  throw TypeError("int() argument must be a string or a number, not '" + v.type_name() + "'");
}

// The TypeError and ValueError rules of int_value apply first. A result held as a BigInt is
// reported as out of range using its digit text.
std::int64_t int_value_in(const Value& v, std::int64_t lo, std::int64_t hi) {
  const Value i = int_value(v);
  if (i.is_bigint() || i.as_int() < lo || i.as_int() > hi)
    throw ValueError(fmt::format("integer {} is out of range",
                                 i.is_bigint() ? i.as_bigint().str() : std::to_string(i.as_int())));
  return i.as_int();
}

}  // namespace mylo::polket
