// The shared frame code, compiled into brindle for its RGBD, and brindle's own
// operations.
#include "mylo/utils/brindle/rgbd.hpp"

#include <limits>
#include <opencv2/imgproc.hpp>

#include "mylo/utils/frame_common/internal/rgbd_display.hpp"
#include "mylo/utils/frame_common/internal/rgbd_frame.hpp"
#include "mylo/utils/tramble/display/window.hpp"

// Instantiates the shared frame template for RGBD in this one translation unit; the header's
// extern template declaration stops every other user of RGBD from instantiating it again.
template class mylo::frame_common::RGBDFrame<mylo::brindle::RGBD>;

namespace mylo::brindle {

// ---- work space and depth analysis ------------------------------------------

float RGBD::invalid_depth_rate() const {
  // Throws ValueError when the frame has no depth, before any counting.
  const cv::Mat& d = require_depth();
  // An empty map has no pixels to divide by, so NaN is returned instead of computing 0/0.
  if (d.total() == 0) return std::numeric_limits<float>::quiet_NaN();
  const int zeros = cv::countNonZero(invalid_depth_mask());
  // Divides in double and then narrows to float: one zero among four pixels gives 0.25.
  return static_cast<float>(static_cast<double>(zeros) / static_cast<double>(d.total()));
}

// ---- display -------------------------------------------------------------------

cv::Mat RGBD::disp(std::string_view mode) const {
  // The view comes in red-green-blue order and is a new picture, so drawing the outline below
  // leaves the frame untouched.
  cv::Mat picture = frame_common::mode_view(*this, mode, frame_common::ColourOrder::RGB);
  return draw_workspace(picture);
}

void RGBD::show(const std::string& title, std::string_view mode) const {
  const cv::Mat picture = disp(mode);
  // The picture is red-green-blue; the image window receives blue-green-red.
  const cv::Mat bgr = frame_common::detail::cvt_color(picture, cv::COLOR_RGB2BGR, "show");
  tramble::image_windows()->show(title, bgr);
}

cv::Mat& RGBD::draw_workspace(cv::Mat& im) const {
  if (workspace) frame_common::draw_closed_outline(im, workspace->pts, cv::Scalar(0, 255, 0), 2);
  return im;
}

}  // namespace mylo::brindle
