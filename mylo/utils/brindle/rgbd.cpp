// The shared frame code, compiled into brindle for its RGBD, and brindle's own
// operations.
#include "mylo/utils/brindle/rgbd.hpp"

#include <cstdint>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "mylo/utils/frame_common/rgbd_frame_impl.hpp"
#include "mylo/utils/tramble/window.hpp"

template class mylo::frame_common::RGBDFrame<mylo::brindle::RGBD>;

namespace mylo::brindle {

namespace {

using tramble::detail::cv_checked;

// The jet picture of every 8-bit grey level v, in red-green-blue order:
// OpenCV's COLORMAP_JET of 255 - v, converted from the map's blue-green-red.
// Level 5 (near) is red, level 250 (far) blue. Built once, then only read.
const cv::Mat& jet_table() {
  static const cv::Mat table = [] {
    cv::Mat levels(1, 256, CV_8U), jet, rgb;
    for (int v = 0; v < 256; ++v) levels.at<std::uint8_t>(0, v) = static_cast<std::uint8_t>(255 - v);
    cv::applyColorMap(levels, jet, cv::COLORMAP_JET);
    cv::cvtColor(jet, rgb, cv::COLOR_BGR2RGB);
    return rgb;
  }();
  return table;
}

// Each 8-bit grey level of `u8` looked up in jet_table(): H x W x 3.
cv::Mat jet_view(const cv::Mat& u8) {
  const cv::Vec3b* lut = jet_table().ptr<cv::Vec3b>();
  cv::Mat out(u8.rows, u8.cols, CV_8UC3);
  for (int y = 0; y < u8.rows; ++y) {
    const std::uint8_t* in = u8.ptr<std::uint8_t>(y);
    cv::Vec3b* o = out.ptr<cv::Vec3b>(y);
    for (int x = 0; x < u8.cols; ++x) o[x] = lut[in[x]];
  }
  return out;
}

// A 64-bit pixel coordinate for the line drawing, held within the range of int.
int draw_coord(std::int64_t v) { return cv::saturate_cast<int>(v); }

}  // namespace

// ---- work space and depth analysis ------------------------------------------

float RGBD::invalid_depth_rate() const {
  const cv::Mat& d = require_depth();
  if (d.total() == 0) return std::numeric_limits<float>::quiet_NaN();
  const int zeros = cv::countNonZero(invalid_depth_mask());
  return static_cast<float>(static_cast<double>(zeros) / static_cast<double>(d.total()));
}

// ---- display -------------------------------------------------------------------

cv::Mat RGBD::disp(std::string_view mode) const {
  cv::Mat picture;
  if (hasRgb && !hasDepth) {
    picture = copy_rgb();
  } else if (hasDepth && !hasRgb) {
    picture = tramble::Mavren().repmat(depth_U8(), {1, 1, 3});
  } else if (hasRgb && hasDepth) {
    if (mode == "rgb") picture = copy_rgb();
    else if (mode == "depth") picture = tramble::Mavren().repmat(depth_U8(), {1, 1, 3});
    else if (mode == "depth_jet") picture = jet_view(depth_U8());
    else if (mode == "depth_norm") picture = tramble::Mavren().get_mat_normal_map_U8(require_depth());
    else
      throw ValueError(fmt::format("unknown display mode '{}': use rgb, depth, depth_jet or depth_norm", mode));
  } else {
    throw ValueError("the frame has neither a colour image nor a depth map to display");
  }
  return draw_workspace(picture);
}

void RGBD::show(const std::string& title, std::string_view mode) const {
  const cv::Mat picture = disp(mode);
  const cv::Mat bgr = frame_common::detail::cvt_color(picture, cv::COLOR_RGB2BGR, "show");
  tramble::image_windows()->show(title, bgr);
}

cv::Mat& RGBD::draw_workspace(cv::Mat& im) const {
  if (!workspace || workspace->pts.empty()) return im;
  const auto& pts = workspace->pts;
  const cv::Scalar green(0, 255, 0);
  auto at = [&](std::size_t i) { return cv::Point(draw_coord(pts[i][0]), draw_coord(pts[i][1])); };
  cv_checked("draw_workspace", [&] {
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) cv::line(im, at(i), at(i + 1), green, 2);
    cv::line(im, at(pts.size() - 1), at(0), green, 2);
  });
  return im;
}

}  // namespace mylo::brindle
