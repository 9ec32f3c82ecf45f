// Joining images and arrays.
#include <fmt/format.h>

#include <cstring>
#include <opencv2/imgproc.hpp>

#include "mylo/utils/tramble/arrays/mat_helpers.hpp"
#include "mylo/utils/tramble/arrays/mavren.hpp"
#include "mylo/utils/tramble/values/arith.hpp"
#include "mylo/utils/tramble/values/dtype.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::tramble {

namespace {

using detail::array_shape;

// Product of shape[from..to), which is 1 for an empty range. Multiplied by the element size, it
// gives the bytes of one contiguous block.
std::size_t product(const std::vector<int>& shape, std::size_t from, std::size_t to) {
  std::size_t n = 1;
  for (std::size_t d = from; d < to; ++d) n *= static_cast<std::size_t>(shape[d]);
  return n;
}

// `a` followed by `b` along `axis` (negative counts from the end), as the
// numeric array library concatenates: every other axis must agree, mixed
// element types are promoted. A new array.
cv::Mat concatenate(const cv::Mat& a, const cv::Mat& b, int axis) {
  // For multi-channel arrays the shape ends in the channel count (a 4 x 5 CV_8UC3 has three axes),
  // so equal shape lengths do not imply equal cv::Mat dims, and both are checked.
  const std::vector<int> sa = array_shape(a), sb = array_shape(b);
  const int nd = static_cast<int>(sa.size());
  if (nd == 0 || sb.empty()) throw ValueError("empty arrays cannot be concatenated");
  if (static_cast<int>(sb.size()) != nd || a.dims != b.dims)
    throw ValueError(fmt::format("cannot join arrays of {} and {} dimensions", nd, sb.size()));
  if (axis < -nd || axis >= nd)
    throw IndexError(fmt::format("axis {} is out of bounds for an array of {} dimensions", axis, nd));
  // For example, axis -1 with three axes becomes 2.
  const std::size_t ax = static_cast<std::size_t>(normalize_index(axis, nd));
  for (int d = 0; d < nd; ++d)
    if (d != static_cast<int>(ax) && sa[d] != sb[d])
      throw ValueError(
          fmt::format("array sizes differ along axis {} ({} and {}): they cannot be joined "
                      "along axis {}",
                      d, sa[d], sb[d], axis));

  // Both inputs are converted to the promoted type; for example int8 with uint8 gives int16.
  const int depth =
      promote_types(element_type_of_depth(a.depth()), element_type_of_depth(b.depth())).cv_depth;
  // Continuous storage lets each block be copied with one memcpy at offset i * block; a
  // non-continuous view such as a sub-rectangle is cloned.
  auto prepared = [depth](const cv::Mat& m) {
    cv::Mat out = m;
    if (m.depth() != depth) m.convertTo(out, depth);  // exact: the type holds every value
    return out.isContinuous() ? out : out.clone();
  };
  const cv::Mat pa = prepared(a), pb = prepared(b);

  // Joining along the last axis of a multi-channel array joins channels. The pixel grid stays the
  // same and the channel counts add, up to CV_CN_MAX.
  const bool channel_axis = a.channels() > 1 && ax == sa.size() - 1;
  const int channels = channel_axis ? a.channels() + b.channels() : a.channels();
  if (channels > CV_CN_MAX) throw ValueError(fmt::format("cannot make an array of {} channels", channels));
  // Only the first a.dims axes are cv::Mat sizes, because the channel count is carried by the
  // type.
  std::vector<int> sizes(sa.begin(), sa.begin() + a.dims);
  if (!channel_axis) sizes[ax] += sb[ax];
  cv::Mat out(a.dims, sizes.data(), CV_MAKETYPE(depth, channels));

  // Each of the `outer` leading positions holds a block of a, then one of b.
  const std::size_t esz = CV_ELEM_SIZE1(depth);
  // In row-major order, for each index of the axes before ax, a's block of all later axes is
  // followed by b's. For example, int arrays of 2 x 3 and 2 x 1 along axis 1 give outer = 2 and
  // blocks of 12 and 4 bytes, so each row holds four ints. For two 4 x 5 x 3 arrays along the
  // channel axis, outer = 20 and each pixel gets 3 then 3 channels.
  const std::size_t outer = product(sa, 0, ax);
  const std::size_t block_a = product(sa, ax, sa.size()) * esz;
  const std::size_t block_b = product(sb, ax, sb.size()) * esz;
  uchar* dst = out.ptr();
  for (std::size_t i = 0; i < outer; ++i) {
    if (block_a) std::memcpy(dst, pa.ptr() + i * block_a, block_a);
    dst += block_a;
    if (block_b) std::memcpy(dst, pb.ptr() + i * block_b, block_b);
    dst += block_b;
  }
  return out;
}

// Three axes means a channel axis, as a colour image has.
bool is_colour(const cv::Mat& m) { return detail::array_ndim(m) == 3; }

}  // namespace

