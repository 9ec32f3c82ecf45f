// The first image file a pattern finds: the background images of captures
// and image folders ("rgb.*", "depth.*").
#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mylo/utils/tramble/values/image_file.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo::ostrel::internal {

// The first file the search lists for `pattern` (folder levels not
// spanned), read with `flags` in channel order `order`; none when nothing
// matches or the match is no image file the reader decodes. Only regular
// files are read; ValueError for an image above the pixel limit.
inline std::optional<cv::Mat> read_first_image(const std::string& pattern, int flags,
                                               ChannelOrder order = ChannelOrder::bgr) {
  const std::vector<std::string> found = path_glob(pattern);
  if (found.empty()) return std::nullopt;
  cv::Mat im = read_image_file_on_demand(found.front(), flags, order);
  if (im.empty()) return std::nullopt;
  return im;
}

}  // namespace mylo::ostrel::internal
