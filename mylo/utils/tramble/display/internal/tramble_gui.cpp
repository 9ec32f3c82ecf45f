// libmylo_tramble_gui.so: OpenCV's highgui windows and videoio writers,
// loaded by tramble on first use (see internal/gui_module.hpp).
#include <opencv2/highgui.hpp>
#include <opencv2/videoio.hpp>

#include "mylo/utils/tramble/display/internal/gui_module.hpp"

namespace mylo::tramble::gui {
namespace {

void named_window(const std::string& title, int flags) { cv::namedWindow(title, flags); }

void resize_window(const std::string& title, int width, int height) {
  cv::resizeWindow(title, width, height);
}

void show(const std::string& title, const cv::Mat& im) { cv::imshow(title, im); }

int wait_key(int delay_ms) { return cv::waitKey(delay_ms); }

void destroy_window(const std::string& title) { cv::destroyWindow(title); }

void destroy_all_windows() { cv::destroyAllWindows(); }

std::shared_ptr<cv::VideoWriter> open_video_writer(const std::string& path, const char (&fourcc)[5],
                                                   double fps, cv::Size size, bool is_color) {
  int code = cv::VideoWriter::fourcc(fourcc[0], fourcc[1], fourcc[2], fourcc[3]);
  return std::make_shared<cv::VideoWriter>(path, code, fps, size, is_color);
}

constexpr GuiModule kModule{
    .named_window = named_window,
    .resize_window = resize_window,
    .show = show,
    .wait_key = wait_key,
    .destroy_window = destroy_window,
    .destroy_all_windows = destroy_all_windows,
    .open_video_writer = open_video_writer,
};

}  // namespace
}  // namespace mylo::tramble::gui

const mylo::tramble::gui::GuiModule* mylo_tramble_gui_module() { return &mylo::tramble::gui::kModule; }
