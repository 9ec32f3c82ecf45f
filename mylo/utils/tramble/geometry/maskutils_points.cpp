// Points of binary masks.
#include <opencv2/core.hpp>

#include "mylo/utils/tramble/geometry/maskutils.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::tramble {

// Returns the (column, row) of each non-zero element in row-major order. The shape check comes
// first, so empty multi-channel input still throws, while an empty single-channel mask gives an
// empty list.
std::vector<Point> MaskUtils::mask2pts(const cv::Mat& mask) const {
  if (mask.dims > 2 || mask.channels() != 1)
    throw ValueError("mask2pts needs a two-dimensional single-channel mask");
  std::vector<Point> out;
  if (mask.empty()) return out;
  cv::Mat set = mask != 0;  // 255 where non-zero (NaN included)
  for (int r = 0; r < set.rows; ++r) {
    const std::uint8_t* row = set.ptr<std::uint8_t>(r);
    for (int c = 0; c < set.cols; ++c)
      if (row[c]) out.push_back({c, r});
  }
  return out;
}

}  // namespace mylo::tramble
