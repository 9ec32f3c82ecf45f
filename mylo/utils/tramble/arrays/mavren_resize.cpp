// Resizing and fitting sizes.
#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>

#include "mylo/utils/tramble/arrays/mat_helpers.hpp"
#include "mylo/utils/tramble/arrays/mavren.hpp"
#include "mylo/utils/tramble/values/arith.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::tramble {

namespace {

// A computed side: the fraction dropped.
int side(double v) {
  const std::int64_t s = trunc_to_int64(v);
  // cv::Size holds int sides, so a truncated value beyond int range is a ValueError rather than a
  // wrapped size.
  if (s < std::numeric_limits<int>::min() || s > std::numeric_limits<int>::max())
    throw ValueError(fmt::format("size {} is out of range", s));
  return static_cast<int>(s);
}

// a / b in floating point; ZeroDivisionError for b == 0.
double divide(double a, double b) {
  // Without this check, double division would return infinity or NaN instead of raising.
  if (b == 0) throw ZeroDivisionError("float division by zero");
  return a / b;
}

cv::Mat cubic_resize(const cv::Mat& im, cv::Size to) {
  cv::Mat out;
  detail::cv_checked("resize", [&] { cv::resize(im, out, to, 0, 0, cv::INTER_CUBIC); });
  return out;
}

}  // namespace

// Fits the input's aspect ratio inside the box. For example, 1280x720 in 1000x600: input ratio
// 1.778 is not below the box's 1.667, so the width stays 1000 and the height is 1000 / 1.778 =
// 562.5, truncated to 562.
cv::Size Mavren::fix_resize_scale(cv::Size in_size, cv::Size out_size) const {
  const double in_rat = divide(in_size.width, in_size.height);
  const double out_rat = divide(out_size.width, out_size.height);
  if (out_rat > in_rat) return {side(out_size.height * in_rat), out_size.height};
  return {out_size.width, side(divide(out_size.width, in_rat))};
}

cv::Mat Mavren::resize(const cv::Mat& im, cv::Size out_size, bool keep_ratio, bool pad_im,
                       const cv::Scalar& pad_value) const {
  // Without keep_ratio the image is stretched to out_size and pad_im is ignored.
  if (!keep_ratio) return cubic_resize(im, out_size);
  if (im.dims != 2) throw ValueError("resize takes an image of two or three dimensions");
  const int wo = out_size.width, ho = out_size.height;
  const double rat = divide(im.cols, im.rows);
  const double rato = divide(wo, ho);
  // Ratios within 0.001 count as equal, so the image is stretched without a border or crop.
  if (std::abs(rato - rat) < 0.001) return cubic_resize(im, out_size);
  const bool wider = rato > rat;
  if (pad_im) {
    cv::Mat out;
    if (wider) {
      // Letterbox of 640x480 into 640x360: w1 = 1.333 * 360 = 480, so left = 80 and right = 80.
      const int w1 = side(rat * ho);
      // floor_div sends an odd leftover pixel to the right or bottom side.
      const int left = static_cast<int>(floor_div(std::int64_t{wo} - w1, 2));
      const int right = wo - (w1 + left);
      const cv::Mat scaled = cubic_resize(im, {w1, ho});
      detail::cv_checked("copyMakeBorder", [&] {
        cv::copyMakeBorder(scaled, out, 0, 0, left, right, cv::BORDER_CONSTANT, pad_value);
      });
    } else {
      const int h1 = side(divide(wo, rat));
      const int top = static_cast<int>(floor_div(std::int64_t{ho} - h1, 2));
      const int bottom = ho - (h1 + top);
      const cv::Mat scaled = cubic_resize(im, {wo, h1});
      detail::cv_checked("copyMakeBorder", [&] {
        cv::copyMakeBorder(scaled, out, top, bottom, 0, 0, cv::BORDER_CONSTANT, pad_value);
      });
    }
    return out;
  }
  // Cover mode scales to fill the box width and then crops the middle rows. For 640x480 into
  // 640x360, h1 = 480 and top = 60.
  if (wider) {
    const int h1 = side(divide(wo, rat));
    const std::int64_t top = floor_div(std::int64_t{h1} - ho, 2);
    return crop_im(cubic_resize(im, {wo, h1}), {.top = top, .bottom = top + ho});
  }
  const int w1 = side(rat * ho);
  const std::int64_t left = floor_div(std::int64_t{w1} - wo, 2);
  return crop_im(cubic_resize(im, {w1, ho}), {.left = left, .right = left + wo});
}

}  // namespace mylo::tramble
