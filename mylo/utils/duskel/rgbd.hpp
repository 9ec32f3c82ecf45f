// mylo::duskel::RGBD: the RGB-D frame of module duskel.
//
// Its fields and its operations on content, views, depth repair and the
// stacked array are the shared frame code (frame_common/rgbd_frame.hpp);
// this class adds what belongs to duskel alone.
#pragma once

#include <memory>

#include "mylo/utils/duskel/rgbd_display.hpp"
#include "mylo/utils/frame_common/rgbd_frame.hpp"
#include "mylo/utils/tramble/values/export.hpp"

namespace mylo::duskel {

using RGBDArgs = frame_common::RGBDArgs;
using BoxArgs = frame_common::BoxArgs;

class MYLO_API RGBD : public frame_common::RGBDFrame<RGBD> {
 public:
  // A frame from `args`: the fields, then set_rgb, set_depth, set_bg_rgb and
  // set_bg_depth. Without arguments: an empty frame.
  explicit RGBD(const RGBDArgs& args = {}) { build(args); }

  // ---- geometry of duskel alone: rotation -------------------------------------------
  // The frame turned by `angle` degrees about the centre of its pixel grid,
  // counter-clockwise positive, at its own size (turned-out parts are cut
  // off); pixels whose source lies outside are 0 (black, no depth). Cubic
  // interpolation, results rounded to the nearest value the element type
  // holds. A new frame with the depth window and no backgrounds; this same
  // frame when `angle` is 0. (The crops are the shared frame code.)
  std::shared_ptr<RGBD> rotate(double angle) { return rotate_filled(angle, 0.0, 0.0); }

  // ---- display: parameters (dp), rendering and overlays ---------------------------
  // Pictures are new 8-bit H x W x 3 arrays in blue-green-red order; colours
  // are blue-green-red triples. Rendering may run on several threads at once:
  // each renderer brings dp up to date and then draws with the parameters of
  // that moment.

  // Creates the display-parameter dictionary, the attribute "dp", when the
  // frame has none, with the defaults for `disp_dtype` (vmax its largest
  // value): depth_scale_params (600.0, 1200.0, 0.001 vmax, 0.95 vmax),
  // line_color (0, 0, vmax), line_thick 2, bg_color (0, vmax, 0),
  // bg_depth_diff_thres 20, show_depth_jet true, show_rgb_main true,
  // text_color (vmax, vmax, 0), text_scale 0.8, show_grip_scores false.
  // Then copies the options `args` carries: depth_scale_params as a new list
  // whose first two values are divided by the frame's depth_unit; line_color,
  // bg_color and text_color as tuples of integers, each component times
  // vmax / 255 truncated toward zero; line_thick, bg_depth_diff_thres,
  // show_depth_jet, depth_unit, show_rgb_main, text_scale and
  // show_grip_scores as they are. `grips` and `mask` are not used.
  // ValueError for a disp_dtype that is not an integer type (before dp is
  // touched), TypeError for an option of the wrong kind, ZeroDivisionError
  // for a depth_unit of 0; options copied before the failing one stay.
  void set_disp_param(const tramble::BasDataObj* args = nullptr, const GripContainer* grips = nullptr,
                      const std::optional<cv::Mat>& mask = std::nullopt,
                      std::string_view disp_dtype = "uint8");

  // The colour image (bgr()) with the grips, mask, point and suctions drawn.
  cv::Mat rgb_disp(const DispArgs& a = {});
  // The 8-bit depth picture, JET-coloured (of 255 - depth_U8) when show_jet
  // is true, or by dp's show_depth_jet when absent, else grey on three
  // channels; then the overlays. No work-space outline.
  cv::Mat depth_disp(const DispArgs& a = {}, std::optional<bool> show_jet = std::nullopt);
  // The frame in display mode `mode` ("rgb", "depth", "depth_jet",
  // "depth_norm"; a frame with one image shows it in every mode), the
  // work-space outline, then the overlays. ValueError for a frame without
  // images or a work space, and for another mode.
  cv::Mat disp(const DispArgs& a = {}, std::string_view mode = "rgb");
  // The overview: the colour view (grips drawn) at full size, to its right
  // the work-space crops of the grey and the JET depth views (grips drawn),
  // stacked and scaled to the frame's height; with show_rgb_main false the
  // grey view is the main one and the colour crop the upper side picture.
  // When the frame has a background depth map and has_bg, the background
  // pixels of the box (get_fg_mask 0) show bg_color in the crops. Then the
  // outline, mask, point and suctions at frame coordinates. ValueError
  // without colour, depth or work space, or for a box without pixels.
  cv::Mat rgbd_disp(const DispArgs& a = {});
  // Shows disp(a) (mode "rgb") in the image window `title` and returns at
  // once, without waiting for a key.
  void show(const std::string& title = "viewer", const DispArgs& a = {});

  // Overlays: each draws into the pixels of `im` (shared with the caller) and
  // returns `im`. Points beyond the picture are clipped.
  // The closed work-space outline in dp's line_color and line_thick.
  // ValueError without dp or work space, IndexError for a polygon without
  // points.
  cv::Mat draw_workspace(cv::Mat im) const;
  // Grips.len() == 0: `im` unchanged, nothing asked of the container.
  // Otherwise the grips of Grips.sort(false), each a line between its two
  // points in its colour, dp's line_thick thick. ValueError without dp or for
  // a grip without exactly two points.
  cv::Mat draw_grip(cv::Mat im, const GripContainer& Grips) const;
  // As draw_grip: a tilted cross of size 10 and thickness 2 per suction.
  cv::Mat draw_suction(cv::Mat im, const SuctionContainer& Suctions) const;
  // Every pixel where the two-dimensional `mask` is non-zero becomes half
  // itself plus (0, 127.5, 0), truncated toward zero. IndexError, before
  // anything is drawn, when a marked position lies outside the picture;
  // ValueError for a mask of other than one channel or a picture of other
  // than three channels.
  cv::Mat draw_mask(cv::Mat im, const cv::Mat& mask) const;
  // A red (0, 0, 255) tilted cross of size 10 and thickness 1 at `pt`.
  cv::Mat draw_pt(cv::Mat im, cv::Point pt) const;

 private:
  // dp after set_disp_param(args): a copy taken under the lock, so one
  // rendering reads one consistent set of parameters.
  Dict refresh_dp(const tramble::BasDataObj* args, std::string_view disp_dtype = "uint8");
  // A copy of dp; ValueError when the frame has none.
  Dict dp_snapshot() const;
  cv::Mat& outline(cv::Mat& im, const Dict& dp) const;
  cv::Mat& grip_lines(cv::Mat& im, const GripContainer& grips, const Dict& dp) const;
  // The overlays of `a` in the order grips (when `with_grips`), mask, point,
  // suctions.
  cv::Mat& overlays(cv::Mat& im, const Dict& dp, const DispArgs& a, bool with_grips) const;
  cv::Mat depth_view(const Dict& dp, std::optional<bool> show_jet) const;

  mutable detail::DispParamLock dp_lock_;  // guards dp
};

}  // namespace mylo::duskel

extern template class mylo::frame_common::RGBDFrame<mylo::duskel::RGBD>;
