// Definitions of RGBDFrame<Derived>. Each frame module includes this header in
// exactly one source file and instantiates the template there:
//   template class mylo::frame_common::RGBDFrame<mylo::duskel::RGBD>;
#pragma once

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>
#include <vector>

#include "mylo/utils/frame_common/rgbd_frame.hpp"
#include "mylo/utils/tramble/arrays/mat_helpers.hpp"
#include "mylo/utils/tramble/tramble.hpp"
#include "mylo/utils/tramble/values/dtype.hpp"
#include "mylo/utils/tramble/values/field_table.hpp"
#include "mylo/utils/tramble/values/image_file.hpp"
#include "mylo/utils/tramble/values/literal.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo::frame_common {

namespace detail {

using tramble::detail::cv_checked;

// `im` resized to `size` (width, height) with cubic interpolation: a new array.
inline cv::Mat resized(const cv::Mat& im, std::pair<std::int64_t, std::int64_t> size, const char* what) {
  cv::Mat out;
  cv_checked(what, [&] {
    cv::resize(im, out, cv::Size(static_cast<int>(size.first), static_cast<int>(size.second)), 0, 0,
               cv::INTER_CUBIC);
  });
  return out;
}

// A new array: OpenCV cvtColor of `im` with `code`.
inline cv::Mat cvt_color(const cv::Mat& im, int code, const char* what) {
  cv::Mat out;
  cv_checked(what, [&] { cv::cvtColor(im, out, code); });
  return out;
}

// "480 x 640 x 3 uint8" for messages.
inline std::string describe(const cv::Mat& m) {
  std::string s;
  // Each dimension is joined with " x ", then a channel count above one and the dtype name; a 480
  // x 640 three-channel 8-bit array gives "480 x 640 x 3" plus its dtype name.
  for (int d = 0; d < m.dims; ++d) s += (d ? " x " : "") + std::to_string(m.size[d]);
  if (m.channels() > 1) s += " x " + std::to_string(m.channels());
  return s + " " + std::string(dtype_name(m));
}

// A copy of `m` that keeps the rows and columns of an empty array (a box of
// no columns stays 5 x 0), which clone() drops.
inline cv::Mat copy_array(const cv::Mat& m) {
  // An array holding data, or one of no dimensions, is cloned as it is; otherwise a new array of
  // the same dims, sizes and type is made, which holds no elements because one of its sizes is 0.
  if (!m.empty() || m.dims == 0) return m.clone();
  return cv::Mat(m.dims, m.size.p, m.type());
}

// A colour image: H x W x 3, 8-bit.
inline void check_rgb_array(const cv::Mat& m, std::string_view what) {
  if (m.dims != 2 || m.type() != CV_8UC3)
    throw ValueError(fmt::format("{} must be a height x width x 3 uint8 array, not {}", what, describe(m)));
}

// A depth map: H x W, one channel.
inline void check_depth_array(const cv::Mat& m, std::string_view what) {
  // Any element depth passes; only the dimension count and the single channel are checked.
  if (m.dims != 2 || m.channels() != 1)
    throw ValueError(
        fmt::format("{} must be a height x width array of one channel, not {}", what, describe(m)));
}

// A colour image file in red-green-blue order.
inline cv::Mat read_rgb_file(const std::string& path) {
  // An empty result is taken as a failed decode.
  cv::Mat out = read_image_file_on_demand(path, cv::IMREAD_COLOR, ChannelOrder::rgb);
  if (out.empty()) throw ValueError("cannot decode the image file '" + path + "'");
  return out;
}

// A depth image file as stored (a 16-bit file stays 16-bit).
inline cv::Mat read_depth_file(const std::string& path) {
  // IMREAD_UNCHANGED keeps the stored bit depth and channel count, so a file of several channels
  // is rejected by the one-channel check below.
  cv::Mat out = read_image_file_on_demand(path, cv::IMREAD_UNCHANGED);
  if (out.empty()) throw ValueError("cannot decode the image file '" + path + "'");
  check_depth_array(out, "depth image '" + path + "'");
  return out;
}

// The image a setter receives: the file when `path` names an image (a file
// wins over an array), else `im` after `check` (a copy when `copy`); absent
// when neither. A path that names nothing is FileNotFoundError, one holding
// a NUL character ValueError.
template <class Read, class Check>
std::optional<cv::Mat> incoming_image(const std::optional<cv::Mat>& im,
                                      const std::optional<std::string>& path, Read read, Check check,
                                      std::string_view what, bool copy) {
  if (path) check_path_text(*path);
  // Existence is checked before isimpath, so a missing file is an ENOENT error and never falls
  // back to the array.
  if (path && !path_exists(*path)) throw_os_error(ENOENT, *path);
  // A path that exists but that isimpath rejects does not stop the array from being used; the file
  // is read only when isimpath accepts it.
  if (tramble::Tramble().isimpath(path)) return read(*path);
  if (!im) return std::nullopt;
  check(*im, what);
  // The colour and depth setters pass copy true; the background setters pass false because they
  // resize into a new array anyway.
  return copy ? copy_array(*im) : *im;
}

// The box (left, top, right, bottom) clipped to the rows and columns of `m`.
// A box with right <= left or bottom <= top has width or height 0.
inline cv::Rect clip_box(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom,
                         const cv::Mat& m) {
  // Each coordinate is clamped to 0..size: for a 640 x 480 map, the box (-10, 20, 700, 10) becomes
  // l=0, t=20, r=640, b=10, which is width 640 and height max(10 - 20, 0) = 0.
  auto clip = [](std::int64_t v, int hi) { return static_cast<int>(std::clamp<std::int64_t>(v, 0, hi)); };
  const int l = clip(left, m.cols), r = clip(right, m.cols);
  const int t = clip(top, m.rows), b = clip(bottom, m.rows);
  return {l, t, std::max(r - l, 0), std::max(b - t, 0)};
}

inline cv::Rect clip_box(const tramble::Box& b, const cv::Mat& m) {
  // The box's four entries are taken as left, top, right, bottom.
  return clip_box(b[0], b[1], b[2], b[3], m);
}

// The box `r` (clipped) of `m` as a view; an empty box gives an empty array
// of its rows and columns and of m's type.
inline cv::Mat box_view(const cv::Mat& m, const cv::Rect& r) {
  // A rectangle of no area makes a new, unfilled array of its size instead of a view into m.
  if (r.area() == 0) return cv::Mat(r.height, r.width, m.type());
  // The view shares m's pixels, so anything written through it changes m.
  return m(r);
}

// A copy of the box of `m`, keeping the shape of an empty box.
inline cv::Mat copy_box(const cv::Mat& m, const cv::Rect& r) { return copy_array(box_view(m, r)); }

// A new array: the channels of `a`, then those of `b` (same rows, columns
// and element depth; ValueError otherwise).
inline cv::Mat join_channels(const cv::Mat& a, const cv::Mat& b, const char* what) {
  // Two empty arrays of the same shape and depth skip cv::merge; the empty result gets the summed
  // channel count directly, so its rows and columns survive.
  if (a.empty() && b.empty() && a.dims == 2 && b.dims == 2 && a.size == b.size && a.depth() == b.depth())
    return cv::Mat(a.rows, a.cols, CV_MAKETYPE(a.depth(), a.channels() + b.channels()));
  cv::Mat out;
  // A mismatch in size or depth makes merge fail inside cv_checked.
  cv_checked(what, [&] { cv::merge(std::vector<cv::Mat>{a, b}, out); });
  return out;
}

// The value of channel `c` at row y, column x: an int for integer arrays, a
// float for floating-point ones.
inline Value element_value(const cv::Mat& m, int y, int x, int c) {
  // The lambda is instantiated for the element type T that matches m's depth; ptr<T>(y, x)[c]
  // reads channel c of the pixel.
  return tramble::detail::visit_depth(m.depth(), [&]<class T>(T) -> Value {
    const T v = m.ptr<T>(y, x)[c];
    if constexpr (std::is_integral_v<T>)
      return Value(static_cast<std::int64_t>(v));
    else
      return Value(tramble::detail::load(v));
  });
}

// reval(depth, (lo, hi, 5, 250), "uint8") of a 16-bit map through a table of
// the 65536 values, each mapped by reval itself: identical results, one
// lookup per pixel. The table of the last window is kept per thread.
inline cv::Mat depth_u8_16bit(const cv::Mat& depth, double lo, double hi) {
  struct Table {
    double lo = 0, hi = 0;
    bool valid = false;
    cv::Mat values;  // 1 x 65536 uint8
  };
  thread_local Table table;
  // The table is rebuilt only when the window changes, so repeated calls with the same window cost
  // one pass over the pixels; being thread_local, it is never shared between threads.
  if (!table.valid || table.lo != lo || table.hi != hi) {
    cv::Mat all(1, 65536, CV_16U);
    auto* a = all.ptr<std::uint16_t>();
    for (int v = 0; v < 65536; ++v) a[v] = static_cast<std::uint16_t>(v);
    // Every 16-bit value goes through reval once, so lut[v] is the byte reval gives a pixel of
    // value v.
    table.values = tramble::Mavren().reval(all, {lo, hi, 5, 250}, {}, "uint8");
    table.lo = lo, table.hi = hi, table.valid = true;
  }
  const std::uint8_t* lut = table.values.ptr<std::uint8_t>();
  cv::Mat out(depth.rows, depth.cols, CV_8U);
  // A continuous input is walked as one row of total() pixels; otherwise it is walked row by row.
  const bool flat = depth.isContinuous() && out.isContinuous();
  const int rows = flat ? 1 : depth.rows;
  const std::size_t cols = flat ? depth.total() : static_cast<std::size_t>(depth.cols);
  for (int y = 0; y < rows; ++y) {
    const std::uint16_t* in = depth.ptr<std::uint16_t>(y);
    std::uint8_t* o = out.ptr<std::uint8_t>(y);
    for (std::size_t x = 0; x < cols; ++x) o[x] = lut[in[x]];
  }
  return out;
}

// numpy's histogram of the values of `m` in n equal bins over [lo, hi]
// (a range of zero width widened to lo - 0.5 .. hi + 0.5): values outside
// and NaN are not counted, the last bin includes hi. Densities are count /
// bin width / number counted (all 0 when nothing is counted).
inline cv::Mat histogram(const cv::Mat& m, std::int64_t n, double lo, double hi, bool normed) {
  // A zero-width range such as lo = hi = 3 becomes 2.5..3.5.
  if (lo == hi) lo -= 0.5, hi += 0.5;
  // depth_hist passes n >= 1, so edges holds at least two entries.
  std::vector<double> edges(static_cast<std::size_t>(n) + 1);
  const double step = (hi - lo) / static_cast<double>(n);
  for (std::int64_t i = 0; i < n; ++i)
    edges[static_cast<std::size_t>(i)] = static_cast<double>(i) * step + lo;
  // The last edge is set to hi exactly, so rounding in i * step + lo cannot leave hi outside the
  // last bin.
  edges.back() = hi;
  std::vector<std::int64_t> counts(static_cast<std::size_t>(n), 0);
  const double denom = hi - lo, bins = static_cast<double>(n);
  // A non-continuous array is cloned so its values can be walked as one flat run of total() *
  // channels.
  cv::Mat values = m.isContinuous() ? m : m.clone();
  const std::size_t total = values.total() * static_cast<std::size_t>(values.channels());
  tramble::detail::visit_depth(values.depth(), [&]<class T>(T) {
    // An empty array gives total 0, so the null pointer is never read.
    const T* data = values.empty() ? nullptr : values.ptr<T>();
    for (std::size_t i = 0; i < total; ++i) {
      const double v = tramble::detail::load(data[i]);
      // The negated test also drops NaN, for which every comparison is false.
      if (!(v >= lo && v <= hi)) continue;
      // k is a first guess from the scaled position, clamped to a valid bin and then moved by one
      // where rounding put v on the wrong side of an edge. With lo=0, hi=10, n=10: v=3 gives k=3
      // and stays, since edges[3] <= 3 < edges[4]; v=10 gives k=10, clamped to 9, the last bin,
      // which includes hi.
      auto k = static_cast<std::int64_t>(((v - lo) / denom) * bins);
      k = std::clamp<std::int64_t>(k, 0, n - 1);
      if (v < edges[static_cast<std::size_t>(k)])
        --k;
      else if (k != n - 1 && v >= edges[static_cast<std::size_t>(k) + 1])
        ++k;
      ++counts[static_cast<std::size_t>(k)];
    }
  });
  const int cols = static_cast<int>(n);
  if (!normed) {
    cv::Mat out(1, cols, CV_32S);
    for (int i = 0; i < cols; ++i) {
      // Counts are returned as int32, so a count above that range fails rather than wrapping.
      if (counts[i] > std::numeric_limits<std::int32_t>::max())
        throw ValueError("histogram count beyond the 32-bit range");
      out.at<std::int32_t>(0, i) = static_cast<std::int32_t>(counts[i]);
    }
    return out;
  }
  cv::Mat out(1, cols, CV_64F, cv::Scalar(0));
  std::int64_t counted = 0;
  for (auto c : counts) counted += c;
  // When nothing is counted, every density stays 0 instead of dividing by zero.
  if (counted == 0) return out;
  for (int i = 0; i < cols; ++i) {
    const double width = edges[i + 1] - edges[i];
    // For example, 4 of 8 counted values in a bin of width 0.5 give 4 / 0.5 / 8 = 1.
    out.at<double>(0, i) = static_cast<double>(counts[i]) / width / static_cast<double>(counted);
  }
  return out;
}

// The value under `key` of a frame dictionary as an image argument: none ->
// absent; an array -> itself after `check`; TypeError otherwise.
template <class Check>
std::optional<cv::Mat> dict_image(const Dict& d, const char* key, Check check) {
  // Callers test contains first, so the key is present.
  const Value& v = d.at(Value(key));
  if (v.is_none()) return std::nullopt;
  if (!v.is_array())
    throw TypeError(fmt::format("frame dictionary entry '{}' must be an array, not {}", key, v.type_name()));
  // The key names the entry in the check's error message.
  check(v.as_array(), key);
  return v.as_array();
}

// The work-space field: none or a WorkSpace object, held shared.
struct WorkSpaceCodec {
  static constexpr std::string_view expected = "a WorkSpace or None";
  static bool accepts(const Value& v) {
    // An object passes only when it casts to WorkSpace.
    return v.is_none() || (v.is_object() && std::dynamic_pointer_cast<tramble::WorkSpace>(v.as_object()));
  }
  static std::shared_ptr<tramble::WorkSpace> convert(const Value& v) {
    // None becomes a null pointer, so the frame then has no work space.
    return v.is_none() ? nullptr : v.as<tramble::WorkSpace>();
  }
  static Value to(const std::shared_ptr<tramble::WorkSpace>& ws) { return Value(ws); }
};

// The typed fields of a frame, in attribute order.
template <class Frame>
const tramble::FieldTable<Frame, 15>& frame_fields() {
  using namespace tramble::field_codec;
  using tramble::member_field;
  // Built once, on first use; the entry count must equal the FieldTable's size argument of 15.
  static const tramble::FieldTable<Frame, 15> table{
      "RGBD",
      {{member_field<&Frame::depth_inpaint_rad, Optional<Number>>("depth_inpaint_rad"),
        member_field<&Frame::depth_denoise_ksize, Optional<Int>>("depth_denoise_ksize"),
        member_field<&Frame::hasRgb, Flag>("hasRgb"), member_field<&Frame::hasDepth, Flag>("hasDepth"),
        member_field<&Frame::width, Optional<Int>>("width"),
        member_field<&Frame::height, Optional<Int>>("height"),
        member_field<&Frame::depth, Optional<Array>>("depth"),
        member_field<&Frame::rgb, Optional<Array>>("rgb"),
        member_field<&Frame::depth_bg, Optional<Array>>("depth_bg"),
        member_field<&Frame::rgb_bg, Optional<Array>>("rgb_bg"),
        member_field<&Frame::depth_unit, Number>("depth_unit"),
        member_field<&Frame::workspace, WorkSpaceCodec>("workspace"),
        member_field<&Frame::depth_min, Number>("depth_min"),
        member_field<&Frame::depth_max, Number>("depth_max"), member_field<&Frame::has_bg, Flag>("has_bg")}}};
  return table;
}

// Checks the repair settings against a depth map of type `type`,
// before set_depth changes anything.
inline void check_repair(const std::optional<double>& depth_inpaint_rad,
                         const std::optional<std::int64_t>& depth_denoise_ksize, int type) {
  const int dep = CV_MAT_DEPTH(type);
  // cv::inpaint takes 8-bit, 16-bit unsigned and 32-bit float images, so other depths are refused
  // here before any state changes.
  if (depth_inpaint_rad && dep != CV_8U && dep != CV_16U && dep != CV_32F)
    throw ValueError(fmt::format("depth inpainting takes uint8, uint16 or float32 depth, not {}",
                                 dtype_name(cv::Mat(1, 1, type))));
  if (!depth_denoise_ksize || *depth_denoise_ksize <= 1) return;  // medianBlur copies for apertures <= 1
  const std::int64_t k = *depth_denoise_ksize;
  // medianBlur needs an odd aperture: 4 is refused, while 3 and 5 pass.
  if (k % 2 == 0) throw ValueError(fmt::format("depth_denoise_ksize must be odd, not {}", k));
  if (dep == CV_8U) {
    // For 8-bit maps any odd aperture is accepted; the only bound is the int cast in repair_depth.
    if (k > std::numeric_limits<int>::max())
      throw ValueError(fmt::format("depth_denoise_ksize {} is too large", k));
    return;
  }
  if (dep != CV_16U && dep != CV_16S && dep != CV_32F)
    throw ValueError(fmt::format("median filtering takes uint8, uint16, int16 or float32 depth, not {}",
                                 dtype_name(cv::Mat(1, 1, type))));
  // For 16-bit, int16 and float maps, medianBlur takes only apertures 3 and 5, so 7 and up are
  // refused here rather than failing after the depth has been replaced.
  if (k > 5)
    throw ValueError(fmt::format(
        "depth_denoise_ksize {} is too large: median filtering of {} depth takes apertures 3 and 5 only", k,
        dtype_name(cv::Mat(1, 1, type))));
}

// Hole filling, then median filtering, each on a copy of the work-space box
// written back into the same box.
template <class Frame>
void repair_depth(Frame& frame) {
  // With neither setting, the depth stays as it was set.
  if (!frame.depth_inpaint_rad && !frame.depth_denoise_ksize) return;
  // set_depth calls set_workspace before this, so a work space exists on that path.
  if (!frame.workspace) throw ValueError("the frame has no work space");
  cv::Mat& depth = *frame.depth;
  const auto& b = frame.workspace->bbox;
  // The box is clipped to the depth map, which fix_depth_size has already matched to the frame
  // size.
  const cv::Rect box = clip_box(b[0], b[1], b[2], b[3], depth);
  if (box.area() == 0) return;
  if (frame.depth_inpaint_rad) {
    // The crop is a copy, so inpainting affects only the box once it is written back; the box is
    // cut again below so the median filter sees the inpainted values.
    cv::Mat cut = *frame.crop_depth();
    // copyTo into depth(box) writes through the view into the frame's depth map.
    frame.inpaint_depth(*frame.depth_inpaint_rad, cut).copyTo(depth(box));
  }
  if (frame.depth_denoise_ksize) {
    cv::Mat cut = *frame.crop_depth();
    cv::Mat out;
    cv_checked("medianBlur", [&] { cv::medianBlur(cut, out, static_cast<int>(*frame.depth_denoise_ksize)); });
    out.copyTo(depth(box));
  }
}

}  // namespace detail

