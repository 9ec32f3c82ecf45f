// mylo::brindle::RGBD: the RGB-D frame every running component receives.
//
// Its fields, construction, image setters, views, depth repair, stacked array
// and geometry (crops, padding, patches, resize, work-space grid) are the
// shared frame code (frame_common/rgbd_frame.hpp). This class adds what
// belongs to brindle alone: the share of pixels without depth, rotation with
// fill values and a reduced display layer (one picture per display mode,
// without display parameters or overlays).
//
// Pictures are in red-green-blue order, like the frame's colour image; show()
// converts them to blue-green-red for the image window.
#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <string_view>

#include "mylo/utils/frame_common/rgbd_frame.hpp"
#include "mylo/utils/tramble/values/export.hpp"

namespace mylo::brindle {

using RGBDArgs = frame_common::RGBDArgs;
using BoxArgs = frame_common::BoxArgs;

class MYLO_API RGBD : public frame_common::RGBDFrame<RGBD> {
 public:
  // A frame from `args`: the fields, then set_rgb, set_depth, set_bg_rgb and
  // set_bg_depth. Without arguments: an empty frame.
  explicit RGBD(const RGBDArgs& args = {}) { build(args); }

  // ---- work space and depth analysis of brindle alone ----------------------------
  // The work space (set_workspace, set_depth) is the shared one: built for
  // the whole image when absent, replaced by the whole image when its right
  // or bottom edge lies beyond the image.

  // The share of pixels of the whole depth map that hold 0 (those that
  // invalid_depth_mask marks), from 0 to 1. NaN for an empty map;
  // ValueError without depth.
  float invalid_depth_rate() const;

  // ---- geometry of brindle alone: rotation with fill values ------------------------
  // The frame turned by `angle` degrees about the centre of its pixel grid,
  // counter-clockwise positive, at its own size (turned-out parts are cut
  // off); pixels whose source lies outside take `rgb_val` in every colour
  // channel and `depth_val` in the depth map (each brought to the element
  // type as OpenCV's saturate_cast does). Cubic interpolation, results
  // rounded to the nearest value the element type holds. A new frame with
  // the depth window and no backgrounds; this same frame when `angle` is 0.
  // (The crops, the padded colour crop and the work-space grid are the
  // shared frame code.)
  std::shared_ptr<RGBD> rotate(double angle, double rgb_val = 0.0, double depth_val = 0.0) {
    return rotate_filled(angle, rgb_val, depth_val);
  }

  // ---- display: one picture per mode, no parameters, no overlays ------------------

  // A new H x W x 3 8-bit picture of the frame in `mode`, red-green-blue,
  // with the work-space outline drawn on it:
  //   colour only: the colour image, whatever the mode;
  //   depth only:  the grey depth view, whatever the mode;
  //   both: "rgb" the colour image, "depth" depth_U8 on three equal channels,
  //         "depth_jet" the jet colour map of 255 - depth_U8 (near pixels red),
  //         "depth_norm" Mavren::get_mat_normal_map_U8(depth).
  // ValueError for a frame with both images and another mode, and for a
  // frame with neither image. Only reads the frame: threads may render their
  // own frames at the same time.
  cv::Mat disp(std::string_view mode = "rgb") const;
  // disp(mode) converted to blue-green-red and shown in the image window
  // `title` (created when missing, through tramble's image windows). Does
  // not wait for a key.
  void show(const std::string& title = "viewer", std::string_view mode = "rgb") const;
  // Draws the closed work-space polygon into `im` (green (0, 255, 0),
  // thickness 2): a line from each point to the next and one from the last
  // back to the first; the drawing clips what lies outside the picture.
  // Without a work space `im` is left alone. Returns `im`. IndexError for a
  // polygon without points, ValueError for a point beyond the int range.
  cv::Mat& draw_workspace(cv::Mat& im) const;
};

}  // namespace mylo::brindle

extern template class mylo::frame_common::RGBDFrame<mylo::brindle::RGBD>;
