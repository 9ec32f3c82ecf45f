/*
 * Lists the colour files under a folder's image/ subfolder, each with the depth path path_pair
 * gives it under depth/. Frames are then loaded on demand by a looping index: colour is required,
 * and a depth file, when present, must be one-channel 8- or 16-bit.
 */
#include "mylo/sensor/camera_layer/folder_frames.hpp"

#include <fmt/format.h>

#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/image_file.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo::camera_layer {

FolderFrames::FolderFrames(const std::string& folder) {
  if (!path_isdir(folder)) throw FileNotFoundError(fmt::format("no image folder at '{}'", folder));
  // Only regular files count as frames; subfolders under image/ are skipped.
  for (const std::string& p : path_glob(path_join(folder, "image/*")))
    if (path_isfile(p)) files_.push_back({p, path_pair(p, folder, "image/*", "depth/*")});
  if (files_.empty())
    throw FileNotFoundError(fmt::format("no colour images under '{}'", path_join(folder, "image")));
}

FolderFrames::Frame FolderFrames::frame(std::size_t index) const {
  // The constructor guarantees files_ is never empty, so the modulo is defined. For example, with
  // 3 files, index 3 gives file 0.
  const Pair& pair = files_[index % files_.size()];
  Frame f;
  f.bgr = read_image_file_on_demand(pair.color, cv::IMREAD_COLOR);
  if (f.bgr.empty()) throw ValueError(fmt::format("'{}' is no readable colour image", pair.color));
  // A colour image with no depth file still gives a frame, whose depth is left empty.
  if (!path_isfile(pair.depth)) return f;
  f.depth = read_image_file_on_demand(pair.depth, cv::IMREAD_UNCHANGED);
  if (f.depth.empty() || f.depth.channels() != 1 || (f.depth.depth() != CV_16U && f.depth.depth() != CV_8U))
    throw ValueError(fmt::format("'{}' is no readable 8- or 16-bit one-channel depth image", pair.depth));
  // Widening keeps each value, for example 200 stays 200, so callers only ever see 16-bit depth.
  if (f.depth.depth() == CV_8U) f.depth.convertTo(f.depth, CV_16U);
  return f;
}

}  // namespace mylo::camera_layer
