// Drawing colours.
#include <cmath>
#include <limits>

#include "mylo/utils/tramble/tramble.hpp"
#include "mylo/utils/tramble/values/constants.hpp"
#include "mylo/utils/tramble/values/dtype.hpp"
#include "mylo/utils/tramble/values/random.hpp"

namespace mylo::tramble {

namespace {

// The integer element types colours can take: every one but the 64-bit ones.
const ElementType& int_type(std::string_view dtype) {
  // Integer element types wider than 64 bits cannot occur, so this and the check below leave 8-,
  // 16- and 32-bit types.
  const ElementType& t = element_type(dtype);
  if (!t.is_integer()) throw ValueError("invalid integer data type '" + std::string(dtype) + "'");
  if (t.bits == 64)
    throw ValueError("colours of element type '" + std::string(dtype) + "' are not supported");
  return t;
}

// Truncates toward zero into the type's range; values outside it are held
// at the nearest end.
double to_type(double v, const ElementType& t) {
  if (std::isnan(v)) throw ValueError("colour channel is not a number");
  // Truncation comes before clamping, so 127.5 becomes 127 and -0.7 becomes -0 before the range
  // test.
  double x = std::trunc(v);
  if (x < t.lowest) return t.lowest;
  if (x > t.highest) return t.highest;
  // Adding 0.0 turns a -0.0 from trunc into +0.0.
  return x + 0.0;
}

}  // namespace

Color Tramble::get_color(std::int64_t n, std::string_view dtype, double scale) const {
  if (n < 0) throw IndexError("colour number out of range");
  const ElementType& type = int_type(dtype);
  std::array<double, 3> ch;
  // Numbers below ncolor_base index the base list directly and give the same colour every call.
  if (n < ncolor_base) {
    const auto& base = color_base_list[static_cast<std::size_t>(n)];
    for (int c = 0; c < 3; ++c) ch[c] = scale * base[c];
  } else {
    // Two different base colours are drawn on every call, so the same n gives a new colour each
    // time.
    auto [ia, ib] = random_pick_two(color_base_list.size());
    double w = random_uniform(0.1, 0.9);
    const auto& a = color_base_list[ia];
    const auto& b = color_base_list[ib];
    // w is in [0.1, 0.9]. A channel that is 255 in only one of the two colours becomes 255 * w or
    // 255 * (1 - w), between 25.5 and 229.5, and so 25..229 after truncation.
    for (int c = 0; c < 3; ++c) ch[c] = (scale * w) * a[c] + (scale * (1 - w)) * b[c];
  }
  for (auto& v : ch) v = to_type(v, type);
  // Values stay in 0..255 for uint8. Other types are stretched by highest / 255 after clamping,
  // for example uint16 by 257, so 127 becomes 32639.
  if (dtype != "uint8") {
    double vscale = type.highest / 255.0;
    if (vscale != 1.0)
      for (auto& v : ch) v = std::trunc(v * vscale);
  }
  // At most (2^32 - 1) * (2^32 - 1) / 255 here, well inside 64 bits.
  return {static_cast<std::int64_t>(ch[0]), static_cast<std::int64_t>(ch[1]),
          static_cast<std::int64_t>(ch[2])};
}

std::vector<Color> Tramble::get_color_list(std::int64_t n, std::string_view dtype) const {
  std::vector<Color> out;
  // A zero or negative n gives an empty list; entries from ncolor_base on are drawn fresh on every
  // call.
  for (std::int64_t i = 0; i < n; ++i) out.push_back(get_color(i, dtype));
  return out;
}

}  // namespace mylo::tramble