// ---- construction -------------------------------------------------------------

template <class Derived>
template <class F>
decltype(auto) RGBDFrame<Derived>::all_or_nothing(F&& change) {
  // Saves every field a change may touch. cv::Mat copies share pixel buffers, so a rollback
  // restores which arrays are held, not what was written into them.
  const auto saved_rgb = rgb, saved_depth = depth, saved_rgb_bg = rgb_bg, saved_depth_bg = depth_bg;
  const auto saved_width = width, saved_height = height;
  const bool saved_has_rgb = hasRgb, saved_has_depth = hasDepth, saved_has_bg = has_bg;
  const std::shared_ptr<tramble::WorkSpace> saved_ws = workspace;
  // The work space is saved both as a pointer and as a value, because set_workspace corrects the
  // shared object in place through correct_ws.
  const std::optional<tramble::WorkSpace> saved_ws_value =
      workspace ? std::optional<tramble::WorkSpace>(workspace->copy()) : std::nullopt;
  try {
    // Returns whatever the change returns; decltype(auto) keeps its exact type.
    return std::forward<F>(change)();
  } catch (...) {
    rgb = saved_rgb, depth = saved_depth, rgb_bg = saved_rgb_bg, depth_bg = saved_depth_bg;
    width = saved_width, height = saved_height;
    hasRgb = saved_has_rgb, hasDepth = saved_has_depth, has_bg = saved_has_bg;
    workspace = saved_ws;
    // The old value is written back into the same object, so any other holder of that pointer sees
    // it again.
    if (workspace) *workspace = *saved_ws_value;
    // The original exception is rethrown after the rollback.
    throw;
  }
}

