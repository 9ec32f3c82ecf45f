// Line thickness accepted by the drawing helpers.
#pragma once

#include <cstdint>
#include <string>

#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::tramble {

// OpenCV draws lines 1 to 32767 pixels thick.
inline constexpr std::int64_t kMaxThickness = 32767;

// `thick` as an int; ValueError outside 1..kMaxThickness.
inline int checked_thickness(std::int64_t thick) {
  if (thick < 1 || thick > kMaxThickness)
    throw ValueError("line thickness must lie in 1.." + std::to_string(kMaxThickness) + ", got " +
                     std::to_string(thick));
  return static_cast<int>(thick);
}

}  // namespace mylo::tramble
