// Fixed-size resizing, cropping by margins and un-resizing.
#include <climits>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "mylo/utils/tramble/tramble.hpp"
#include "mylo/utils/tramble/values/arith.hpp"
#include "mylo/utils/tramble/values/cv_checked.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::tramble {

namespace {

// A target side for cv::resize: at least one pixel and within int range.
int side(std::int64_t v, const char* what) {
  // Zero and negative sides are refused before cv::resize. For example, a 1 x 400 image fitted to
  // 105 wide scales its height to trunc(0.2625) = 0.
  if (v <= 0) throw ValueError(std::string(what) + " must be at least one pixel");
  // cv::Size holds int, so larger sides cannot be passed on.
  if (v > INT_MAX) throw ValueError(std::string(what) + " is too large");
  return static_cast<int>(v);
}

// A border width within int range (never negative here).
int border(std::int64_t v) {
  if (v < 0 || v > INT_MAX) throw ValueError("border width out of range");
  return static_cast<int>(v);
}

// The fill colour of a border: the value on three channels for an image
// with a channel axis, the value itself for a single-channel image.
cv::Scalar fill_value(const cv::Mat& im, double val) {
  // cv::Scalar's fourth component stays 0, so any fourth channel is bordered with 0.
  return im.channels() > 1 ? cv::Scalar(val, val, val) : cv::Scalar(val);
}

// Every resize in this file goes through this bicubic call, which the tests compare with a direct
// cv::resize.
cv::Mat cubic(const cv::Mat& im, int width, int height) {
  cv::Mat out;
  cv::resize(im, out, cv::Size(width, height), 0, 0, cv::INTER_CUBIC);
  return out;
}

cv::Mat pad(const cv::Mat& im, std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom,
            double val) {
  cv::Mat out;
  // copyMakeBorder takes top, bottom, left, right, while pad takes left, top, right, bottom.
  // border() refuses negative widths.
  cv::copyMakeBorder(im, out, border(top), border(bottom), border(left), border(right), cv::BORDER_CONSTANT,
                     fill_value(im, val));
  return out;
}

// Rows top .. rows - bottom and columns left .. cols - right of `im` by
// slice rules (negative bounds count from the end, bounds past the end clip,
// a crossed range is empty), as a view of im's pixels.
cv::Mat cut(const cv::Mat& im, std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom) {
  if (im.dims != 2) throw ValueError("an image has two dimensions (rows, columns) and channels");
  // A side of length n becomes the slice start .. n - margin. For example, n = 105 with margins 26
  // and 27 keeps 26 .. 78, which is 52 columns.
  auto range = [](std::int64_t start, std::int64_t margin, std::int64_t n) {
    // An end that overflows lies far beyond one end and clips the same way.
    std::int64_t stop;
    if (__builtin_sub_overflow(n, margin, &stop)) stop = margin < 0 ? INT64_MAX : INT64_MIN;
    SliceBounds b = slice_indices(start, stop, 1, n);
    // Crossed margins, such as 60 and 60 on 105 (start 60, stop 45), become an empty range at
    // start, since cv::Range needs start <= end.
    if (b.stop < b.start) b.stop = b.start;
    return cv::Range(static_cast<int>(b.start), static_cast<int>(b.stop));
  };
  const cv::Range rows = range(top, bottom, im.rows);
  const cv::Range cols = range(left, right, im.cols);
  // An empty selection returns a new 0 x 0 Mat of the same type rather than a view.
  if (rows.empty() || cols.empty()) return cv::Mat(0, 0, im.type());
  // The result is a view, so writes to it reach im, as the crop test checks.
  return im(rows, cols);
}

void need_pixels(const cv::Mat& im) {
  // The emptiness test comes first, so an empty Mat raises ZeroDivisionError (the scale factors
  // divide by rows and cols) rather than the dimension error.
  if (im.empty() || im.rows == 0 || im.cols == 0) throw ZeroDivisionError("the image has no rows or columns");
  if (im.dims != 2) throw ValueError("an image has two dimensions (rows, columns) and channels");
}

}  // namespace

// size_out is (height, width), the reverse of resize_im's (width, height).
cv::Mat Tramble::fix_size(const cv::Mat& im, std::array<std::int64_t, 2> size_out, bool fill,
                          double val) const {
  return cv_checked("fix_size", [&]() -> cv::Mat {
    // Both early returns hand back im itself with no copy; the tests compare data pointers.
    if (size_out[0] == 0 && size_out[1] == 0) return im;
    const auto [h_o, w_o] = size_out;
    if (im.rows == h_o && im.cols == w_o) return im;
    need_pixels(im);
    const int ho = side(h_o, "output height");
    const int wo = side(w_o, "output width");
    const double fx = static_cast<double>(w_o) / im.cols;
    const double fy = static_cast<double>(h_o) / im.rows;
    // The smaller factor wins so the whole image fits. Here the width fills exactly, and the
    // height is scaled by fx and truncated.
    if (fx < fy) {
      const int hs = side(trunc_to_int64(fx * im.rows), "scaled height");
      cv::Mat scaled = cubic(im, wo, hs);
      if (!fill) return scaled;
      // hs <= h_o, so the gap is non-negative, and any odd row goes to the bottom.
      const std::int64_t top = (h_o - hs) / 2;
      return pad(scaled, 0, top, 0, h_o - hs - top, val);
    }
    if (fy < fx) {
      const int ws = side(trunc_to_int64(fy * im.cols), "scaled width");
      cv::Mat scaled = cubic(im, ws, ho);
      if (!fill) return scaled;
      const std::int64_t left = (w_o - ws) / 2;
      return pad(scaled, left, 0, w_o - ws - left, 0, val);
    }
    // Equal factors need no border.
    return cubic(im, wo, ho);
  });
}

