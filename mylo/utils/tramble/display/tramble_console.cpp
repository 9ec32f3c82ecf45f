// Console, image window and video writer.
#include <iostream>
#include <opencv2/highgui.hpp>  // window flags only

#include "mylo/utils/tramble/display/console.hpp"
#include "mylo/utils/tramble/display/internal/gui_module.hpp"
#include "mylo/utils/tramble/display/internal/video_path.hpp"
#include "mylo/utils/tramble/display/window.hpp"
#include "mylo/utils/tramble/tramble.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo::tramble {

void Tramble::clscr(bool actual_clear) const {
  if (!actual_clear) {
    std::cout << "\x1b[2J\n";
    return;
  }
  std::cout.flush();
  run_clear_screen(platform_system());
}

void Tramble::imshow(const cv::Mat& im, const std::string& title, std::optional<cv::Size> size) const {
  auto windows = image_windows();
  try {
    windows->named_window(title, cv::WINDOW_NORMAL);
    if (size) windows->resize_window(title, size->width, size->height);
  } catch (...) {
    // A window that cannot be made or sized still gets the picture below.
  }
  windows->show(title, im);
}

std::shared_ptr<cv::VideoWriter> Tramble::init_vid_writer(cv::Size size,
                                                          const std::optional<std::string>& fold,
                                                          const std::optional<std::string>& name, double fps,
                                                          bool isColor) const {
  const std::string path = internal::video_target(fold, name ? *name : get_time_name() + ".avi");
  // Made inside the window and video library; callers use its virtual members.
  return gui::gui_module().open_video_writer(internal::video_library_path(path), "XVID", fps, size, isColor);
}

}  // namespace mylo::tramble
