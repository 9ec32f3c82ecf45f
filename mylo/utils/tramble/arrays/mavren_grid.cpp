// Point grids of shifted map windows, array tiling and central differences.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "mylo/utils/tramble/arrays/mat_helpers.hpp"
#include "mylo/utils/tramble/arrays/mavren.hpp"
#include "mylo/utils/tramble/values/arith.hpp"
#include "mylo/utils/tramble/values/dtype.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::tramble {

namespace {

// Rows (or columns) from offset + 1 up to offset - 1, or to the end when
// offset - 1 is 0, by slicing rules over `extent` elements.
cv::Range window(std::int64_t offset, int extent) {
  // Offsets beyond the extent all give the same (empty) window; keep the
  // arithmetic below away from the 64-bit ends.
  const std::int64_t n = extent;
  offset = std::clamp<std::int64_t>(offset, -(n + 2), n + 2);
  const std::int64_t end = offset - 1 == 0 ? n : offset - 1;
  const SliceBounds b = slice_indices(offset + 1, end, std::nullopt, n);
  return b.stop > b.start ? cv::Range(static_cast<int>(b.start), static_cast<int>(b.stop))
                          : cv::Range(static_cast<int>(b.start), static_cast<int>(b.start));
}

void require_map(const cv::Mat& m, const char* name) {
  if (m.dims == 0) throw ValueError(std::string(name) + " has no axes");
  if (detail::array_ndim(m) != 2)
    throw ValueError(std::string(name) + " must be a two-dimensional array, got " +
                     std::to_string(detail::array_ndim(m)) + " axes");
}

// Fills the k-d block of `dst` at axis d from `src`: every axis tiled
// count[d] times. Sizes and strides in bytes of one element run.
struct Tiler {
  std::vector<std::size_t> len, count, src_stride, dst_stride;

  void fill(std::uint8_t* dst, const std::uint8_t* src, std::size_t d) const {
    const std::size_t block = len[d] * dst_stride[d];
    if (d + 1 == len.size()) {
      std::memcpy(dst, src, block);
    } else {
      for (std::size_t i = 0; i < len[d]; ++i) fill(dst + i * dst_stride[d], src + i * src_stride[d], d + 1);
    }
    for (std::size_t c = 1; c < count[d]; ++c) std::memcpy(dst + c * block, dst, block);
  }
};

}  // namespace

cv::Mat Mavren::matto3Dmat(const cv::Mat& mat_in, const cv::Mat& Y_in, const cv::Mat& X_in, std::int64_t ry,
                           std::int64_t rx) const {
  require_map(mat_in, "mat_in");
  require_map(Y_in, "Y_in");
  require_map(X_in, "X_in");
  if (Y_in.size != mat_in.size || X_in.size != mat_in.size)
    throw ValueError("the row and column grids must have the shape of the map");
  const cv::Range rows = window(ry, mat_in.rows), cols = window(rx, mat_in.cols);
  const ElementType& t =
      promote_types(promote_types(element_type_of_depth(X_in.depth()), element_type_of_depth(Y_in.depth())),
                    element_type_of_depth(mat_in.depth()));
  const int type = CV_MAKETYPE(t.cv_depth, 3);
  if (rows.size() == 0 || cols.size() == 0) return cv::Mat(rows.size(), cols.size(), type);
  // The common type holds every value of each input, so the conversions are exact.
  std::vector<cv::Mat> planes(3);
  X_in(rows, cols).convertTo(planes[0], t.cv_depth);
  Y_in(rows, cols).convertTo(planes[1], t.cv_depth);
  mat_in(rows, cols).convertTo(planes[2], t.cv_depth);
  cv::Mat out;
  cv::merge(planes, out);
  return out;
}

