/*
 * Formats floating-point values by taking the shortest round-trip digits in scientific form and
 * rewriting them in fixed or exponent notation. put_repr handles nan and the infinities itself.
 * put_from_scientific splits the scientific text into sign, digit string and exponent and lays
 * them out.
 */
#include "mylo/utils/tramble/values/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace mylo {

namespace {

// `sci` is the shortest scientific text of a finite value ("-1.25e+02");
// writes its text at `o` and returns the end.
char* put_from_scientific(char* o, std::string_view sci) {
  const bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  const auto e = sci.find('e');
  char digits[24];
  int ndigits = 0;
  // The digits without the point: "1.25e+02" gives the digits 125 with ndigits 3.
  for (char c : sci.substr(0, e))
    if (c != '.') digits[ndigits++] = c;
  int exp10 = 0;
  std::string_view es = sci.substr(e + 1);
  if (es.front() == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp10);

  auto put = [&o](const char* s, int n) {
    std::memcpy(o, s, static_cast<std::size_t>(n));
    o += n;
  };
  if (negative) *o++ = '-';
  // Exponent notation is used below 1e-4 and from 1e16 up, with at least two exponent digits:
  // 1.5e-05, 1e+16.
  if (exp10 < -4 || exp10 >= 16) {
    *o++ = digits[0];
    if (ndigits > 1) {
      *o++ = '.';
      put(digits + 1, ndigits - 1);
    }
    *o++ = 'e';
    *o++ = exp10 < 0 ? '-' : '+';
    const int a = std::abs(exp10);
    if (a >= 100) *o++ = static_cast<char>('0' + a / 100);
    *o++ = static_cast<char>('0' + a / 10 % 10);
    *o++ = static_cast<char>('0' + a % 10);
    return o;
  }
  // With digits 125, exp10 2 gives point 3 and "125.0", exp10 -3 gives point -2 and "0.00125", and
  // exp10 0 gives "1.25".
  const int point = exp10 + 1;  // digits before the decimal point
  if (point <= 0) {
    put("0.", 2);
    for (int k = 0; k < -point; ++k) *o++ = '0';
    put(digits, ndigits);
  } else if (point >= ndigits) {
    put(digits, ndigits);
    for (int k = 0; k < point - ndigits; ++k) *o++ = '0';
    put(".0", 2);
  } else {
    put(digits, point);
    *o++ = '.';
    put(digits + point, ndigits - point);
  }
  return o;
}

template <class F>
char* put_repr(char* o, F d) {
  if (std::isnan(d)) {
    std::memcpy(o, "nan", 3);
    return o + 3;
  }
  if (std::isinf(d)) {
    if (d < 0) *o++ = '-';
    std::memcpy(o, "inf", 3);
    return o + 3;
  }
  char buf[48];
  // Scientific format without a precision gives the shortest digits that read back to the same
  // value of type F, so a float gets float digits.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  return put_from_scientific(o, std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

template <class F>
void append_repr(std::string& out, F d) {
  char buf[kFloatReprMax];
  out.append(buf, put_repr(buf, d));
}

}  // namespace

char* put_float_repr(char* o, double d) { return put_repr(o, d); }
void append_float_repr(std::string& out, double d) { append_repr(out, d); }
void append_float_repr(std::string& out, float f) { append_repr(out, f); }

}  // namespace mylo
