// Crops, point tests and quarter turns.
#include <algorithm>
#include <cmath>

#include "mylo/utils/tramble/arrays/mat_helpers.hpp"
#include "mylo/utils/tramble/arrays/mavren.hpp"
#include "mylo/utils/tramble/values/arith.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::tramble {

namespace {

using Bound = std::optional<std::int64_t>;

// Rows [top, bottom) and columns [left, right) of `im` by slicing rules, as
// a view; further axes stay whole.
cv::Mat view_rows_cols(const cv::Mat& im, Bound left, Bound top, Bound right, Bound bottom) {
  // Rows are axis 0 and columns axis 1, so any array with fewer than two axes has nothing to crop.
  if (im.dims < 2) throw ValueError("cannot crop an array of fewer than two dimensions");
  auto range = [](Bound start, Bound stop, int size) {
    // With no step, Python slice rules apply: negative bounds count from the end, bounds out of
    // range are clamped, and a stop before its start gives length 0.
    const SliceBounds s = slice_indices(start, stop, std::nullopt, size);
    return cv::Range(static_cast<int>(s.start), static_cast<int>(s.start + s.length()));
  };
  const cv::Range rows = range(top, bottom, im.size[0]);
  const cv::Range cols = range(left, right, im.size[1]);
  // A 2-D array is cut with operator(), which shares the data of im.
  if (im.dims == 2) return im(rows, cols);
  std::vector<int> sizes(im.size.p, im.size.p + im.dims);
  if (rows.empty() || cols.empty()) {
    // OpenCV makes no empty views of n-d arrays: an empty array of the shape.
    sizes[0] = rows.size();
    sizes[1] = cols.size();
    // This branch returns a newly made array with zero elements, not a view of im, so it shares no
    // data with im.
    return cv::Mat(im.dims, sizes.data(), im.type());
  }
  // Every trailing axis keeps its whole range.
  std::vector<cv::Range> ranges(im.dims, cv::Range::all());
  ranges[0] = rows;
  ranges[1] = cols;
  return im(ranges);
}

}  // namespace

// The box is computed with x paired to the width and the column count, and y to the height and the
// row count. The result is a view into anArray. Near an edge the window slides inwards; past the
// right edge it comes out empty. For example, center (50, 50) with pad 5 gives rows and columns 48
// to 52, and center (98, 50) with pad 10 gives columns 93 to 99.
cv::Mat Mavren::crop_array_patch(const cv::Mat& anArray, cv::Point center, cv::Size pad_size) const {
  if (anArray.dims < 2) throw ValueError("cannot crop an array of fewer than two dimensions");
  const auto [left, top, right, bottom] = detail::patch_box(
      center.x, center.y, pad_size.width, pad_size.height, anArray.size[1], anArray.size[0]);
  return view_rows_cols(anArray, left, top, right, bottom);
}

// With w2 = floor(pad width / 2) + 1, the point passes only if w2 <= x < width - w2, and likewise
// for y. Pad 4 on a width of 10 gives w2 = 3, so x passes for 3 up to 6.
bool Mavren::pt_in_im_range(cv::Point2d pt, double height, double width, cv::Size2d pad_size) const {
  const double w2 = std::floor(pad_size.width / 2) + 1;
  const double h2 = std::floor(pad_size.height / 2) + 1;
  if (pt.x < w2) return false;
  if (width - w2 <= pt.x) return false;
  if (pt.y < h2) return false;
  if (height - h2 <= pt.y) return false;
  return true;
}

// All four edges are inclusive.
bool Mavren::pt_in_box(cv::Point2d pt, const std::array<double, 4>& box) const {
  const auto [left, top, right, bottom] = box;
  const bool x_in = left <= pt.x && pt.x <= right;
  return x_in && top <= pt.y && pt.y <= bottom;
}

// Each edge in edges is optional and follows the same slicing rules, so no edges at all returns a
// view of the whole of im.
cv::Mat Mavren::crop_im(const cv::Mat& im, const CropEdges& edges) const {
  return view_rows_cols(im, edges.left, edges.top, edges.right, edges.bottom);
}

}  // namespace mylo::tramble