cv::Mat Mavren::concat_fixsize(const cv::Mat& im1, const cv::Mat& im2, std::string_view data_type, int axis,
                               int inter) const {
  cv::Mat a = im1, b = im2;  // replaced, never written into
  // Element types are aligned only when depths differ. Each image not already of data_type is
  // rescaled from its type's full range to 0..255 in data_type; for example, uint16 1000 becomes
  // 1000 / 65535 * 255, which is 3 in uint8.
  if (a.depth() != b.depth()) {
    for (cv::Mat* m : {&a, &b}) {
      const std::string_view name = dtype_name(*m);
      if (name == data_type) continue;
      const auto [lo, hi] = dtype_range(name);
      *m = reval(*m, {lo, hi, 0, 255}, {}, data_type);
    }
  }
  // A single-channel image beside a colour one becomes three equal BGR channels, so the channel
  // axes match.
  if (is_colour(a) != is_colour(b)) {
    cv::Mat& grey = is_colour(a) ? b : a;
    cv::Mat bgr;
    detail::cv_checked("cvtColor", [&] { cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR); });
    grey = bgr;
  }
  if (a.dims < 2 || b.dims < 2) throw ValueError("images must have two or three dimensions");
  const int h1 = a.size[0], w1 = a.size[1], h2 = b.size[0], w2 = b.size[1];
  // Only the second image is resized, so that it matches the first along the joined edge with its
  // aspect ratio kept.
  auto scale_second = [&](int width, int height) {
    cv::Mat scaled;
    detail::cv_checked("resize", [&] { cv::resize(b, scaled, {width, height}, 0, 0, inter); });
    b = scaled;
  };
  // Computes num / den * times truncated toward zero; for example 23 / 5 * 100 is just under 460
  // in double and gives 459. A zero den, such as an image of width 0 stacked vertically, raises
  // ZeroDivisionError.
  auto side = [](int num, int den, int times) {
    if (den == 0) throw ZeroDivisionError("division by zero");
    const std::int64_t s = trunc_to_int64((static_cast<double>(num) / den) * times);
    if (s > std::numeric_limits<int>::max()) throw ValueError("scaled size out of range");
    return static_cast<int>(s);
  };
  // Axis 0 stacks vertically, so widths must match, and axis 1 places the images side by side, so
  // heights must match. Any other axis, such as the channel axis, gets no resize and is left for
  // concatenate to check.
  if (axis == 0 && w1 != w2)
    scale_second(w1, side(h2, w2, w1));
  else if (axis == 1 && h1 != h2)
    scale_second(side(w2, h2, h1), h1);
  return concatenate(a, b, axis);
}

cv::Mat Mavren::concat_fixsize_list(const std::vector<cv::Mat>& ims, std::string_view data_type,
                                    const Axes& axes, int inter) const {
  if (ims.empty()) throw IndexError("no images to join");
  // The first image is cloned, so a single image still gives new storage.
  cv::Mat out = ims[0].clone();
  for (std::size_t i = 1; i < ims.size(); ++i) {
    int axis;
    // A single int applies to every join. A list is indexed by the image being added, so its entry
    // 0 is never read.
    if (const int* one = std::get_if<int>(&axes)) {
      axis = *one;
    } else {
      const auto& list = std::get<std::vector<int>>(axes);
      if (i >= list.size()) throw IndexError(fmt::format("no axis for image {}", i));
      axis = list[i];
    }
    out = concat_fixsize(out, ims[i], data_type, axis, inter);
  }
  return out;
}

cv::Mat Mavren::append_array(const cv::Mat& anArray, const std::optional<cv::Mat>& container,
                             int axis) const {
  // Without a container the array itself is returned and shares its data.
  if (!container) return anArray;
  // The container comes first along the axis.
  return concatenate(*container, anArray, axis);
}

}  // namespace mylo::tramble