template <class Derived>
void RGBDFrame<Derived>::build(const RGBDArgs& args) {
  depth_inpaint_rad = args.depth_inpaint_rad;
  depth_denoise_ksize = args.depth_denoise_ksize;
  // Every image field is reset first, so the setters below start from a frame with no size and no
  // images.
  hasRgb = hasDepth = false;
  width = height = std::nullopt;
  depth = rgb = depth_bg = rgb_bg = std::nullopt;
  depth_unit = args.depth_unit;
  // The caller's work space is copied, so later correct_ws calls never change the caller's object.
  workspace = args.workspace ? std::make_shared<tramble::WorkSpace>(args.workspace->copy()) : nullptr;
  depth_min = args.depth_min;
  depth_max = args.depth_max;
  has_bg = false;
  // Colour comes before depth so that set_depth keeps the colour size and resizes the depth to it;
  // backgrounds come last because they are resized to require_size, which needs an image.
  set_rgb(args.rgb, args.rgb_path);
  set_depth(args.depth, args.depth_path);
  set_bg_rgb(args.rgb_bg);
  set_bg_depth(args.depth_bg);
}

template <class Derived>
void RGBDFrame<Derived>::set_workspace(std::optional<tramble::Poly> pts) {
  // Throws when no image has given the frame a size.
  const auto [w, h] = require_size();
  // An existing work space is corrected to the new size and pts is ignored; otherwise a new one
  // covering the whole frame, box (0, 0, w, h), is made.
  if (workspace)
    workspace->correct_ws({w, h});
  else
    workspace = std::make_shared<tramble::WorkSpace>(std::move(pts), tramble::Box{0, 0, w, h});
}

