// The text of a floating-point number as the library writes it everywhere:
// the shortest decimal digits that read back to the same value, in fixed
// notation with at least one fractional digit ("640.0", "12.5", "0.0001")
// for decimal exponents -4 to 15, otherwise d.ddde+XX with at least two
// exponent digits ("1e+16", "1.5e-05"). A float (32-bit) value gets the
// shortest digits of a float.
#pragma once

#include <cstddef>
#include <string>

#include "mylo/utils/tramble/values/export.hpp"

namespace mylo {

// Longest text the functions below write.
inline constexpr std::size_t kFloatReprMax = 32;

// Writes the text of `d` at `o` (room for kFloatReprMax characters) and
// returns the end of it.
char* put_float_repr(char* o, double d);

// Appends the text of a finite value to `out` (non-finite values give "inf",
// "-inf" or "nan").
MYLO_API void append_float_repr(std::string& out, double d);
MYLO_API void append_float_repr(std::string& out, float f);

inline std::string float_repr(double d) {
  std::string out;
  append_float_repr(out, d);
  return out;
}

}  // namespace mylo
