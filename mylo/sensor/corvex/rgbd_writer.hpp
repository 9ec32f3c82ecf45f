// RGBDWriter: records frames as videos while the sensor loop runs.
//
// A recording is one XVID video per image the frames hold, at the frame
// size given when it starts:
//   <root_dir>/cam_data/<MMDD>/<time>_rgb.avi    colour, blue-green-red
//   <root_dir>/cam_data/<MMDD>/<time>_depth.avi  the 8-bit depth view
//                                                (depth_U8) on three channels
// <time> is the 20-digit time string of the start, shared by both files.
// The videos run at the option vid_fps frames per second (15 when absent or
// none).
#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>

#include "mylo/omnivel.hpp"
#include "mylo/utils/tramble/values/export.hpp"

namespace mylo::tramble {
class VideoFile;
}

namespace mylo::corvex {

using omnivel::CFG;
using omnivel::RGBD;

// Arguments of the writer, by name: RGBDWriter({.args = cfg, .hasRgb = true, ...}).
struct RGBDWriterArgs {
  std::shared_ptr<CFG> args = nullptr;  // reads root_dir and vid_fps
  bool hasRgb = false;                  // record the colour image
  bool hasDepth = false;                // record the depth view
  cv::Size frame_size{};                // (width, height) of every frame
};

class MYLO_API RGBDWriter {
 public:
  // Opens the videos. AttributeError without a configuration or without
  // root_dir; ValueError for a frame size that is not positive or a frame
  // rate that is not; OSError naming the file when a video cannot be opened
  // (a video already opened is released first).
  explicit RGBDWriter(const RGBDWriterArgs& a);
  RGBDWriter(const RGBDWriter&) = delete;
  RGBDWriter& operator=(const RGBDWriter&) = delete;
  ~RGBDWriter();

  // Appends the frame to each video. ValueError, with nothing written, for a
  // frame whose (width, height) is not frame_size, a frame that lacks an
  // image being recorded, or a writer already released.
  void write(const RGBD& rgbd);
  // Finishes the videos: each is checked to hold every frame and only then
  // put in place (tramble::VideoFile). OSError naming the file when one
  // falls short (a full disk, a file-size limit): then neither is written.
  // A second call does nothing.
  void release();
  // True until release().
  bool is_open() const { return open_; }

  const bool hasRgb;
  const bool hasDepth;
  const cv::Size frame_size;
  const double fps;
  // The files of the recording (none for an image not recorded).
  std::optional<std::string> rgb_path;
  std::optional<std::string> depth_path;

 private:
  std::unique_ptr<tramble::VideoFile> rgb_writer_;
  std::unique_ptr<tramble::VideoFile> depth_writer_;
  bool open_ = false;
};

}  // namespace mylo::corvex