template <class Derived>
void RGBDFrame<Derived>::change_workspace(std::shared_ptr<tramble::WorkSpace> ws) {
  if (!ws) throw ValueError("change_workspace needs a work space");
  // The size is checked before the swap, so a frame without a size keeps its old work space.
  const auto [w, h] = require_size();
  workspace = std::move(ws);
  // correct_ws changes the passed object in place, and that object is shared with the caller.
  workspace->correct_ws({w, h});
}

template <class Derived>
void RGBDFrame<Derived>::fix_depth_size() {
  // Acts only when both images are held; a 320 x 240 depth under a 640 x 480 colour image becomes
  // 640 x 480 by cubic interpolation.
  if (!hasRgb || !hasDepth) return;
  const cv::Mat& d = require_depth();
  const auto [w, h] = require_size();
  if (d.rows == h && d.cols == w) return;
  depth = detail::resized(d, {w, h}, "fix_depth_size");
}

template <class Derived>
void RGBDFrame<Derived>::fromdict(const Value& data_dict, bool only_copy) {
  if (only_copy) {
    // The base class fills the fields directly, without the setters and their checks.
    BasDataObj::fromdict(data_dict);
    return;
  }
  const Dict& d = data_dict.as_dict();
  // At least one image entry must be present.
  MYLO_ASSERT(d.contains(Value("rgb")) || d.contains(Value("depth")));
  // Every entry is read and checked before the first one is stored.
  std::optional<std::optional<cv::Mat>> im_rgb, im_depth, im_bg_rgb, im_bg_depth;
  // The outer optional is empty when the key is absent, and then that setter is not called; an
  // inner empty one is a None entry and is passed on to the setter.
  if (d.contains(Value("rgb"))) im_rgb = detail::dict_image(d, "rgb", detail::check_rgb_array);
  if (d.contains(Value("depth"))) im_depth = detail::dict_image(d, "depth", detail::check_depth_array);
  if (d.contains(Value("bg_rgb"))) im_bg_rgb = detail::dict_image(d, "bg_rgb", detail::check_rgb_array);
  if (d.contains(Value("bg_depth")))
    im_bg_depth = detail::dict_image(d, "bg_depth", detail::check_depth_array);
  // A failure in any setter restores the frame as it was before the first setter ran.
  all_or_nothing([&] {
    if (im_rgb) set_rgb(*im_rgb);
    if (im_depth) set_depth(*im_depth);
    if (im_bg_rgb) set_bg_rgb(*im_bg_rgb);
    if (im_bg_depth) set_bg_depth(*im_bg_depth);
  });
}

