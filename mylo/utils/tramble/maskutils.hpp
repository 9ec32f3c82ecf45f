// MaskUtils: stateless helpers for binary masks and instance masks. A caller
// makes a throwaway instance and calls one operation: MaskUtils().mask2pts(m).
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "mylo/utils/tramble/rect.hpp"

namespace mylo::tramble {

// Binary mask Utils
class MaskUtils {
 public:
  // ---- mask points ------------------------------------------------------------
  // The (x, y) = (column, row) of every non-zero element of a two-dimensional
  // single-channel mask of any element type, row by row from the top and left
  // to right within a row. ValueError for a mask of other than two dimensions
  // or with several channels.
  std::vector<Point> mask2pts(const cv::Mat& mask) const;
};

}  // namespace mylo::tramble
