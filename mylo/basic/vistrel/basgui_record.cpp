// Snapshots of a camera tab's frame, camera recordings and the video of the
// file viewer's image list.
//
// Threads. The commands ("Save im", "Save vid" / "Stop save",
// "Make Vid") run on the window thread and are the only code here that
// touches a widget. A recording samples on a thread of its own and is
// written by another; a folder video is written by a thread of its own.
// These threads hold the ViewerState (never the BasGUI), are never joined
// and print "<tag> <error>" when they fail.
//
// A recording owns its list of frames and its stop flag. The writer waits
// until the sampling thread of its recording has ended and then reads that
// list, which nothing appends to any more: a recording started meanwhile
// samples into a list of its own, so the two never mix.
#include <fmt/core.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mylo/basic/vistrel/basgui.hpp"
#include "mylo/basic/vistrel/internal/viewer_state.hpp"
#include "mylo/basic/vistrel/internal/worker_calls.hpp"
#include "mylo/utils/brindle/rgbd.hpp"
#include "mylo/utils/tramble/arrays/mavren.hpp"
#include "mylo/utils/tramble/display/video_file.hpp"
#include "mylo/utils/tramble/tramble.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/image_file.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo::vistrel {

namespace {

using internal::kTag;
using internal::print_line;
using internal::report_current;
using internal::start_task;

// The frames per second of recordings and folder videos: the flat
// configuration's vid_fps, a positive number.
double vid_fps(const ViewerState& st) {
  std::shared_ptr<tramble::CFG> args = st.config->args();
  if (!args) throw AttributeError("the viewer has no configuration");
  const double fps = args->get<double>("vid_fps");
  if (!std::isfinite(fps) || fps <= 0) throw ValueError(fmt::format("vid_fps must be positive, not {}", fps));
  return fps;
}

// A video on fold/<time string>.avi, written whole: its close() raises
// OSError naming the file (and writes nothing) when the file would not hold
// every frame, as on a full disk.
std::unique_ptr<tramble::VideoFile> open_video(cv::Size size, const std::string& fold, double fps) {
  return std::make_unique<tramble::VideoFile>(size, fold, tramble::Tramble().get_time_name() + ".avi", fps);
}

// `im` at `size`: itself when it has that size, else resized.
cv::Mat fit_to(const cv::Mat& im, cv::Size size) {
  if (im.size() == size) return im;
  cv::Mat out;
  cv::resize(im, out, size, 0, 0, cv::INTER_AREA);
  return out;
}

// The sampling of `rec`, on the calling thread, until its stop.
void sample(ViewerState& st, Recording& rec, int sensor_ind) {
  if (sensor_ind < 0 || static_cast<std::size_t>(sensor_ind) >= st.display->num_tabs())
    throw IndexError(fmt::format("viewer tab index {} out of range", sensor_ind));
  const tramble::Tramble tb;
  for (;;) {
    // A closing viewer ends the sampling; nothing is written.
    if (rec.stopped() || st.tasks->stopping()) return;
    print_line("accumulating frame ...");
    std::shared_ptr<brindle::RGBD> frame = st.display->rgbd(sensor_ind);
    if (frame) rec.add(std::move(frame));
    rec.wait_for_stop(std::chrono::duration<double>(1.0 / vid_fps(st)));
    tb.clscr();
  }
}

// Writes the frames of `rec` once its sampling has ended.
void write_recording(ViewerState& st, Recording& rec, int viewer_ind) {
  if (rec.sampled.valid()) rec.sampled.wait();
  const tramble::Tramble tb;
  const std::string day = tb.get_current_time_str("%m%d");
  Frames frames = rec.frames();
  if (frames.empty()) {
    print_line("no frame to save ...");
    return;
  }
  std::shared_ptr<GuiModule> sensor = st.viewer_ind_to_sensor(viewer_ind);
  if (!sensor) throw ValueError(fmt::format("no sensor entry has the viewer tab {}", viewer_ind));
  const brindle::RGBD& first = *frames.front();
  if (!first.width || !first.height) throw ValueError("the first sampled frame has no size");
  const cv::Size size(static_cast<int>(*first.width), static_cast<int>(*first.height));
  // A video that cannot be written keeps the recording's frames.
  const auto video = open_video(size, path_join("data", sensor->name, day), vid_fps(st));
  for (const auto& f : frames) video->write(fit_to(f->bgr(), size));
  video->close();
  frames.clear();
  // The frames go; a recording started meanwhile has a list of its own.
  rec.clear_frames();
  print_line("video saved ...");
}

}  // namespace

// ---- snapshots ---------------------------------------------------------------------------

