// trenvil: the image-processing demo. run() opens the viewer "GUI demo"
// with one folder button, "dir0", bound to the folder "dir1, dir2" of the
// working directory (one folder whose name holds a comma and a blank), and
// one detector entry, "Image process", that hosts ImProcessModule: its Run0
// turns the frame's colour image a quarter turn clockwise, its Run1 turns
// it grey.
//
// With the built-in configuration the folder button pairs each colour
// image "dir1, dir2/<name>" with the depth image "depth/<name>"; `make run`
// lays the bundled sample out that way (scripts/run.sh).
#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>

#include "mylo/basic/ostrel/detect.hpp"
#include "mylo/basic/vistrel/gui_module.hpp"

namespace mylo::trenvil {

// Two image operations on a configurable object; they read no option.
class ImProcessModule : public ostrel::BasObj {
 public:
  // `im` turned a quarter turn clockwise: width and height swapped, same
  // channels and element type.
  cv::Mat rot90(const cv::Mat& im) const;
  // `im` itself (sharing its pixels) when it has one channel; otherwise a
  // new one-channel image of the same element type, converted from
  // blue-green-red order. ValueError for a colour image whose channel count
  // is not 3 or whose element type the conversion does not take.
  cv::Mat toGray(const cv::Mat& im) const;
};

// The viewer's detector entry for ImProcessModule: method 0 is rot90 of the
// frame's colour image, method 1 toGray of it in blue-green-red order. A
// frame without a colour image gives no result.
class ImProcessDetector : public ostrel::DetGuiObj {
 public:
  std::optional<cv::Mat> gui_process_single(const std::shared_ptr<brindle::RGBD>& rgbd, int method_ind = 0,
                                            const std::string& filename = "unnamed",
                                            const std::string& disp_mode = "rgb") override;

 private:
  ImProcessModule ops_;
};

// The "Image process" entry: type "im_process", category "detector", two
// methods.
std::shared_ptr<vistrel::GuiModule> im_process_entry();

// Runs the demo viewer; returns when its window has been closed.
void run();

}  // namespace mylo::trenvil
