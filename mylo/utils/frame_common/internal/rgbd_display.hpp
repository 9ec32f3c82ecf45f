// Display pictures that the frame modules share: the view of a frame in each
// display mode and the closed outline of its work space.
//
// Display modes: "rgb" (the colour image), "depth" (the 8-bit depth picture
// on three equal channels), "depth_jet" (the JET colour map of 255 minus the
// 8-bit depth picture, blue-green-red) and "depth_norm" (the surface-normal
// picture of the depth map). A frame holding one image only shows that image
// in every mode. The modules differ in the channel order of the colour and
// jet views (duskel blue-green-red, brindle red-green-blue) and in how they
// draw the outline, so both are the caller's.
#pragma once

#include <fmt/format.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string_view>

#include "mylo/utils/tramble/arrays/mat_helpers.hpp"
#include "mylo/utils/tramble/arrays/mavren.hpp"
#include "mylo/utils/tramble/display/thickness.hpp"
#include "mylo/utils/tramble/geometry/polyutils.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::frame_common {

// Channel order of the colour view.
enum class ColourOrder { BGR, RGB };

// The 8-bit depth picture on three equal channels (a new array).
inline cv::Mat grey_depth_view(const cv::Mat& depth_u8) {
  cv::Mat out;
  tramble::detail::cv_checked("grey depth view", [&] { cv::cvtColor(depth_u8, out, cv::COLOR_GRAY2BGR); });
  return out;
}

// OpenCV applyColorMap with COLORMAP_JET of 255 - depth_u8, in blue-green-red
// as the colour map gives it or converted to red-green-blue: one lookup per
// pixel in a table of the 256 grey levels, each entry made by applyColorMap
// itself. An entry holds its three bytes and a spare one, so every pixel but
// the last is written with one 4-byte store whose spare byte the next pixel
// overwrites.
inline cv::Mat jet_depth_view(const cv::Mat& depth_u8, ColourOrder order = ColourOrder::BGR) {
  if (depth_u8.type() != CV_8UC1 || depth_u8.dims != 2)
    throw ValueError("the jet depth view needs a two-dimensional 8-bit depth picture");
  using Table = std::array<std::uint32_t, 256>;
  static const std::array<Table, 2> tables = [] {
    cv::Mat levels(1, 256, CV_8U), colours;
    for (int v = 0; v < 256; ++v) levels.at<std::uint8_t>(0, v) = static_cast<std::uint8_t>(255 - v);
    cv::applyColorMap(levels, colours, cv::COLORMAP_JET);
    std::array<Table, 2> t{};
    for (int v = 0; v < 256; ++v) {
      const cv::Vec3b bgr = colours.at<cv::Vec3b>(0, v);
      const std::uint8_t rgb[3] = {bgr[2], bgr[1], bgr[0]};
      std::memcpy(&t[0][v], &bgr[0], 3);
      std::memcpy(&t[1][v], rgb, 3);
    }
    return t;
  }();
  const Table& table = tables[order == ColourOrder::RGB ? 1 : 0];
  cv::Mat out(depth_u8.rows, depth_u8.cols, CV_8UC3);
  const bool flat = depth_u8.isContinuous();
  const int rows = flat ? 1 : depth_u8.rows;
  const std::size_t cols = flat ? depth_u8.total() : static_cast<std::size_t>(depth_u8.cols);
  if (cols == 0) return out;
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* in = depth_u8.ptr<std::uint8_t>(y);
    std::uint8_t* o = out.ptr<std::uint8_t>(y);
    for (std::size_t x = 0; x + 1 < cols; ++x) std::memcpy(o + 3 * x, &table[in[x]], 4);
    std::memcpy(o + 3 * (cols - 1), &table[in[cols - 1]], 3);
  }
  return out;
}

// Draws into `im` the lines from each point of `pts` to the next and from the
// last back to the first: n points give n lines, one point a line to itself.
// IndexError for a polygon without points (nothing is drawn), ValueError for
// a point outside the int range or a thickness outside 1..32767.
inline void draw_closed_outline(cv::Mat& im, const tramble::Poly& pts, const cv::Scalar& colour,
                                std::int64_t thick) {
  if (pts.empty()) throw IndexError("the work-space polygon has no points");
  const int t = tramble::checked_thickness(thick);
  auto at = [&](std::size_t i) {
    const auto& p = pts[i];
    if (p[0] < INT_MIN || p[0] > INT_MAX || p[1] < INT_MIN || p[1] > INT_MAX)
      throw ValueError(fmt::format("point ({}, {}) is outside the drawing range", p[0], p[1]));
    return cv::Point(static_cast<int>(p[0]), static_cast<int>(p[1]));
  };
  const std::size_t n = pts.size();
  tramble::detail::cv_checked("line", [&] {
    for (std::size_t i = 0; i + 1 < n; ++i) cv::line(im, at(i), at(i + 1), colour, t);
    cv::line(im, at(n - 1), at(0), colour, t);
  });
}

// The picture of `frame` in display mode `mode`, a new H x W x 3 8-bit
// array, the colour and jet views in channel order `order`: colour only ->
// the colour view, depth only -> the grey depth view, whatever the mode;
// both -> the mode's view. ValueError for a frame without
// either image, or with both and a mode other than the four.
template <class Frame>
cv::Mat mode_view(const Frame& frame, std::string_view mode, ColourOrder order) {
  auto colour = [&] { return order == ColourOrder::BGR ? frame.bgr() : frame.copy_rgb(); };
  if (!frame.hasRgb && !frame.hasDepth) throw ValueError("the frame holds no image to display");
  if (!frame.hasDepth) return colour();
  if (!frame.hasRgb) return grey_depth_view(frame.depth_U8());
  if (mode == "rgb") return colour();
  if (mode == "depth") return grey_depth_view(frame.depth_U8());
  if (mode == "depth_jet") return jet_depth_view(frame.depth_U8(), order);
  if (mode == "depth_norm") {
    if (!frame.depth) throw ValueError("the frame has no depth map");
    return tramble::Mavren().get_mat_normal_map_U8(*frame.depth);
  }
  throw ValueError(fmt::format("unknown display mode '{}': use rgb, depth, depth_jet or depth_norm", mode));
}

}  // namespace mylo::frame_common
