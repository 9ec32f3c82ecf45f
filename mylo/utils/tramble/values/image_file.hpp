// Image files read as regular files: the bytes come through read_file_bytes
// (a FIFO or a device is never waited on nor read), then OpenCV decodes them.
#pragma once

#include <cstddef>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>

#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo {

namespace detail {

// The reading both forms below share; `decode` does what cv::imdecode does.
template <class Decode>
cv::Mat read_image_file(const std::string& path, int flags, Decode&& decode) {
  check_path_text(path);
  std::string bytes;
  try {
    bytes = read_file_bytes(path);
  } catch (const OSError&) {
    return {};
  } catch (const FileNotFoundError&) {
    return {};
  }
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return {};
  try {
    return decode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8U, bytes.data()), flags);
  } catch (const cv::Exception&) {
    return {};
  }
}

}  // namespace detail

// The image file at `path` decoded with imread flags `flags`. As with
// imread, an empty array when there is no image to read: a path that does
// not exist, is no regular file (a folder, a FIFO, a device) or cannot be
// read, or bytes OpenCV cannot decode. ValueError for a path holding a NUL.
// Header-only: the caller's library links OpenCV's image codecs.
inline cv::Mat read_image_file(const std::string& path, int flags = cv::IMREAD_COLOR) {
  return detail::read_image_file(path, flags, [](const cv::Mat& buf, int f) { return cv::imdecode(buf, f); });
}

// The same, decoded by the image-file library tramble opens on first use: a
// library reading images this way need not link OpenCV's image codecs, which
// bring in GDAL and some 130 shared objects at every program's start.
// OSError when the image-file library cannot be loaded.
MYLO_API cv::Mat read_image_file_on_demand(const std::string& path, int flags = cv::IMREAD_COLOR);

}  // namespace mylo
