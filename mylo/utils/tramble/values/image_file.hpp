// Image files read as regular files: the bytes come through read_file_bytes
// (a FIFO or a device is never waited on nor read), then OpenCV decodes them.
// The decoder lives in the image-file library tramble opens on first use, so
// a library that reads images this way does not link OpenCV's image codecs
// (and their start-up cost) itself.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>  // the IMREAD_ flags
#include <string>

#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo {

// The image file at `path` decoded with imread flags `flags`. As with
// imread, an empty array when there is no image to read: a path that does
// not exist, is no regular file (a folder, a FIFO, a device) or cannot be
// read, or bytes OpenCV cannot decode. ValueError for a path holding a NUL;
// OSError when the image-file library cannot be loaded.
MYLO_API cv::Mat read_image_file(const std::string& path, int flags = cv::IMREAD_COLOR);

}  // namespace mylo
