// The calls into OpenCV's highgui and videoio, kept in a library of their
// own (libmylo_tramble_gui.so, installed beside libmylo_tramble.so) that
// tramble opens with dlopen the first time a window is used or a video is
// written. A program that does neither never loads a window toolkit or a
// video framework: these pull in Qt, GStreamer and a few hundred other shared
// objects.
#pragma once

#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <string>

#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/internal_library.hpp"

namespace cv {
class VideoWriter;
}

namespace mylo::tramble::gui {

// The operations of the library. HighguiWindows forwards to the window
// operations one to one; open_video_writer makes the writer inside the
// library, so its users reach it through its virtual members only.
struct GuiModule {
  static constexpr std::uint32_t kVersion = 2;
  InternalLibraryHeader header;
  void (*named_window)(const std::string& title, int flags);
  void (*resize_window)(const std::string& title, int width, int height);
  void (*show)(const std::string& title, const cv::Mat& im);
  int (*wait_key)(int delay_ms);
  void (*destroy_window)(const std::string& title);
  void (*destroy_all_windows)();
  // The window's mouse callback (event, x, y, flags); an empty function
  // removes it.
  void (*set_mouse_callback)(const std::string& title, std::function<void(int, int, int, int)> callback);
  // A writer on `path` with the four-character codec `fourcc` (e.g. "XVID").
  std::shared_ptr<cv::VideoWriter> (*open_video_writer)(const std::string& path, const char (&fourcc)[5],
                                                        double fps, cv::Size size, bool is_color);
  // The writer's own operations, for callers that do not link videoio.
  bool (*video_writer_opened)(const cv::VideoWriter& writer);
  void (*write_video_frame)(cv::VideoWriter& writer, const cv::Mat& frame);
  void (*release_video_writer)(cv::VideoWriter& writer);
  // The frames of the video file `path` that decode, counted up to
  // `limit` + 1 (a count past `limit` is enough to tell); -1 when the file
  // does not open as a video.
  std::int64_t (*count_video_frames)(const std::string& path, std::int64_t limit);
};

inline constexpr char kGuiLibrary[] = "libmylo_tramble_gui.so";
inline constexpr char kGuiEntry[] = "mylo_tramble_gui_module";

// The operations, loading the library from the folder of libmylo_tramble.so
// the first time (once per process; safe from any thread). Throws OSError
// naming the library and the loader's message when it cannot be loaded; a
// later call tries again.
const GuiModule& gui_module();

}  // namespace mylo::tramble::gui

// The library's one exported symbol.
extern "C" MYLO_API const mylo::tramble::gui::GuiModule* mylo_tramble_gui_module();
