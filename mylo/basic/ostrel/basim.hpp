// BasIm: the image mixin. It reads the work space and the scene's background
// images from the configuration (load_params), turns arrays into frames
// carrying these settings (get_rgbd) and writes frames as captures
// (save_rgbd). BasImObj joins it to BasObj.
//
// Options read (flat configuration; an option the load step needs but does
// not find is added to the configuration with the value none):
//   crop_poly, crop_rect   work-space polygon / box; none: no work space
//   bound_margin           required when a crop option is set
//   depth_inpaint_rad      added as none when absent (frames keep their own)
//   depth_denoise_ksize    handed to every frame
//   bg_dir                 background folder below root_dir: "rgb.*" and
//                          "depth.*" in it are the backgrounds
//   root_dir               root of the component's data (backgrounds and
//                          captures)
//   depth_min, depth_max   depth window of every frame (required by get_rgbd)
//
// Capture folder layout (save_rgbd):
//   <root_dir>/<save_dir_name>/<MMDD>/image/<name>.png  colour, blue-green-red
//   <root_dir>/<save_dir_name>/<MMDD>/depth/<name>.png  depth as held (16-bit
//                                                       stays 16-bit)
// Both files of one capture share <name> and the day folder <MMDD>.
#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>

#include "mylo/basic/ostrel/basobj.hpp"

namespace mylo::ostrel {

// Arguments of get_rgbd, by name: get_rgbd({.rgb = im, .depth = d}).
struct GetRgbdArgs {
  std::optional<cv::Mat> rgb = std::nullopt;       // H x W x 3, red-green-blue
  std::optional<cv::Mat> depth = std::nullopt;     // H x W raw counts
  std::optional<cv::Mat> bg_rgb = std::nullopt;    // none: the member bg_rgb
  std::optional<cv::Mat> bg_depth = std::nullopt;  // none: the member bg_depth
  double depth_uint = 1;                           // becomes the frame's depth_unit
};

class MYLO_API BasIm : public virtual ArgsHolder {
 public:
  virtual ~BasIm();

  // The work space of the configuration, or none.
  std::optional<WorkSpace> workspace;
  // The background colour image in red-green-blue order (the frame's own
  // order, so it lines up with the frames' colour images), or none.
  std::optional<cv::Mat> bg_rgb;
  // The background depth map exactly as stored in its file, or none.
  std::optional<cv::Mat> bg_depth;

  // Stores `args`; with a configuration, adds the absent options
  // depth_inpaint_rad, depth_denoise_ksize, crop_rect and crop_poly as none,
  // builds the work space, reads the backgrounds and prints
  // "BasIm params loaded ...". AttributeError for a crop option without
  // bound_margin (the work space is then left as it was) and for bg_dir
  // without root_dir.
  virtual void load_params(std::shared_ptr<CFG> args);

  // A new frame of `a.rgb` and/or `a.depth` (AssertionError when both are
  // none) with the backgrounds, the work space, the depth window and
  // depth_denoise_ksize of the configuration. Camera classes replace it.
  virtual std::shared_ptr<RGBD> get_rgbd(const GetRgbdArgs& a = {});

  // Writes the frame as a capture (see above). `filename` none: a time
  // string unique in this process, taken when the colour image (else the
  // depth map) is written; ".png" is appended to the name whatever it holds.
  // Prints "image saved ..." and pauses 0.03 s. A frame with neither image
  // writes nothing and reads no option. A write that fails raises (OSError
  // naming the path) and prints nothing; a failed colour write leaves no
  // depth file.
  virtual void save_rgbd(const RGBD& rgbd, std::optional<std::string> filename = std::nullopt,
                         const std::string& save_dir_name = "cam_data");
};

class MYLO_API BasImObj : public virtual BasObj, public BasIm {
 public:
  // BasObj's load step, then BasIm's.
  void load_params(std::shared_ptr<CFG> args) override;
};

}  // namespace mylo::ostrel
