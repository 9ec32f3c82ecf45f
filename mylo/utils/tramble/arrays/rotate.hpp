// Rotation of an array by any angle about the centre of its pixel grid.
#pragma once

#include <opencv2/core.hpp>

#include "mylo/utils/tramble/values/export.hpp"

namespace mylo {

// Turns `src` by `angle` degrees about ((cols - 1) / 2, (rows - 1) / 2); a
// positive angle turns the picture counter-clockwise as displayed (first row
// at the top). All channels turn alike and the element type is kept.
//   reshape: false keeps the input's size (turned-out parts are cut off);
//            true grows the output to hold the whole turned array, its size
//            rounded to the nearest whole row and column.
//   order:   interpolation: 0 nearest, 1 linear, 3 cubic; others ValueError.
//   cval:    value of output pixels whose source lies outside the input.
// A non-finite angle is a ValueError.
MYLO_API cv::Mat rotate_array(const cv::Mat& src, double angle, bool reshape = false, int order = 3,
                              double cval = 0.0);

}  // namespace mylo
