#include "mylo/utils/tramble/values/float_text.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace mylo {

namespace {

// `sci` is the shortest scientific text of a finite value ("-1.25e+02").
void append_from_scientific(std::string& out, std::string_view sci) {
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exp10 = 0;
  std::string_view es = sci.substr(e + 1);
  if (es.front() == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp10);

  if (negative) out.push_back('-');
  const int ndigits = static_cast<int>(digits.size());
  if (exp10 < -4 || exp10 >= 16) {
    out.push_back(digits[0]);
    if (ndigits > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out += fmt::format("e{}{:02d}", exp10 < 0 ? '-' : '+', std::abs(exp10));
    return;
  }
  const int point = exp10 + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= ndigits) {
    out += digits;
    out.append(static_cast<std::size_t>(point - ndigits), '0');
    out += ".0";
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  }
}

template <class F>
void append_repr(std::string& out, F d) {
  if (std::isnan(d)) {
    out += "nan";
    return;
  }
  if (std::isinf(d)) {
    out += d < 0 ? "-inf" : "inf";
    return;
  }
  char buf[48];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  append_from_scientific(out, std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

}  // namespace

void append_float_repr(std::string& out, double d) { append_repr(out, d); }
void append_float_repr(std::string& out, float f) { append_repr(out, f); }

}  // namespace mylo
