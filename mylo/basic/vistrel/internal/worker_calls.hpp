// What the viewer's runs share: console lines, the report of a failed
// thread body, the category hooks of a worker, the detector call and the
// check of the pictures workers return.
#pragma once

#include <fmt/core.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "mylo/basic/vistrel/basgui.hpp"
#include "mylo/basic/vistrel/gui_module.hpp"
#include "mylo/basic/vistrel/internal/viewer_state.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/image_file.hpp"

namespace mylo::vistrel::internal {

// The tag that begins the viewer's messages.
inline constexpr const char* kTag = "++++++++++";

// One console line, written at once.
inline void print_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// "<tag> <error>" for the exception being handled.
inline void report_current() {
  try {
    throw;
  } catch (const std::exception& e) {
    print_line(fmt::format("{} {}", kTag, e.what()));
  } catch (...) {
    print_line(fmt::format("{} unknown error", kTag));
  }
}

// Runs `body` as the viewer's task `name` (a failure is printed as
// "<tag> <error>"); nothing runs once the viewer is closing.
template <class F>
void start_task(ViewerState& st, std::string name, F body) {
  st.tasks->start(std::move(name), std::move(body));
}

// A picture a worker returned: 8-bit, one channel or three. TypeError
// naming the entry otherwise.
inline void check_picture(const cv::Mat& im, const GuiModule& m) {
  if (im.empty() || im.dims != 2 || im.depth() != CV_8U || (im.channels() != 1 && im.channels() != 3))
    throw TypeError(
        fmt::format("the worker of '{}' returned a picture that is not 8-bit with one or three channels "
                    "({} dimensions, {} channels, element type {})",
                    m.name, im.dims, im.channels(), im.depth()));
}

// The picture detector `det` of entry `m` makes of `frame`: called with the
// entry's worker lock held, the picture checked (check_picture).
inline std::optional<cv::Mat> detect_picture(DetectorWorker& det, GuiModule& m,
                                             const std::shared_ptr<brindle::RGBD>& frame, int method_ind,
                                             const std::string& name, const std::string& mode) {
  std::optional<cv::Mat> picture;
  {
    std::lock_guard lk(m.worker_mutex);
    picture = det.gui_process_single(frame, method_ind, name, mode);
  }
  if (picture) check_picture(*picture, m);
  return picture;
}

// The channel order of a worker's picture: red-green-blue when it has three
// channels (as its frame), as it is otherwise.
inline ChannelOrder picture_order(const cv::Mat& picture) {
  return picture.channels() == 3 ? ChannelOrder::rgb : ChannelOrder::bgr;
}

// The category interface `Hook` of the entry's worker; AttributeError
// naming `hook` when the worker lacks it.
template <class Hook>
Hook& need_hook(const std::shared_ptr<ModuleWorker>& worker, const GuiModule& m, const char* hook) {
  auto* h = dynamic_cast<Hook*>(worker.get());
  if (!h) throw AttributeError(fmt::format("the worker of '{}' has no {}", m.name, hook));
  return *h;
}

// The current display mode (element 0 of flag_imshow_modes).
inline std::string current_mode(const ViewerState& st) {
  auto modes = st.display->flag_imshow_modes();
  return modes && !modes->empty() ? modes->front() : std::string("rgb");
}

}  // namespace mylo::vistrel::internal
