// libmylo_tramble_gui.so: OpenCV's highgui windows and videoio writers,
// loaded by tramble on first use (see internal/gui_module.hpp).
#include <map>
#include <mutex>
#include <opencv2/highgui.hpp>
#include <opencv2/videoio.hpp>
#include <utility>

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

// Mouse callbacks. highgui keeps a plain function and a pointer per window;
// the pointer is a slot of this library, one per window title, made at the
// first registration and kept for the life of the process, so a window that
// still calls it after its callback was replaced never meets freed memory.
struct MouseSlot {
  std::mutex mutex;
  std::function<void(int, int, int, int)> callback;
};

void on_mouse(int event, int x, int y, int flags, void* userdata) {
  auto* slot = static_cast<MouseSlot*>(userdata);
  std::function<void(int, int, int, int)> callback;
  {
    std::lock_guard lock(slot->mutex);
    callback = slot->callback;
  }
  if (callback) callback(event, x, y, flags);
}

void set_mouse_callback(const std::string& title, std::function<void(int, int, int, int)> callback) {
  static std::mutex mutex;
  // Never destroyed: highgui may still hold pointers to the slots at exit.
  static auto* slots = new std::map<std::string, std::unique_ptr<MouseSlot>>();
  MouseSlot* slot = nullptr;
  {
    std::lock_guard lock(mutex);
    auto& s = (*slots)[title];
    if (!s) s = std::make_unique<MouseSlot>();
    slot = s.get();
  }
  {
    std::lock_guard lock(slot->mutex);
    slot->callback = std::move(callback);
  }
  // An empty callback stays registered and does nothing.
  cv::setMouseCallback(title, on_mouse, slot);
}

std::shared_ptr<cv::VideoWriter> open_video_writer(const std::string& path, const char (&fourcc)[5],
                                                   double fps, cv::Size size, bool is_color) {
  int code = cv::VideoWriter::fourcc(fourcc[0], fourcc[1], fourcc[2], fourcc[3]);
  return std::make_shared<cv::VideoWriter>(path, code, fps, size, is_color);
}

bool video_writer_opened(const cv::VideoWriter& writer) { return writer.isOpened(); }

void write_video_frame(cv::VideoWriter& writer, const cv::Mat& frame) { writer.write(frame); }

void release_video_writer(cv::VideoWriter& writer) { writer.release(); }

std::int64_t count_video_frames(const std::string& path, std::int64_t limit) {
  // Read with FFmpeg, which wrote it: the "any" choice would let the image
  // sequence reader take a '%' in the name as a pattern.
  cv::VideoCapture cap;
  if (!cap.open(path, cv::CAP_FFMPEG)) return -1;
  std::int64_t n = 0;
  while (n <= limit && cap.grab()) ++n;
  return n;
}

constexpr GuiModule kModule{
    .header = internal_table_header<GuiModule>(),
    .named_window = named_window,
    .resize_window = resize_window,
    .show = show,
    .wait_key = wait_key,
    .destroy_window = destroy_window,
    .destroy_all_windows = destroy_all_windows,
    .set_mouse_callback = set_mouse_callback,
    .open_video_writer = open_video_writer,
    .video_writer_opened = video_writer_opened,
    .write_video_frame = write_video_frame,
    .release_video_writer = release_video_writer,
    .count_video_frames = count_video_frames,
};

}  // namespace
}  // namespace mylo::tramble::gui

const mylo::tramble::gui::GuiModule* mylo_tramble_gui_module() { return &mylo::tramble::gui::kModule; }