cv::Mat Mavren::repmat(const cv::Mat& mat, const std::vector<std::int64_t>& ntimes) const {
  if (mat.dims == 0) throw ValueError("repmat needs an array with a shape");
  const std::vector<int> shape = detail::array_shape(mat);
  MYLO_ASSERT(shape.size() <= ntimes.size());
  const std::size_t k = ntimes.size();
  Tiler tiler;
  std::vector<int> sizes(k);
  for (std::size_t d = 0; d < k; ++d) {
    const std::int64_t len = d < shape.size() ? shape[d] : 1;
    const std::int64_t count = std::max<std::int64_t>(ntimes[d], 1);
    if (len != 0 && count > INT_MAX / len) throw ValueError("repmat: the tiled array is too large");
    sizes[d] = static_cast<int>(len * count);
    tiler.len.push_back(static_cast<std::size_t>(len));
    tiler.count.push_back(static_cast<std::size_t>(count));
  }
  // The last axis becomes channels where a cv::Mat can hold them.
  const int depth = mat.depth();
  cv::Mat out;
  detail::cv_checked("repmat", [&] {
    if (k >= 3 && sizes[k - 1] >= 1 && sizes[k - 1] <= CV_CN_MAX)
      out.create(static_cast<int>(k - 1), sizes.data(), CV_MAKETYPE(depth, sizes[k - 1]));
    else
      out.create(static_cast<int>(k), sizes.data(), CV_MAKETYPE(depth, 1));
  });
  if (out.total() == 0) return out;
  const cv::Mat src = mat.isContinuous() ? mat : mat.clone();
  const std::size_t elem = CV_ELEM_SIZE1(depth);
  tiler.src_stride.assign(k, elem);
  tiler.dst_stride.assign(k, elem);
  for (std::size_t d = k - 1; d-- > 0;) {
    tiler.src_stride[d] = tiler.src_stride[d + 1] * tiler.len[d + 1];
    tiler.dst_stride[d] = tiler.dst_stride[d + 1] * tiler.len[d + 1] * tiler.count[d + 1];
  }
  tiler.fill(out.data, src.data, 0);
  return out;
}

cv::Mat Mavren::get_gradient(const cv::Mat& im_in, std::int64_t r, int axis) const {
  if (im_in.dims == 0) throw ValueError("get_gradient needs an array of two or three axes");
  const int nd = detail::array_ndim(im_in);
  if (nd != 2 && nd != 3)
    throw ValueError("get_gradient needs an array of two or three axes, got " + std::to_string(nd));
  const int H = im_in.size[0], W = im_in.size[1];
  cv::Mat out = cv::Mat::zeros(H, W, CV_64F);
  if (axis != 0 && axis != 1) return out;
  const int along = axis == 0 ? H : W;
  if (r < 0) throw ValueError("get_gradient: r must not be negative");
  if (r == 0 && along > 1) throw ValueError("get_gradient: with r == 0 the two slices differ in length");
  // No pixel has both neighbours (r == 0 here means a single row or column,
  // whose empty difference leaves the zeros).
  if (r == 0 || 2 * static_cast<double>(r) >= along) return out;
  const int ri = static_cast<int>(r);
  // Channel 0 of the pixel (y, x), whatever the layout of the channels.
  const std::size_t cstep = im_in.dims == 2 ? im_in.elemSize() : im_in.step[1];
  detail::visit_depth(im_in.depth(), [&](auto t) {
    using T = decltype(t);
    auto at = [&](int y, int x) {
      return detail::load(*reinterpret_cast<const T*>(im_in.ptr(y) + x * cstep));
    };
    for (int y = 0; y < H; ++y) {
      double* o = out.ptr<double>(y);
      if (axis == 0) {
        if (y < ri || y > H - 1 - ri) continue;
        for (int x = 0; x < W; ++x) o[x] = at(y - ri, x) - at(y + ri, x);
      } else {
        for (int x = ri; x <= W - 1 - ri; ++x) o[x] = at(y, x - ri) - at(y, x + ri);
      }
    }
  });
  return out;
}

}  // namespace mylo::tramble
