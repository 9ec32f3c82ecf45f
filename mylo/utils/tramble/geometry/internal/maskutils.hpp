// Pieces shared by the MaskUtils sources.
#pragma once

#include <opencv2/core.hpp>

#include "mylo/utils/tramble/geometry/maskutils.hpp"

namespace mylo::tramble {

// Positions of the non-zero elements of a single-channel 8-bit image in
// row-major order, shifted by (row0, col0).
MaskUtils::MaskLocs nonzero_locs(const cv::Mat& m8, int row0 = 0, int col0 = 0);

}  // namespace mylo::tramble
