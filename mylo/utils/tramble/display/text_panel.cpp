// Translucent text panel: VisUtils::draw_texts_blend and the clipping of its
// rectangle, Tramble::correct_cropsize.
#include <algorithm>
#include <climits>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "mylo/utils/tramble/display/thickness.hpp"
#include "mylo/utils/tramble/display/visutils.hpp"
#include "mylo/utils/tramble/tramble.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::tramble {

// Clips a (top, left, bottom, right) rectangle to an image of (height, width): top and left are
// raised to 0, and bottom and right are lowered to the size. An absent, empty or inverted result
// becomes the whole image. For example, {-20, -20, 50, 50} in 100×100 gives {0, 0, 50, 50}.
std::array<std::int64_t, 4> Tramble::correct_cropsize(std::optional<std::array<std::int64_t, 4>> crop_size,
                                                      std::array<std::int64_t, 2> im_size) const {
  const auto [height, width] = im_size;
  const std::array<std::int64_t, 4> whole{0, 0, height, width};
  if (!crop_size) return whole;
  auto [top, left, bottom, right] = *crop_size;
  top = std::max<std::int64_t>(top, 0);
  left = std::max<std::int64_t>(left, 0);
  bottom = std::min(bottom, height);
  right = std::min(right, width);
  if (top >= bottom || left >= right) return whole;
  return {top, left, bottom, right};
}

namespace {

// Narrows to int, or throws ValueError with `what` in the message.
int to_int(std::int64_t v, const char* what) {
  if (v < INT_MIN || v > INT_MAX) throw ValueError(std::string(what) + " out of range");
  return static_cast<int>(v);
}

// space * k, checked.
std::int64_t times(std::int64_t space, std::int64_t k) {
  std::int64_t r;
  // The multiplication is overflow-checked, so a huge `space` raises ValueError rather than
  // wrapping.
  if (__builtin_mul_overflow(space, k, &r)) throw ValueError("text position out of range");
  return r;
}

}  // namespace

// Returns a three-channel copy of `im` in which a white panel carrying the texts is blended into
// the clipped rectangle; `im` itself is never written.
cv::Mat VisUtils::draw_texts_blend(const cv::Mat& im, const std::vector<std::string>& texts,
                                   std::optional<std::array<std::int64_t, 4>> text_rect, double alpha,
                                   bool up2down, const TextColors& colors, double scale, std::int64_t thick,
                                   std::int64_t space) const {
  if (im.dims != 2 || im.depth() != CV_8U || (im.channels() != 1 && im.channels() != 3))
    throw ValueError("the text panel is drawn on an 8-bit grey or three-channel image");
  if (im.empty()) throw ValueError("the text panel needs an image with pixels");
  const int stroke = checked_thickness(thick);
  if (!std::isfinite(scale)) throw ValueError("font scale must be a finite number");

  const auto [top, left, bottom, right] = Tramble().correct_cropsize(text_rect, {im.rows, im.cols});
  const std::int64_t ht = bottom - top;
  cv::Mat panel(static_cast<int>(ht), static_cast<int>(right - left), CV_8UC3, cv::Scalar::all(255));

  // Grey input is converted to three channels, so the result is always 8-bit BGR.
  cv::Mat work;
  if (im.channels() == 3)
    work = im.clone();
  else
    cv::cvtColor(im, work, cv::COLOR_GRAY2BGR);

  std::vector<Color> line_colors;
  // A single colour is repeated for every text. A list is used as given and must not be empty,
  // even when there are no texts.
  if (const Color* one = std::get_if<Color>(&colors)) {
    line_colors.assign(texts.size(), *one);
  } else {
    line_colors = std::get<std::vector<Color>>(colors);
    if (line_colors.empty()) throw IndexError("no text colour given");
  }
  auto put = [&](const std::string& text, const Color& c, std::int64_t y) {
    cv::Point org(to_int(space, "text position"), to_int(y, "text position"));
    cv::Scalar color(static_cast<double>(c[0]), static_cast<double>(c[1]), static_cast<double>(c[2]));
    cv::putText(panel, text, org, cv::FONT_HERSHEY_COMPLEX, scale, color, stroke);
  };
  // A lone text sits at baseline y = space, whatever up2down says.
  if (texts.size() == 1) {
    if (!line_colors.empty()) put(texts[0], line_colors[0], space);
  } else {
    // Texts beyond the colour list are dropped. Line i has its baseline space·(i+1) below the
    // panel top, or that far above its bottom. With space 30 and a 200-row panel, that gives 30,
    // 60, 90 or 170, 140, 110.
    const std::size_t n = std::min(texts.size(), line_colors.size());
    for (std::size_t i = 0; i < n; ++i) {
      std::int64_t step = times(space, static_cast<std::int64_t>(i) + 1);
      std::int64_t y = up2down ? step : ht - step;
      put(texts[i], line_colors[i], y);
    }
  }

  // Blend, each value truncated toward zero as it is stored.
  const double keep = 1 - alpha;
  for (int r = 0; r < panel.rows; ++r) {
    const std::uint8_t* p = panel.ptr<std::uint8_t>(r);
    // work is 8-bit with three channels, so panel column 0 starts 3·left bytes into image row top
    // + r.
    std::uint8_t* q = work.ptr<std::uint8_t>(static_cast<int>(top) + r) + 3 * left;
    for (int k = 0; k < 3 * panel.cols; ++k) {
      double v = std::trunc(alpha * p[k] + keep * q[k]);
      // Computes alpha·panel + (1 − alpha)·image, clamped to 0..255. Alpha 0.8 over 100 gives 204
      // + 20 = 224; alpha 2.0 over 7 gives 503, which is stored as 255.
      q[k] = static_cast<std::uint8_t>(v >= 255 ? 255 : (v > 0 ? v : 0));
    }
  }
  return work;
}

}  // namespace mylo::tramble
