// Binary mask helpers: boundary bands and grid thinning.
#include <algorithm>
#include <opencv2/imgproc.hpp>

#include "mylo/utils/tramble/geometry/internal/maskutils.hpp"
#include "mylo/utils/tramble/geometry/maskutils.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::tramble {

// Rows come out ascending and, within a row, columns ascending, so rows.front() and rows.back()
// are the top and bottom rows. m8 is read as 8-bit, so callers pass a comparison result.
MaskUtils::MaskLocs nonzero_locs(const cv::Mat& m8, int row0, int col0) {
  MaskUtils::MaskLocs out;
  for (int r = 0; r < m8.rows; ++r) {
    const std::uint8_t* row = m8.ptr<std::uint8_t>(r);
    for (int c = 0; c < m8.cols; ++c) {
      if (!row[c]) continue;
      out.rows.push_back(std::int64_t{r} + row0);
      out.cols.push_back(std::int64_t{c} + col0);
    }
  }
  return out;
}

namespace {

void need_plain_mask(const cv::Mat& mask, const char* what) {
  if (mask.dims != 2 || mask.channels() != 1)
    throw ValueError(std::string(what) + " must be a two-dimensional single-channel array");
}

}  // namespace

MaskUtils::MaskLocs MaskUtils::mask2boundlocs(const cv::Mat& mask, std::int64_t r) const {
  if (r < 0) throw ValueError("mask2boundlocs: r must be at least 0");
  // An empty mask returns before the shape and type checks, so any empty array gives no locations.
  if (mask.empty()) return {};
  need_plain_mask(mask, "the mask");
  switch (mask.depth()) {
    case CV_8U:
    case CV_16U:
    case CV_16S:
    case CV_32F:
    case CV_64F:
      break;
    default:
      throw ValueError("mask2boundlocs: the erosion takes 8U, 16U, 16S, 32F or 64F masks");
  }
  // A square reaching past every edge from every pixel erodes like any
  // larger one (beyond the edge counts as set).
  const auto reach = static_cast<int>(std::min<std::int64_t>(r, std::max(mask.rows, mask.cols)));
  const int side = 2 * reach + 1;
  cv::Mat eroded;
  cv::erode(mask, eroded, cv::Mat::ones(side, side, CV_8U));
  cv::Mat diff;
  // The erosion takes each pixel's minimum over the square, so diff is never negative. It is
  // non-zero exactly where a smaller value lies within reach: for example, a 10x10 square of ones
  // with r = 2 keeps a 6x6 core and lists 100 - 36 = 64 pixels.
  cv::subtract(mask, eroded, diff);
  return nonzero_locs(diff != 0);
}

cv::Mat MaskUtils::sparse_mask(const cv::Mat& mask, const std::optional<cv::Mat>& sparse_mask,
                               std::int64_t stride, std::array<std::int64_t, 2> margins) const {
  // The input header is returned, sharing its data, whatever the grid or margins.
  if (stride < 2) return mask;
  if (mask.empty()) return cv::Mat(mask.rows, mask.cols, CV_8U);
  need_plain_mask(mask, "the mask");
  cv::Mat grid;
  if (sparse_mask) {
    grid = *sparse_mask;
    need_plain_mask(grid, "the grid");
    if (grid.rows != mask.rows || grid.cols != mask.cols)
      throw ValueError("the grid must have the mask's shape");
  } else {
    const auto [mx, my] = margins;
    if (mx < 0 || my < 0) throw ValueError("sparse_mask: margins must be at least 0");
    grid = cv::Mat::zeros(mask.rows, mask.cols, CV_8U);
    // A stride past the mask's size takes only the first row and column.
    const std::int64_t step =
        std::min<std::int64_t>(stride, std::int64_t{std::max(mask.rows, mask.cols)} + 1);
    for (std::int64_t y = my; y < mask.rows - my; y += step) {
      std::uint8_t* row = grid.ptr<std::uint8_t>(static_cast<int>(y));
      for (std::int64_t x = mx; x < mask.cols - mx; x += step) row[x] = 1;
    }
  }
  // Comparisons give 255/0, so the division turns the intersection into 0/1.
  cv::Mat both = (mask != 0) & (grid != 0);
  return both / 255;
}

}  // namespace mylo::tramble
