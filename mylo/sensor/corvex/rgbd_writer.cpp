/*
 * Records frames as one video per image kind under root_dir/cam_data/<MMDD>, both named by one
 * start time. The constructor checks the frame size and frame rate in its member initializers,
 * then opens a VideoFile for each image kind it was asked to record. write checks each frame
 * against that fixed size and appends it to each open video. release finishes both videos before
 * committing either, so one failure leaves neither in place; the destructor calls release and
 * swallows its errors.
 */
#include "mylo/sensor/corvex/rgbd_writer.hpp"

#include <fmt/format.h>

#include <opencv2/imgproc.hpp>

#include "mylo/utils/tramble/display/video_file.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo::corvex {

namespace {

// A null configuration fails here, inside the initializer of fps, so the constructor body can read
// a.args without a check.
const CFG& require_args(const std::shared_ptr<CFG>& args) {
  if (!args) throw AttributeError("no configuration: cannot read 'root_dir'");
  return *args;
}

double frame_rate(const std::shared_ptr<CFG>& args) {
  const CFG& cfg = require_args(args);
  // A missing or none vid_fps gives 15. The negated form `!(fps > 0)` also rejects NaN, which `fps
  // <= 0` would let through.
  if (!cfg.has("vid_fps") || cfg.get("vid_fps").is_none()) return 15;
  const double fps = cfg.get<double>("vid_fps");
  if (!(fps > 0)) throw ValueError(fmt::format("vid_fps must be positive, not {}", fps));
  return fps;
}

// This runs in the initializer of frame_size, before any file is opened, so a size such as (0, 48)
// raises ValueError even when a configuration is given.
cv::Size checked_size(cv::Size size) {
  if (size.width <= 0 || size.height <= 0)
    throw ValueError(
        fmt::format("the frame size ({}, {}) of a recording must be positive", size.width, size.height));
  return size;
}

}  // namespace

RGBDWriter::RGBDWriter(const RGBDWriterArgs& a)
    : hasRgb(a.hasRgb),
      hasDepth(a.hasDepth),
      frame_size(checked_size(a.frame_size)),
      fps(frame_rate(a.args)) {
  const Value root = a.args->get("root_dir");
  if (!root.is_str())
    throw TypeError(fmt::format("option 'root_dir' must be a text, not {}", root.type_name()));
  const omnivel::Tramble tramble;
  // For example, root_dir "/data" gives the day folder "/data/cam_data/<MMDD>".
  const std::string fold = path_join(root.as_str(), "cam_data", tramble.get_current_time_str("%m%d"));
  // A single time string is used for both names, so the colour and depth files share their
  // 20-digit prefix.
  const std::string time = tramble.get_current_time_str();
  const auto open = [&](const std::string& name) {
    try {
      return std::make_unique<tramble::VideoFile>(frame_size, fold, name, fps, true);
    } catch (const Error& e) {
      // A video already opened goes with this object's members.
      throw OSError(
          fmt::format("cannot open the video file {} for writing ({})", path_join(fold, name), e.what()));
    }
  };
  if (hasRgb) {
    rgb_writer_ = open(time + "_rgb.avi");
    rgb_path = path_join(fold, time + "_rgb.avi");
  }
  if (hasDepth) {
    depth_writer_ = open(time + "_depth.avi");
    depth_path = path_join(fold, time + "_depth.avi");
  }
  // This is set only once every requested video has opened.
  open_ = true;
}

RGBDWriter::~RGBDWriter() {
  try {
    release();
  } catch (...) {
    // A video that cannot be finished is not written.
  }
}

void RGBDWriter::write(const RGBD& rgbd) {
  if (!open_) throw ValueError("the recording has been released");
  // A missing width or height becomes -1, so the comparison fails and the message shows -1 in its
  // place.
  const cv::Size size(static_cast<int>(rgbd.width.value_or(-1)), static_cast<int>(rgbd.height.value_or(-1)));
  if (!rgbd.width || !rgbd.height || size != frame_size)
    throw ValueError(fmt::format("a frame of size ({}, {}) does not fit the recording of size ({}, {})",
                                 rgbd.width.value_or(-1), rgbd.height.value_or(-1), frame_size.width,
                                 frame_size.height));
  // Both pictures first, so the videos stay in step when one is missing.
  cv::Mat bgr, depth_view;
  if (hasRgb) bgr = rgbd.bgr();
  // The 8-bit depth view is widened to three channels so it goes into a colour video like the rgb
  // one.
  if (hasDepth) cv::cvtColor(rgbd.depth_U8(), depth_view, cv::COLOR_GRAY2BGR);
  if (rgb_writer_) rgb_writer_->write(bgr);
  if (depth_writer_) depth_writer_->write(depth_view);
}

void RGBDWriter::release() {
  // open_ is cleared before finishing, so write refuses and a repeated call returns even when
  // finishing throws.
  if (!open_) return;
  open_ = false;
  // Both videos are checked before either is put in place.
  try {
    if (rgb_writer_) rgb_writer_->finish();
    if (depth_writer_) depth_writer_->finish();
    if (rgb_writer_) rgb_writer_->commit();
    if (depth_writer_) depth_writer_->commit();
  } catch (...) {
    // The writers are dropped before the exception propagates, so the object stays released with
    // no half-finished video held.
    rgb_writer_.reset();
    depth_writer_.reset();
    throw;
  }
  rgb_writer_.reset();
  depth_writer_.reset();
}

}  // namespace mylo::corvex