// ---- content: images, backgrounds and the depth crop -----------------------

template <class Derived>
std::optional<int> RGBDFrame<Derived>::set_rgb(std::optional<cv::Mat> im, std::optional<std::string> path) {
  // The image is read, or checked and copied, before anything changes, so bad input leaves the
  // frame untouched.
  std::optional<cv::Mat> next =
      detail::incoming_image(im, path, detail::read_rgb_file, detail::check_rgb_array, "rgb", true);
  return all_or_nothing([&]() -> std::optional<int> {
    // Clearing returns 0 and leaves width, height and the work space as they were.
    if (!next) {
      rgb = std::nullopt;
      hasRgb = false;
      return 0;
    }
    rgb = std::move(next);
    hasRgb = true;
    // The frame size follows the colour image.
    height = rgb->rows;
    width = rgb->cols;
    set_workspace();
    // A held depth map is resized to the new colour size.
    fix_depth_size();
    // Success returns absent, whereas clearing returns 0.
    return std::nullopt;
  });
}

template <class Derived>
std::optional<int> RGBDFrame<Derived>::set_depth(std::optional<cv::Mat> im, std::optional<std::string> path) {
  std::optional<cv::Mat> next =
      detail::incoming_image(im, path, detail::read_depth_file, detail::check_depth_array, "depth", true);
  if (!next) {
    depth = std::nullopt;
    hasDepth = false;
    return 0;
  }
  // The repair settings are checked against the incoming type before any field changes, so an
  // aperture this type cannot take fails with no change.
  detail::check_repair(depth_inpaint_rad, depth_denoise_ksize, next->type());
  return all_or_nothing([&]() -> std::optional<int> {
    depth = std::move(next);
    hasDepth = true;
    // With a colour image the frame keeps the colour size; otherwise the depth sets the size.
    const cv::Mat& sized = hasRgb ? require_rgb() : *depth;
    height = sized.rows;
    width = sized.cols;
    set_workspace();
    fix_depth_size();
    // Repair runs last, on depth already resized to the frame, inside the work-space box.
    detail::repair_depth(*this);
    return std::nullopt;
  });
}

