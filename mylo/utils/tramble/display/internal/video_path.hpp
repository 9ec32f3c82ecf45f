// Where a video goes, shared by Tramble::init_vid_writer and VideoFile.
#pragma once

#include <optional>
#include <string>

namespace mylo::tramble::internal {

// `fold` joined with `file` (no fold, or an empty one: `file` alone, in the
// working directory); the folder is made with its missing parents when
// nothing is there. ValueError for a path holding a NUL.
std::string video_target(const std::optional<std::string>& fold, const std::string& file);

// `path` as the video library must be given it (a relative path gets "./").
std::string video_library_path(const std::string& path);

}  // namespace mylo::tramble::internal
