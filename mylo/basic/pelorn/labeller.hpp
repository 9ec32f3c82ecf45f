// BasSeqImOnMouseLabel: labels an image folder image by image. Each frame is
// cropped to its work space and handed to the mouse loop of BasOnMouse in
// the window "viewer"; afterwards the crop's colour and depth images are
// written into annotation folders and the image's source files move into
// the processed folders, so that a second run goes on with the images not
// handled yet.
//
// An existing polygon annotation of the image is shown first (polygons and
// class legend) with a key menu:
//   escape     ends the process (status 0): the image is neither written
//              nor moved;
//   backspace  labels afresh on the plain crop;
//   enter      skips the clicking (the crops are still written, the sources
//              moved);
//   other keys go on clicking over the old polygons.
// The labeller writes no polygon file: an accepted polygon goes to
// process_click_locs, where a subclass may store it.
//
// Files (<stem> is the image's file name without folder and extension):
//   <root_dir>/<ann_poly>/<stem>.json   existing annotation, read
//   <root_dir>/<ann_rgb>/<stem>.png     the crop's colour, blue-green-red
//   <root_dir>/<ann_depth>/<stem>.png   the crop's depth map as held (16-bit)
//
// Options: root_dir, classes (required at load), ann_poly, ann_rgb,
// ann_depth; the legend's text_scale, text_thick, text_rect, text_space,
// text_alpha and up2down when an annotation exists; move_file is set true at
// load; num_click and line_thick (BasOnMouse); the folder, window and work
// space options of BasSeqImObj.
#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <string>

#include "mylo/basic/ostrel/seqim.hpp"
#include "mylo/basic/pelorn/basonmouse.hpp"

namespace mylo::pelorn {

class MYLO_API BasSeqImOnMouseLabel : public ostrel::BasSeqImObj, public BasOnMouse {
 public:
  // The class-key table of the option `classes` (Tramble::get_key_dict).
  Value key_dict;
  // The annotation file looked up for the current image (start_on_mouse).
  std::string json_path;

  // BasSeqImObj's load step (folder listing, window), BasOnMouse's, then
  // key_dict from `classes` and move_file = true.
  void load_params(std::shared_ptr<CFG> args) override;
  // Shows an existing annotation and asks what to do (see above). Returns
  // the decoded annotation unless there is none or backspace was pressed.
  Value start_on_mouse(const cv::Mat& im, const std::string& filename) override;
  // Writes the crop's colour and depth images (whichever the frame has).
  void stop_on_mouse(const std::shared_ptr<RGBD>& rgbd, const std::string& filename) override;
  // The base step, the work-space crop, the mouse loop, the move into the
  // processed folders.
  void process_single() override;
};

}  // namespace mylo::pelorn
