/*
 * Builds the integer corner polygon of a grasp rectangle. The numeric overload forms the four
 * axis-aligned corners from half the length and half the width, then turns each one about the
 * centre. The Value overload checks and unpacks a two-item sequence before handing it to the
 * numeric one.
 */
#include "mylo/utils/hapsel/hapsel.hpp"

#include <string>

#include "mylo/utils/tramble/tramble.hpp"

namespace mylo::hapsel {

std::vector<Hapsel::Point> Hapsel::grasp2poly(std::array<double, 2> center, double angle, double length,
                                              double width) const {
  const double xc = center[0], yc = center[1];
  // Half sizes keep the corners centred: length 5 gives l2 = 2.5, so the x corners fall at xc -
  // 2.5 and xc + 2.5.
  const double l2 = length / 2, w2 = width / 2;
  const std::array<std::array<double, 2>, 4> corners{{
      {xc - l2, yc - w2},
      {xc + l2, yc - w2},
      {xc + l2, yc + w2},
      {xc - l2, yc + w2},
  }};
  // The turn works from the corner coordinates themselves, so rounding in
  // xc - l2 and the like shows in the result just as it should.
  tramble::Tramble tr;
  std::vector<Point> out;
  out.reserve(corners.size());
  for (const auto& c : corners) out.push_back(tr.rotateXY(c[0], c[1], angle, center));
  return out;
}

std::vector<Hapsel::Point> Hapsel::grasp2poly(const Value& center, double angle, double length,
                                              double width) const {
  if (!center.is_sequence())
    throw TypeError("a grasp centre is a pair of numbers, not " + center.type_name());
  const auto& items = center.items();
  // Size is checked before item types, so a three-item tuple holding a string raises ValueError,
  // not TypeError.
  if (items.size() > 2) throw ValueError("too many values to unpack (expected 2)");
  if (items.size() < 2)
    throw ValueError("not enough values to unpack (expected 2, got " + std::to_string(items.size()) + ")");
  for (const auto& v : items)
    if (!v.is_number()) throw TypeError("a grasp centre holds numbers, not " + v.type_name());
  // Both items go through as_float, so a centre of (10, 10) and one of (10, 10.0) give the same
  // corners.
  return grasp2poly(std::array<double, 2>{items[0].as_float(), items[1].as_float()}, angle, length, width);
}

}  // namespace mylo::hapsel