cv::Mat Tramble::crop_im(const cv::Mat& im, std::array<std::int64_t, 4> crop_size) const {
  const auto [left, top, right, bottom] = crop_size;
  // Margins are (left, top, right, bottom), and the result is a view of im.
  return cut(im, left, top, right, bottom);
}

// size is (width, height), and crop takes resize_im's signed margins.
cv::Mat Tramble::unresize_im(const cv::Mat& im, std::array<std::int64_t, 2> size,
                             std::array<std::int64_t, 4> crop, double pad_val) const {
  return cv_checked("unresize_im", [&]() -> cv::Mat {
    const int width = side(size[0], "target width");
    const int height = side(size[1], "target height");
    const auto [left, top, right, bottom] = crop;
    cv::Mat inner;
    // Any positive margin crops through crop_im (called through the instance, so an override sees
    // it). Otherwise every margin is <= 0 and its negation is padded.
    if (left > 0 || top > 0 || right > 0 || bottom > 0) {
      inner = crop_im(im, crop);
    } else {
      auto add = [](std::int64_t m) {
        // Refusing m below -INT_MAX keeps -m within border()'s int range and never negates
        // INT64_MIN.
        if (m < -INT_MAX) throw ValueError("border width out of range");
        return -m;
      };
      inner = pad(im, add(left), add(top), add(right), add(bottom), pad_val);
    }
    // Margins that meet or cross, such as 15 + 15 on 30 columns, leave nothing to resize.
    if (inner.empty()) throw ValueError("unresize_im: no pixels left to resize");
    return cubic(inner, width, height);
  });
}

// size is (width, height). The margins returned are positive for padding and negative for
// cropping, in the form unresize_im takes back as its crop.
Tramble::ResizeResult Tramble::resize_im(const cv::Mat& im, std::array<std::int64_t, 2> size,
                                         std::string_view mode, double pad_val) const {
  return cv_checked("resize_im", [&]() -> Tramble::ResizeResult {
    // This check runs before need_pixels, so an empty Mat asked for {0, 0} is returned as it is.
    if (im.cols == size[0] && im.rows == size[1]) return {im, 1.0, {0, 0, 0, 0}};
    need_pixels(im);
    const auto [wo, ho] = size;
    const int wo_i = side(wo, "output width");
    const int ho_i = side(ho, "output height");
    const double fx = static_cast<double>(wo) / im.cols;
    const double fy = static_cast<double>(ho) / im.rows;
    // mode is checked only after this, so equal ratios accept any mode text.
    if (fx == fy) return {cubic(im, wo_i, ho_i), fx, {0, 0, 0, 0}};
    const bool crop = mode == "fit_crop";
    if (!crop && mode != "fit_pad") throw ValueError("resize_im: mode must be \"fit_pad\" or \"fit_crop\"");
    // fit_pad takes the smaller factor so the image fits inside; fit_crop takes the larger so it
    // covers the target.
    const bool use_fx = crop ? fx > fy : fx < fy;
    std::int64_t w1 = wo, h1 = ho;
    double scale;
    if (use_fx) {
      h1 = trunc_to_int64(fx * im.rows);
      scale = fx;
    } else {
      w1 = trunc_to_int64(fy * im.cols);
      scale = fy;
    }
    const int w1_i = side(w1, "scaled width");
    const int h1_i = side(h1, "scaled height");
    const std::int64_t dw = wo - w1, dh = ho - h1;
    // Floor division puts the odd pixel after for padding (dw = 5 gives 2 and 3) and before for
    // cropping (dw = -5 gives -3 and -2).
    const std::int64_t left = floor_div(dw, std::int64_t{2}), top = floor_div(dh, std::int64_t{2});
    const std::int64_t right = dw - left, bottom = dh - top;
    cv::Mat scaled = cubic(im, w1_i, h1_i);
    cv::Mat out;
    if (crop) {
      // Negated crop margins become positive cut margins. For example, 200 columns at scale 1 into
      // 100 gives -50 each, keeping columns 50 .. 149.
      out = cut(scaled, -left, -top, -right, -bottom);
    } else {
      out = pad(scaled, left, top, right, bottom, pad_val);
    }
    return {out, scale, {left, top, right, bottom}};
  });
}

}  // namespace mylo::tramble
