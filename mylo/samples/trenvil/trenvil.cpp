/*
 * Provides two image operations, a detector entry that picks one by method index, and the demo
 * viewer that hosts that entry. ImProcessDetector owns one ImProcessModule. Method 0 calls rot90
 * on the frame's colour image; method 1 calls toGray on the frame's blue-green-red form. run()
 * builds the viewer with only this entry.
 */
#include "mylo/samples/trenvil/trenvil.hpp"

#include <fmt/core.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "mylo/basic/vistrel/basgui.hpp"
#include "mylo/utils/brindle/rgbd.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::trenvil {

cv::Mat ImProcessModule::rot90(const cv::Mat& im) const {
  cv::Mat out;
  cv::rotate(im, out, cv::ROTATE_90_CLOCKWISE);
  return out;
}

cv::Mat ImProcessModule::toGray(const cv::Mat& im) const {
  // A one-channel image is returned sharing its pixels, with no copy.
  if (im.channels() == 1) return im;
  if (im.channels() != 3) throw ValueError(fmt::format("toGray takes 3 channels, not {}", im.channels()));
  cv::Mat out;
  try {
    cv::cvtColor(im, out, cv::COLOR_BGR2GRAY);
  } catch (const cv::Exception& e) {
    throw ValueError(fmt::format("toGray: {}", e.what()));
  }
  return out;
}

std::optional<cv::Mat> ImProcessDetector::gui_process_single(const std::shared_ptr<brindle::RGBD>& rgbd,
                                                             int method_ind, const std::string&,
                                                             const std::string&) {
  // A missing frame or colour image gives no result rather than an error.
  if (!rgbd || !rgbd->hasRgb || !rgbd->rgb) return std::nullopt;
  switch (method_ind) {
    case 0:
      return ops_.rot90(*rgbd->rgb);
    case 1:
      return ops_.toGray(rgbd->bgr());
    default:
      // Any index other than 0 or 1, for example 2, throws.
      throw ValueError(fmt::format("Image process has no method {}", method_ind));
  }
}

std::shared_ptr<vistrel::GuiModule> im_process_entry() {
  return std::make_shared<vistrel::GuiModule>(
      ostrel::worker_class<ImProcessDetector>(),
      vistrel::GuiModuleArgs{
          .type = "im_process", .name = "Image process", .category = "detector", .num_method = 2});
}

void run() {
  vistrel::BasGUI gui({.title = "GUI demo",
                       .gui_size = {1080, 720},
                       .im_disp_scale = {1000, 600},
                       .modules = {im_process_entry()},
                       .test_dirs = {"dir1, dir2"}});
}

}  // namespace mylo::trenvil