template <class Derived>
void RGBDFrame<Derived>::set_bg_rgb(std::optional<cv::Mat> im, std::optional<std::string> path) {
  const auto src =
      detail::incoming_image(im, path, detail::read_rgb_file, detail::check_rgb_array, "rgb_bg", false);
  if (!src) return;
  // require_size throws when no image has been set; the fields change only after the resize
  // succeeds, so a failure leaves them as they were.
  cv::Mat next = detail::resized(*src, require_size(), "rgb_bg");
  rgb_bg = std::move(next);
  has_bg = true;
}

template <class Derived>
void RGBDFrame<Derived>::set_bg_depth(std::optional<cv::Mat> im, std::optional<std::string> path) {
  const auto src =
      detail::incoming_image(im, path, detail::read_depth_file, detail::check_depth_array, "depth_bg", false);
  if (!src) return;
  // Resizes first and stores afterwards, as set_bg_rgb does.
  cv::Mat next = detail::resized(*src, require_size(), "depth_bg");
  depth_bg = std::move(next);
  has_bg = true;
}

template <class Derived>
std::optional<cv::Mat> RGBDFrame<Derived>::crop_depth(const BoxArgs& box) const {
  // With no depth map the result is absent rather than an error.
  if (!depth) return std::nullopt;
  // The box is clipped to the map, and the copy keeps its shape even when empty.
  return detail::copy_box(*depth, detail::clip_box(crop_box(box), *depth));
}

// ---- views and pixel values ---------------------------------------------------

template <class Derived>
cv::Mat RGBDFrame<Derived>::copy_rgb() const {
  // The clone lets the caller change the result without touching the frame.
  return require_rgb().clone();
}

template <class Derived>
cv::Mat RGBDFrame<Derived>::bgr() const {
  // The colour image is held in red-green-blue order; this view swaps it to blue-green-red.
  return detail::cvt_color(require_rgb(), cv::COLOR_RGB2BGR, "bgr");
}

template <class Derived>
cv::Mat RGBDFrame<Derived>::gray() const {
  return detail::cvt_color(require_rgb(), cv::COLOR_RGB2GRAY, "gray");
}

template <class Derived>
cv::Mat RGBDFrame<Derived>::copy_depth() const {
  return require_depth().clone();
}

template <class Derived>
cv::Mat RGBDFrame<Derived>::depth_color() const {
  return detail::cvt_color(require_depth(), cv::COLOR_GRAY2RGB, "depth_color");
}

template <class Derived>
cv::Mat RGBDFrame<Derived>::depth_U8() const {
  const cv::Mat& d = require_depth();
  // 16-bit two-dimensional maps take the table path, which gives the same bytes as reval below;
  // every other type goes through reval directly.
  if (d.type() == CV_16UC1 && d.dims == 2) return detail::depth_u8_16bit(d, depth_min, depth_max);
  return tramble::Mavren().reval(d, {depth_min, depth_max, 5, 250}, {}, "uint8");
}

