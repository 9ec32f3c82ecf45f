// DataUtils: random poses, region boxes and the pasting of a scaled and
// rotated region into an image together with its instance mask.
#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <string>

#include "mylo/utils/polket/data_utils.hpp"
#include "mylo/utils/tramble/arrays/rotate.hpp"
#include "mylo/utils/tramble/display/window.hpp"
#include "mylo/utils/tramble/values/arith.hpp"
#include "mylo/utils/tramble/values/random.hpp"

namespace mylo::polket {

namespace {

// The two integers of a pair argument: a tuple or list of exactly two items.
std::pair<std::int64_t, std::int64_t> int_pair(const Value& v, const char* name) {
  if (!v.is_sequence())
    throw TypeError(fmt::format("{} must be a pair of integers, got {}", name, v.type_name()));
  if (v.size() != 2) throw ValueError(fmt::format("{} must hold exactly two items, got {}", name, v.size()));
  auto item = [&](const Value& x) {
    if (!x.is_int() && !x.is_bool())
      throw TypeError(fmt::format("{} must hold integers, got {}", name, x.type_name()));
    return x.as_int();
  };
  return {item(v[0]), item(v[1])};
}

std::int64_t box_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) throw ValueError("region box coordinates out of range");
  return r;
}

std::int64_t box_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) throw ValueError("region box coordinates out of range");
  return r;
}

// Start and end (one past the last pixel) along one axis of a span of
// `size` pixels centred on `center`, moved to start at 0 and then to end at
// `limit` when it reaches past either.
std::pair<std::int64_t, std::int64_t> place_span(std::int64_t center, std::int64_t size, std::int64_t limit) {
  std::int64_t start = box_sub(center, floor_div(size, 2));
  std::int64_t end = box_add(start, size);
  if (start < 0) {
    start = 0;
    end = size;
  }
  if (end > limit) {
    start = box_sub(limit, size);
    end = limit;
  }
  return {start, end};
}

// (width, height) of a region of rows x cols whose longer side becomes
// `scale` pixels, the other side cut to a whole number of pixels.
cv::Size scaled_size(int rows, int cols, int scale) {
  std::int64_t h, w;
  if (rows > cols) {
    h = scale;
    w = std::int64_t{scale} * cols / rows;
  } else {
    w = scale;
    h = std::int64_t{scale} * rows / cols;
  }
  if (w < 1 || h < 1)
    throw ValueError(fmt::format("scale {} leaves the {}x{} region without pixels", scale, rows, cols));
  return {static_cast<int>(w), static_cast<int>(h)};
}

void check_region_arrays(const cv::Mat& im, const cv::Mat& roi, const cv::Mat& roi_mask,
                         const PasteOptions& options) {
  if (im.empty() || im.dims != 2) throw ValueError("im must be a non-empty image");
  if (roi.empty() || roi.dims != 2) throw ValueError("roi must be a non-empty image");
  if (roi.type() != im.type()) throw ValueError("roi must have the channel count and element type of im");
  if (roi_mask.empty() || roi_mask.dims != 2 || roi_mask.channels() != 1)
    throw ValueError("roi_mask must be a non-empty single-channel image");
  const int md = roi_mask.depth();
  if (md != CV_8U && md != CV_32F && md != CV_64F)
    throw ValueError("roi_mask must hold 8-bit or floating-point values");
  if (options.inst_mask) {
    const cv::Mat& m = *options.inst_mask;
    if (m.dims != 2 || m.rows != im.rows || m.cols != im.cols || m.type() != CV_16UC1)
      throw ValueError("inst_mask must be a uint16 single-channel array of im's rows and columns");
  }
}

}  // namespace

Value DataUtils::get_random_pose2D(const Value& im_size) const {
  const auto [h, w] = int_pair(im_size, "im_size");
  if (h < 0 || w < 0) throw ValueError(fmt::format("im_size must not be negative, got ({}, {})", h, w));
  const std::int64_t angle = random_randint(0, 360);
  const std::int64_t x = random_randint(0, w);
  const std::int64_t y = random_randint(0, h);
  return Value::tuple({Value::tuple({x, y}), angle});
}

