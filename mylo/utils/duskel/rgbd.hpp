// mylo::duskel::RGBD: the RGB-D frame of module duskel.
//
// Its fields and its operations on content, views, depth repair and the
// stacked array are the shared frame code (frame_common/rgbd_frame.hpp);
// this class adds what belongs to duskel alone.
#pragma once

#include <memory>

#include "mylo/utils/frame_common/rgbd_frame.hpp"

namespace mylo::duskel {

using RGBDArgs = frame_common::RGBDArgs;
using BoxArgs = frame_common::BoxArgs;

class RGBD : public frame_common::RGBDFrame<RGBD> {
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
};

}  // namespace mylo::duskel

extern template class mylo::frame_common::RGBDFrame<mylo::duskel::RGBD>;