template <class Derived>
Value RGBDFrame<Derived>::val(cv::Point pt) const {
  // Colour is listed before depth, so a frame holding both returns four values: the three colour
  // channels, then the depth.
  std::vector<const cv::Mat*> parts;
  if (hasRgb) parts.push_back(&require_rgb());
  if (hasDepth) parts.push_back(&require_depth());
  // The point is checked against every held image before any value is read, so a point outside
  // either image throws IndexError.
  for (const cv::Mat* m : parts)
    if (m->dims != 2 || pt.x < 0 || pt.y < 0 || pt.x >= m->cols || pt.y >= m->rows)
      throw IndexError(fmt::format("point ({}, {}) is outside the frame", pt.x, pt.y));
  std::vector<Value> out;
  for (const cv::Mat* m : parts)
    for (int c = 0; c < m->channels(); ++c) out.push_back(detail::element_value(*m, pt.y, pt.x, c));
  return Value::tuple(std::move(out));
}

template <class Derived>
std::string RGBDFrame<Derived>::val_str(cv::Point pt) const {
  std::string out;
  const Value values = val(pt);
  // Each value's plain_text is followed by a dot, and the last dot is removed: three values a, b
  // and c give "a.b.c", and an empty tuple gives "".
  for (const Value& v : values.items()) out += plain_text(v) + ".";
  if (!out.empty()) out.pop_back();
  return out;
}

template <class Derived>
bool RGBDFrame<Derived>::pt_in_im_range(cv::Point2d pt, cv::Size2d pad_size) const {
  const auto [w, h] = require_size();
  // Mavren's check takes the height before the width.
  return tramble::Mavren().pt_in_im_range(pt, static_cast<double>(h), static_cast<double>(w), pad_size);
}

// ---- depth repair and analysis --------------------------------------------------

template <class Derived>
cv::Mat RGBDFrame<Derived>::invalid_depth_mask(const std::optional<cv::Mat>& depth_map) const {
  // A given map is used when present, otherwise the frame's depth.
  const cv::Mat& d = depth_map ? *depth_map : require_depth();
  cv::Mat out;
  // Pixels equal to 0 count as holes: the mask is 255 there and 0 elsewhere.
  detail::cv_checked("invalid_depth_mask", [&] { cv::compare(d, 0, out, cv::CMP_EQ); });
  return out;
}

template <class Derived>
cv::Mat RGBDFrame<Derived>::inpaint_depth(double rad, const std::optional<cv::Mat>& depth_map) const {
  const cv::Mat& d = depth_map ? *depth_map : require_depth();
  const cv::Mat mask = invalid_depth_mask(d);
  // Pixels with data keep their values, so a map without holes is its own result.
  if (detail::cv_checked("inpaint_depth", [&] { return cv::countNonZero(mask); }) == 0) return d.clone();
  cv::Mat out;
  // Holes are filled by the Telea method within radius rad.
  detail::cv_checked("inpaint_depth", [&] { cv::inpaint(d, mask, out, rad, cv::INPAINT_TELEA); });
  return out;
}

template <class Derived>
cv::Mat RGBDFrame<Derived>::get_fg_mask(double bg_depth_diff_thres) const {
  const cv::Mat& d = require_depth();
  if (!depth_bg) throw ValueError("the frame has no background depth");
  cv::Mat a, b, diff, out;
  detail::cv_checked("get_fg_mask", [&] {
    // Both maps are converted to double so the difference cannot wrap for unsigned types. For
    // example, depth 812 against background 800 with threshold 10 gives 12 >= 10, so the pixel is
    // foreground (255).
    d.convertTo(a, CV_64F);
    depth_bg->convertTo(b, CV_64F);
    cv::absdiff(a, b, diff);
    cv::compare(diff, bg_depth_diff_thres, out, cv::CMP_GE);
  });
  return out;
}

template <class Derived>
cv::Mat RGBDFrame<Derived>::get_rgb_edges() const {
  const cv::Mat& im = require_rgb();
  cv::Mat out;
  detail::cv_checked("get_rgb_edges", [&] {
    // The union of the channels' edge maps.
    std::vector<cv::Mat> channels;
    cv::split(im, channels);
    cv::Mat any = cv::Mat::zeros(im.rows, im.cols, CV_8U), edges;
    for (const cv::Mat& c : channels) {
      // Each channel gets its own Canny pass, with thresholds 100 and 200.
      cv::Canny(c, edges, 100, 200);
      cv::bitwise_or(any, edges, any);
    }
    // Thresholding at 0 with a maximum of 1 turns the 255 edge pixels into 1, giving a 0/1 mask.
    cv::threshold(any, out, 0, 1, cv::THRESH_BINARY);
  });
  return out;
}