Value DataUtils::fix_roi_loc_on_image(const Value& im_size, const Value& roi_size,
                                      const Value& roi_center) const {
  const auto [h, w] = int_pair(im_size, "im_size");
  const auto [hr, wr] = int_pair(roi_size, "roi_size");
  const auto [xc, yc] = int_pair(roi_center, "roi_center");
  const auto [left, right] = place_span(xc, wr, w);
  const auto [top, bottom] = place_span(yc, hr, h);
  return Value::tuple({left, top, right, bottom});
}

std::pair<cv::Mat, cv::Mat> DataUtils::paste_roi_on_im(cv::Mat im, const cv::Mat& roi,
                                                       const cv::Mat& roi_mask, const Value& paste_loc,
                                                       double angle, int scale,
                                                       const PasteOptions& options) const {
  // Everything is checked and computed before the first write, so a failure
  // leaves im and the instance mask as they were.
  check_region_arrays(im, roi, roi_mask, options);
  const std::int64_t inst_value = 1000 * std::int64_t{options.cls_idx} + options.inst_idx;
  if (inst_value < 0 || inst_value > 65535)
    throw ValueError(fmt::format("instance value 1000 * {} + {} = {} does not fit the uint16 mask",
                                 options.cls_idx, options.inst_idx, inst_value));
  const int h = im.rows, w = im.cols;
  cv::Mat inst_mask = options.inst_mask ? *options.inst_mask : cv::Mat::zeros(h, w, CV_16UC1);

  const cv::Size size = scaled_size(roi.rows, roi.cols, scale);
  cv::Mat roi_scaled, mask_scaled;
  cv::resize(roi, roi_scaled, size, 0, 0, cv::INTER_CUBIC);
  cv::resize(roi_mask, mask_scaled, size, 0, 0, cv::INTER_CUBIC);
  const cv::Mat roi_rot = rotate_array(roi_scaled, angle, options.reshape, options.order);
  cv::Mat mask_rot;
  rotate_array(mask_scaled, angle, options.reshape, options.order).convertTo(mask_rot, CV_64F);

  const Value box =
      fix_roi_loc_on_image(Value::tuple({h, w}), Value::tuple({roi_rot.rows, roi_rot.cols}), paste_loc);
  const std::int64_t left = box[0].as_int(), top = box[1].as_int();

  if (options.show_steps) {
    auto windows = tramble::image_windows();
    windows->show("im", im);
    windows->show("roi", roi);
    windows->show("1. scale roi", roi_scaled);
    windows->show("2. rotate roi", roi_rot);
  }

  // A region larger than the image keeps its box; only its pixels that land
  // inside the image are pasted.
  const std::size_t pixel_bytes = im.elemSize();
  const auto value = static_cast<std::uint16_t>(inst_value);
  for (int r = 0; r < roi_rot.rows; ++r) {
    const std::int64_t y = top + r;
    if (y < 0 || y >= h) continue;
    const double* m = mask_rot.ptr<double>(r);
    const std::uint8_t* src = roi_rot.ptr(r);
    std::uint8_t* dst = im.ptr(static_cast<int>(y));
    std::uint16_t* inst = inst_mask.ptr<std::uint16_t>(static_cast<int>(y));
    for (int c = 0; c < roi_rot.cols; ++c) {
      const std::int64_t x = left + c;
      if (x < 0 || x >= w || !(m[c] > 0.5)) continue;
      std::memcpy(dst + x * pixel_bytes, src + c * pixel_bytes, pixel_bytes);
      inst[x] = value;
    }
  }

  if (options.show_steps) {
    auto windows = tramble::image_windows();
    windows->show("3. paste roi to im", im);
    windows->wait_key(0);
  }
  return {im, inst_mask};
}

}  // namespace mylo::polket
