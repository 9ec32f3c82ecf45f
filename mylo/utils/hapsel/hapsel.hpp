// Hapsel: the grasp-rectangle helper.
//
// A grasp is a centre (x, y), an angle in degrees, a length along the
// rectangle's own x axis and a width along its own y axis, all in pixels.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/value.hpp"

namespace mylo::hapsel {

class MYLO_API Hapsel {
 public:
  using Point = std::array<std::int64_t, 2>;

  // The four corners of the grasp's rotated rectangle, as integer points in
  // the order left-top, right-top, right-bottom, left-bottom of the unturned
  // rectangle (clockwise on screen). Each corner is formed first and then
  // turned about the centre with Tramble::rotateXY, which truncates toward
  // zero; a positive angle turns clockwise on screen. No range check.
  std::vector<Point> grasp2poly(std::array<double, 2> center, double angle, double length,
                                double width) const;
  // The same with the centre given as a tuple or list of two numbers:
  // ValueError when it holds fewer or more items, TypeError when it is no
  // sequence or an item is no number.
  std::vector<Point> grasp2poly(const Value& center, double angle, double length, double width) const;
};

}  // namespace mylo::hapsel