void BasGUI::save_image() {
  try {
    ViewerState& st = *state;
    const int tab = get_current_tab_ind();
    if (tab < 0 || tab >= st.num_viewer - 1) return;
    // One frame for all four files.
    std::shared_ptr<brindle::RGBD> frame = st.display->rgbd(tab);
    if (!frame) return;
    std::shared_ptr<GuiModule> sensor = st.viewer_ind_to_sensor(tab);
    if (!sensor) return;
    const tramble::Tramble tb;
    const std::string day = tb.get_current_time_str("%m%d");
    const std::string name = tb.get_current_time_str() + ".png";
    const std::string root = path_join("data", sensor->name, day);
    const tramble::Mavren mv;
    if (frame->hasRgb) {
      mv.save_array_v3(frame->bgr(), path_join(root, "rgb", name));
      std::optional<cv::Mat> crop = frame->crop_rgb();
      if (!crop) throw ValueError("the frame has no colour image to crop");
      cv::Mat crop_bgr;
      cv::cvtColor(*crop, crop_bgr, cv::COLOR_RGB2BGR);
      mv.save_array_v3(crop_bgr, path_join(root, "_crop", "rgb", name));
    }
    if (frame->hasDepth) {
      mv.save_array_v3(frame->depth, path_join(root, "depth", name));
      mv.save_array_v3(frame->crop_depth(), path_join(root, "_crop", "depth", name));
    }
  } catch (...) {
    report_current();
  }
}

// ---- camera recordings ---------------------------------------------------------------------

void BasGUI::save_video() {
  try {
    ViewerState& st = *state;
    const int tab = get_current_tab_ind();
    if (tab < 0 || tab >= st.num_viewer - 1) return;
    if (!st.display->rgbd(tab)) return;
    vid_fps(st);  // a rate that cannot be used starts nothing
    // Sampling already (the button reads "Stop save"): nothing new.
    if (st.recorder->sampling()) return;
    auto rec = std::make_shared<Recording>();
    auto& stop_cmd = stop_video_cmds_[tab];
    if (stop_cmd.empty()) stop_cmd = command([this, tab] { stop_save_video(tab); });
    if (btn_save_video) btn_save_video->call({"configure", "-text", "Stop save", "-command", stop_cmd});
    auto done = std::make_shared<std::promise<void>>();
    rec->sampled = done->get_future().share();
    if (!st.recorder->begin(rec)) return;
    st.recorder->set_flag_save_video(true);
    start_task(*state, "recording", [st = state, rec, done, tab] {
      struct Done {
        std::promise<void>& p;
        ~Done() { p.set_value(); }
      } mark{*done};
      sample(*st, *rec, tab);
    });
  } catch (...) {
    report_current();
  }
}

void BasGUI::stop_save_video(int tab_ind) {
  try {
    ViewerState& st = *state;
    std::shared_ptr<Recording> rec = st.recorder->current();
    if (!rec) return;  // no recording was ever started
    st.recorder->set_flag_save_video(false);
    rec->stop();
    if (save_video_cmd_.empty()) save_video_cmd_ = command([this] { save_video(); });
    if (btn_save_video)
      btn_save_video->call({"configure", "-text", "Save video", "-command", save_video_cmd_});
    start_task(*state, "video writer", [st = state, rec, tab_ind] { write_recording(*st, *rec, tab_ind); });
  } catch (...) {
    report_current();
  }
}

void ViewerState::acc_frame_(int sensor_ind) {
  if (std::shared_ptr<Recording> rec = recorder->current()) sample(*this, *rec, sensor_ind);
}

void ViewerState::stop_save_video_(int viewer_ind) {
  if (std::shared_ptr<Recording> rec = recorder->current()) write_recording(*this, *rec, viewer_ind);
}

// ---- folder videos -------------------------------------------------------------------------

void BasGUI::create_video() {
  try {
    vid_fps(*state);  // a rate that cannot be used starts nothing
    start_task(*state, "folder video", [st = state] { st->create_video_(); });
  } catch (...) {
    report_current();
  }
}

void ViewerState::create_video_() {
  const FileBrowser::Snapshot shown = files->snapshot();
  const std::shared_ptr<const ImageList>& list = shown.paths;
  const std::optional<std::string>& root = shown.data_root;
  if (!list || list->size() < 2) return;
  if (!root) throw AttributeError("the viewer has no open folder");
  const double fps = vid_fps(*this);
  // Every image is read before the first is written: an image that cannot
  // be read leaves no video behind.
  std::vector<cv::Mat> ims;
  ims.reserve(list->size());
  for (const auto& entry : *list) {
    if (entry.empty()) throw ValueError("an entry of the image list holds no file");
    cv::Mat im = read_image_file_on_demand(entry.front(), cv::IMREAD_COLOR);
    if (im.empty()) throw OSError(fmt::format("cannot read the image '{}'", entry.front()));
    ims.push_back(std::move(im));
  }
  const cv::Size size = ims.front().size();
  const auto video = open_video(size, *root, fps);
  for (const auto& im : ims) video->write(fit_to(im, size));
  ims.clear();
  video->close();
  print_line("video saved ...");
}

}  // namespace mylo::vistrel