template <class Derived>
cv::Mat RGBDFrame<Derived>::get_crop_depth_edges(
    const tramble::Mavren::ScaleParams& depth_scale_params) const {
  // Called only for its throw, so a frame without depth fails here rather than at the dereference
  // below.
  require_depth();
  const cv::Mat crop = *crop_depth();
  const cv::Mat picture = tramble::Mavren().reval(crop, depth_scale_params, {}, "uint8");
  // An empty picture gives an unfilled uint8 array of the crop's rows and columns instead of
  // running Canny.
  if (picture.empty()) return cv::Mat(crop.rows, crop.cols, CV_8U);
  cv::Mat out;
  detail::cv_checked("get_crop_depth_edges", [&] { cv::Canny(picture, out, 100, 200); });
  return out;
}

template <class Derived>
cv::Mat RGBDFrame<Derived>::depth_hist(bool normed) const {
  require_depth();
  // One bin per whole depth unit: a window of 0 and 255 gives 256 bins. A fractional or reversed
  // window is refused, and NaN fails the n >= 1 test.
  const double n = depth_max - depth_min + 1;
  if (!(n >= 1) || n != std::floor(n) || n > std::numeric_limits<int>::max())
    throw ValueError(fmt::format("the depth window ({}, {}) does not give a whole, positive number of bins",
                                 depth_min, depth_max));
  // Only the cropped depth is counted, not the whole map.
  return detail::histogram(*crop_depth(), static_cast<std::int64_t>(n), depth_min, depth_max, normed);
}

// ---- stacked array --------------------------------------------------------------

template <class Derived>
std::optional<cv::Mat> RGBDFrame<Derived>::array(bool get_rgb, bool get_depth, bool depth2norm) const {
  const bool use_rgb = hasRgb && get_rgb;
  const bool use_depth = hasDepth && get_depth;
  // Colour alone is returned as held, not copied, so it shares the frame's pixels.
  if (use_rgb && !use_depth) return require_rgb();
  if (!use_rgb && !use_depth) return std::nullopt;
  const tramble::Mavren mavren;
  if (!use_rgb)
    return depth2norm ? mavren.get_mat_normal_map_U8(require_depth()) : mavren.repmat(depth_U8(), {1, 1, 3});
  const cv::Mat depth_part = depth2norm ? mavren.get_mat_normal_map_U8(require_depth()) : depth_U8();
  // Both are joined as the three colour channels followed by the depth part's channels, e.g. 480 x
  // 640 x 4 with depth_U8.
  return detail::join_channels(require_rgb(), depth_part, "array");
}

// ---- attributes by name ---------------------------------------------------------

template <class Derived>
std::shared_ptr<tramble::BasDataObj> RGBDFrame<Derived>::deepcopy(DeepCopyMemo& memo) const {
  // The copy is put in memo before its attributes are copied, so references back to this frame
  // resolve to the copy.
  auto c = std::static_pointer_cast<Derived>(clone());
  memo.copies.emplace(this, c);
  c->deepcopy_attrs(memo);
  for (auto* m : {&c->depth, &c->rgb, &c->depth_bg, &c->rgb_bg})
    if (*m) *m = Value(**m).deepcopy(memo).as_array();
  if (c->workspace) c->workspace = Value(c->workspace).deepcopy(memo).as<tramble::WorkSpace>();
  return c;
}

template <class Derived>
bool RGBDFrame<Derived>::has(std::string_view name) const {
  // has, get, set and todict all go through the same field table, so they know the same names.
  return detail::frame_fields<RGBDFrame>().has(*this, name);
}

template <class Derived>
Value RGBDFrame<Derived>::get(std::string_view name) const {
  return detail::frame_fields<RGBDFrame>().get(*this, name);
}

template <class Derived>
void RGBDFrame<Derived>::set(std::string_view name, Value value) {
  detail::frame_fields<RGBDFrame>().set(*this, name, std::move(value));
}

template <class Derived>
Value RGBDFrame<Derived>::todict() const {
  return detail::frame_fields<RGBDFrame>().todict(*this);
}

// ---- checks -----------------------------------------------------------------------

template <class Derived>
const cv::Mat& RGBDFrame<Derived>::require_rgb() const {
  if (!rgb) throw ValueError("the frame has no colour image");
  return *rgb;
}

template <class Derived>
const cv::Mat& RGBDFrame<Derived>::require_depth() const {
  if (!depth) throw ValueError("the frame has no depth map");
  return *depth;
}

template <class Derived>
std::pair<std::int64_t, std::int64_t> RGBDFrame<Derived>::require_size() const {
  // The image setters set width and height together, so a missing one means no image has given the
  // frame a size yet.
  if (!width || !height) throw ValueError("the frame has no size yet: set an image first");
  return {*width, *height};
}

template <class Derived>
cv::Rect RGBDFrame<Derived>::workspace_rect(const cv::Mat& m) const {
  if (!workspace) throw ValueError("the frame has no work space");
  const auto& b = workspace->bbox;
  // The work-space box is clipped to m, so it can be applied to any array of the frame.
  return detail::clip_box(b[0], b[1], b[2], b[3], m);
}

}  // namespace mylo::frame_common

// The geometry operations: crops, padding, patch arrays, resize, rotation
// and the work-space grid.
#include "mylo/utils/frame_common/internal/rgbd_frame_geometry.hpp"
