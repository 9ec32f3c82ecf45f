// Definitions of the geometry operations of RGBDFrame<Derived>: crops,
// padding, patch and neighbourhood arrays, resize, rotation and the
// work-space grid. Included at the end of internal/rgbd_frame.hpp, so a module
// instantiates them with the rest of the frame.
#pragma once

#include <fmt/format.h>

#include <climits>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "mylo/utils/frame_common/internal/rgbd_frame.hpp"
#include "mylo/utils/tramble/arrays/mat_helpers.hpp"
#include "mylo/utils/tramble/arrays/mavren.hpp"
#include "mylo/utils/tramble/arrays/rotate.hpp"
#include "mylo/utils/tramble/values/arith.hpp"

namespace mylo::frame_common {

namespace detail {

// A count handed to OpenCV as an int; ValueError beyond its range.
inline int cv_count(std::int64_t v, const char* what) {
  // The bounds are checked on the 64-bit value before the narrowing cast, so a count such as
  // 3000000000 raises instead of wrapping to a negative int; `what` only labels the message.
  if (v < INT_MIN || v > INT_MAX)
    throw ValueError(fmt::format("{}: {} is beyond the range OpenCV takes", what, v));
  return static_cast<int>(v);
}

// start + k * step, exactly; ValueError beyond the 64-bit range.
inline std::int64_t grid_position(std::int64_t start, std::int64_t k, std::int64_t step) {
  // The sum and product are formed in 128 bits, where two 64-bit operands cannot overflow, and
  // only then compared with the 64-bit limits; e.g. start = INT64_MAX - 1, k = 1, step = 5 lands
  // past INT64_MAX and raises.
  const __int128 v = static_cast<__int128>(start) + static_cast<__int128>(k) * step;
  if (v < INT64_MIN || v > INT64_MAX) throw ValueError("work-space grid position beyond the 64-bit range");
  return static_cast<std::int64_t>(v);
}

}  // namespace detail

// ---- helpers --------------------------------------------------------------------

template <class Derived>
tramble::Box RGBDFrame<Derived>::crop_box(const BoxArgs& box) const {
  // The box is used only when all four edges are given; with any one missing, the work space's
  // bounding box is used instead, so a partial box is ignored rather than completed. Each given
  // edge passes through cx or cy first.
  if (box.left && box.top && box.right && box.bottom)
    return {cx(*box.left), cy(*box.top), cx(*box.right), cy(*box.bottom)};
  // Without a full box a work space is required, and this is raised before any pixel data is
  // touched.
  if (!workspace) throw ValueError("the frame has no work space");
  return workspace->bbox;
}

// A new frame of the same Derived type that keeps only the depth range; images, backgrounds and
// the work space are not carried over, so each caller sets the pixel data it wants.
template <class Derived>
std::shared_ptr<Derived> RGBDFrame<Derived>::empty_like() const {
  return Derived::create({.depth_min = depth_min, .depth_max = depth_max});
}

// Gives this frame back as a shared pointer, for operations that may return their input unchanged;
// it works only when the object is already owned by a std::shared_ptr, since weak_from_this is
// empty otherwise.
template <class Derived>
std::shared_ptr<Derived> RGBDFrame<Derived>::same_frame() {
  auto held = this->weak_from_this().lock();
  if (!held) throw ValueError("the frame is not held by a std::shared_ptr: make it with RGBD::create");
  return std::static_pointer_cast<Derived>(held);
}

// ---- crops ----------------------------------------------------------------------

template <class Derived>
std::shared_ptr<Derived> RGBDFrame<Derived>::crop(const BoxArgs& box) const {
  // The box is chosen (and checked) before the new frame is made.
  const tramble::Box b = crop_box(box);
  // Both parts are taken before empty_like runs, so a failure in require_rgb, require_depth or
  // clipping leaves no half-built frame. The box is clipped separately against each image, so each
  // image gets a rectangle within its own bounds.
  std::optional<cv::Mat> part_rgb, part_depth;
  if (hasRgb) part_rgb = detail::box_view(require_rgb(), detail::clip_box(b, require_rgb()));
  if (hasDepth) part_depth = detail::box_view(require_depth(), detail::clip_box(b, require_depth()));
  auto out = empty_like();
  if (part_rgb) out->set_rgb(*part_rgb);  // the setters copy
  if (part_depth) out->set_depth(*part_depth);
  return out;
}

// Returns nullopt when there is no colour image. Without pad_val the result is only the clipped
// region; with it, the result keeps the full image size, the pixels inside the box are copied and
// everything else is the fill colour.
template <class Derived>
std::optional<cv::Mat> RGBDFrame<Derived>::crop_rgb(
    const BoxArgs& box, std::optional<std::array<std::uint8_t, 3>> pad_val) const {
  if (!rgb) return std::nullopt;
  const cv::Mat& im = *rgb;
  const cv::Rect r = detail::clip_box(crop_box(box), im);
  if (!pad_val) return detail::copy_box(im, r);
  cv::Mat out(im.rows, im.cols, CV_8UC3, cv::Scalar((*pad_val)[0], (*pad_val)[1], (*pad_val)[2]));
  // A box wholly outside the image gives an empty intersection; the copy is then skipped and the
  // result is pure fill.
  if (r.area() > 0) detail::cv_checked("crop_rgb", [&] { im(r).copyTo(out(r)); });
  return out;
}

// Cuts by the work space's own left, top, right and bottom edges rather than through crop_box;
// gray() is computed before the work space is checked, so its errors come first.
template <class Derived>
cv::Mat RGBDFrame<Derived>::crop_gray() const {
  const cv::Mat g = gray();
  if (!workspace) throw ValueError("the frame has no work space");
  const tramble::WorkSpace& ws = *workspace;
  return detail::copy_box(g, detail::clip_box(ws.left, ws.top, ws.right, ws.bottom, g));
}

template <class Derived>
std::shared_ptr<Derived> RGBDFrame<Derived>::crop_patch(cv::Point center, cv::Size pad_size) const {
  // patch_box turns the centre and patch size into edges inside the w by h frame; going through
  // crop gives the same per-image clipping and a fresh frame.
  const auto [w, h] = require_size();
  const auto [left, top, right, bottom] =
      tramble::detail::patch_box(center.x, center.y, pad_size.width, pad_size.height, w, h);
  return crop({.left = left, .top = top, .right = right, .bottom = bottom});
}

// ---- padding ----------------------------------------------------------------------

template <class Derived>
std::array<std::int64_t, 5> RGBDFrame<Derived>::get_diag_pad_params() const {
  // The diagonal, truncated, is the widest extent the frame has at any angle. E.g. w = 4, h = 3:
  // length 5, top = floor(2/2) = 1, left = floor(1/2) = 0, right = 5 - 4 - 0 = 1, bottom = 5 - 3 -
  // 1 = 1, so any odd remainder goes to the right and bottom. Since the truncated diagonal is at
  // least w and at least h, no width is negative.
  const auto [w, h] = require_size();
  const double wd = static_cast<double>(w), hd = static_cast<double>(h);
  const std::int64_t length = trunc_to_int64(std::sqrt(hd * hd + wd * wd));
  const std::int64_t top = floor_div(length - h, std::int64_t{2});
  const std::int64_t left = floor_div(length - w, std::int64_t{2});
  return {left, top, length - w - left, length - h - top, length};
}

template <class Derived>
std::shared_ptr<Derived> RGBDFrame<Derived>::pad(const PadArgs& args) const {
  std::array<std::int64_t, 4> widths;  // left, top, right, bottom
  // As with crop_box, all four widths must be given or none of them is used, in which case the
  // diagonal padding applies; explicit negative widths are rejected by the loop below.
  if (args.left && args.top && args.right && args.bottom) {
    widths = {*args.left, *args.top, *args.right, *args.bottom};
  } else {
    const auto p = get_diag_pad_params();
    widths = {p[0], p[1], p[2], p[3]};
  }
  for (std::int64_t v : widths)
    if (v < 0) throw ValueError(fmt::format("pad: border widths must not be negative, got {}", v));
  // Plain names (not a structured binding): the lambda below captures them.
  const std::int64_t left = widths[0], top = widths[1], right = widths[2], bottom = widths[3];
  // Since the widths are non-negative, checking that each padded total fits in an int also bounds
  // each single width, which makes the static_casts below exact.
  auto bordered = [&](const cv::Mat& im, const cv::Scalar& value) {
    // The padded size must be one OpenCV can hold.
    detail::cv_count(im.rows + top + bottom, "pad");
    detail::cv_count(im.cols + left + right, "pad");
    cv::Mat out;
    detail::cv_checked("pad", [&] {
      cv::copyMakeBorder(im, out, static_cast<int>(top), static_cast<int>(bottom), static_cast<int>(left),
                         static_cast<int>(right), cv::BORDER_CONSTANT, value);
    });
    return out;
  };
  std::optional<cv::Mat> padded_rgb, padded_depth;
  if (hasRgb)
    padded_rgb = bordered(require_rgb(), cv::Scalar(args.rgb_val[0], args.rgb_val[1], args.rgb_val[2]));
  if (hasDepth) padded_depth = bordered(require_depth(), cv::Scalar::all(args.depth_val));
  auto out = empty_like();
  if (padded_rgb) out->set_rgb(*padded_rgb);
  if (padded_depth) out->set_depth(*padded_depth);
  return out;
}

// ---- patch and neighbourhood arrays --------------------------------------------------

template <class Derived>
std::optional<cv::Mat> RGBDFrame<Derived>::crop_patch_array(cv::Point center, cv::Size pad_size,
                                                            std::optional<HeightWidth> dsize, bool get_rgb,
                                                            bool get_depth, bool depth2norm) const {
  // HeightWidth is height first, so the default takes pad_size's height and width in that order;
  // when the cropped patch already has the target size, resize hands back that same patch frame.
  const HeightWidth size = dsize.value_or(HeightWidth{pad_size.height, pad_size.width});
  return crop_patch(center, pad_size)->resize(size)->array(get_rgb, get_depth, depth2norm);
}

// Returns nullopt when the centre fails pt_in_im_range against the patch size enlarged by r, or
// when neither requested picture exists. Otherwise it yields (2r + 1) squared windows, row by row
// from dy = -r, each centred on the scaled centre shifted by whole pixels.
template <class Derived>
std::optional<std::vector<cv::Mat>> RGBDFrame<Derived>::get_nb_arrays(cv::Point center, cv::Size pad_size,
                                                                      std::optional<cv::Size> dsize,
                                                                      bool get_rgb, bool get_depth, int r,
                                                                      bool depth2norm) const {
  const std::int64_t wp = pad_size.width, hp = pad_size.height;
  if (!pt_in_im_range(center, cv::Size2d(static_cast<double>(wp + r), static_cast<double>(hp + r))))
    return std::nullopt;
  const bool use_rgb = hasRgb && get_rgb;
  const bool use_depth = hasDepth && get_depth;
  if (!use_rgb && !use_depth) return std::nullopt;
  const cv::Size window = dsize.value_or(pad_size);
  // This comes after the nullopt returns, so a zero-size patch raises only when there is something
  // to cut.
  if (wp == 0 || hp == 0) throw ZeroDivisionError("float division by zero");
  // The factors map the patch size onto the window size; e.g. a 20 by 10 patch with dsize 40 by 40
  // gives fx = 2 and fy = 4, so each window cut from the scaled picture covers a patch-sized area
  // of the original.
  const double fx = static_cast<double>(window.width) / static_cast<double>(wp);
  const double fy = static_cast<double>(window.height) / static_cast<double>(hp);

  // The whole frame scaled once; the windows are cut from these pictures.
  auto scaled = [&](const cv::Mat& im) {
    cv::Mat out;
    detail::cv_checked("get_nb_arrays", [&] { cv::resize(im, out, cv::Size(), fx, fy, cv::INTER_CUBIC); });
    return out;
  };
  const tramble::Mavren mavren;
  cv::Mat colour, depth_picture;
  if (use_rgb) colour = scaled(require_rgb());
  if (use_depth) {
    // The normal picture (3 channels) or the 8-bit depth view, which stands
    // alone on three channels and beside colour as one.
    depth_picture = depth2norm ? scaled(mavren.get_mat_normal_map_U8(require_depth())) : scaled(depth_U8());
    if (!depth2norm && !use_rgb) depth_picture = mavren.repmat(depth_picture, {1, 1, 3});
  }
  // Window edges are computed once against this one picture and then applied to both colour and
  // depth, so the two cuts of a step cover the same box.
  const cv::Mat& sizing = use_depth ? depth_picture : colour;

  // The centre is scaled and truncated toward zero, so each dx, dy step is one pixel of the scaled
  // picture, not of the original frame.
  const std::int64_t xc = trunc_to_int64(fx * center.x), yc = trunc_to_int64(fy * center.y);
  std::vector<cv::Mat> arrays;
  for (std::int64_t dy = -r; dy <= r; ++dy) {
    for (std::int64_t dx = -r; dx <= r; ++dx) {
      const std::array<std::int64_t, 4> box =
          tramble::detail::patch_box(xc + dx, yc + dy, window.width, window.height, sizing.cols, sizing.rows);
      auto cut = [&](const cv::Mat& picture) {
        return detail::box_view(picture, detail::clip_box(box[0], box[1], box[2], box[3], picture));
      };
      if (!use_depth)
        arrays.push_back(detail::copy_array(cut(colour)));
      else if (!use_rgb)
        arrays.push_back(detail::copy_array(cut(depth_picture)));
      else
        arrays.push_back(detail::join_channels(cut(colour), cut(depth_picture), "get_nb_arrays"));
    }
  }
  return arrays;
}

// ---- resize, rotation, work-space grid -----------------------------------------------

template <class Derived>
std::shared_ptr<Derived> RGBDFrame<Derived>::resize(HeightWidth size) {
  // An unchanged size returns this very frame, not a copy, and needs shared_ptr ownership; when
  // height or width is unknown the images are always resampled.
  if (height && width && size[0] == *height && size[1] == *width) return same_frame();
  auto resized = [&](const cv::Mat& im) {
    // cv::Size takes width first, so size[1] goes before size[0].
    return detail::resized(im, {detail::cv_count(size[1], "resize"), detail::cv_count(size[0], "resize")},
                           "resize");
  };
  std::optional<cv::Mat> new_rgb, new_depth;
  if (hasRgb) new_rgb = resized(require_rgb());
  if (hasDepth) new_depth = resized(require_depth());
  auto out = empty_like();
  if (new_rgb) out->set_rgb(*new_rgb);
  if (new_depth) out->set_depth(*new_depth);
  // The backgrounds as they are; the setters fit them to the new size.
  if (rgb_bg) out->set_bg_rgb(*rgb_bg);
  if (depth_bg) out->set_bg_depth(*depth_bg);
  return out;
}

template <class Derived>
std::shared_ptr<Derived> RGBDFrame<Derived>::rotate_filled(double angle, double rgb_val, double depth_val) {
  // A zero angle returns the frame itself; any other angle builds a new frame holding only the
  // turned images and the depth range.
  if (angle == 0) return same_frame();
  // An image of no rows or columns has nothing to turn.
  auto turned = [&](const cv::Mat& im, double fill) {
    return im.empty() ? im : rotate_array(im, angle, false, 3, fill);
  };
  std::optional<cv::Mat> new_rgb, new_depth;
  if (hasRgb) new_rgb = turned(require_rgb(), rgb_val);
  if (hasDepth) new_depth = turned(require_depth(), depth_val);
  auto out = empty_like();
  if (new_rgb) out->set_rgb(*new_rgb);
  if (new_depth) out->set_depth(*new_depth);
  return out;
}

template <class Derived>
typename RGBDFrame<Derived>::WorkspaceGrid RGBDFrame<Derived>::workspace_grid(
    std::array<std::int64_t, 2> partitions) const {
  // A zero count raises ZeroDivisionError and a negative one ValueError, both before the work
  // space is checked.
  for (std::int64_t count : partitions) {
    if (count == 0) throw ZeroDivisionError("division by zero");
    if (count < 0)
      throw ValueError(fmt::format("workspace_grid: partition counts must be positive, not {}", count));
  }
  if (!workspace) throw ValueError("the frame has no work space");
  const tramble::WorkSpace& ws = *workspace;
  // start + k * ceil(extent / count) for k < count, then `end`.
  auto positions = [](std::int64_t start, std::int64_t extent, std::int64_t count, std::int64_t end) {
    // E.g. start 10, extent 25, count 4: step = ceil(25 / 4) = 7, giving 10, 17, 24, 31, then end.
    // The end is appended as given rather than computed, so it can coincide with the last
    // position, and each axis yields count + 1 values.
    const std::int64_t step = tramble::detail::ceil_quotient(extent, count);
    std::vector<std::int64_t> out;
    for (std::int64_t k = 0; k < count; ++k) out.push_back(detail::grid_position(start, k, step));
    out.push_back(end);
    return out;
  };
  WorkspaceGrid grid;
  // The first list holds vertical segments at constant x from top to bottom, the second horizontal
  // segments at constant y from left to right.
  for (std::int64_t x : positions(ws.left, ws.width, partitions[0], ws.right))
    grid.first.push_back(Segment{tramble::Point{x, ws.top}, tramble::Point{x, ws.bottom}});
  for (std::int64_t y : positions(ws.top, ws.height, partitions[1], ws.bottom))
    grid.second.push_back(Segment{tramble::Point{ws.left, y}, tramble::Point{ws.right, y}});
  return grid;
}

}  // namespace mylo::frame_common
