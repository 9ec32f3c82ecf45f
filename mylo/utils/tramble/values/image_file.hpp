// Image files, read and written by every module through one layer:
// - the bytes come through read_file_bytes (a FIFO or a device is never
//   waited on nor read) and go out through write_file_bytes (written whole);
// - the size an image announces in its header is checked against a pixel
//   limit before anything is decoded (a small file may announce an image of
//   billions of pixels);
// - the usual camera files (8-bit RGB and grey, 16-bit grey PNG) are decoded
//   by tramble's own PNG decoder, every other file by OpenCV's image codecs,
//   which live in libmylo_tramble_codecs.so, opened on first use: a library
//   reading images this way need not link imgcodecs, which brings in GDAL
//   and some 130 shared objects at every program's start;
// - no OpenCV exception leaves it: only the project's errors.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>  // the IMREAD_ flags only
#include <optional>
#include <string>
#include <string_view>

#include "mylo/utils/tramble/values/export.hpp"

namespace mylo {

// The default pixel limit: twice Pillow's warning threshold of 89,478,485
// pixels, the size above which it refuses an image as a decompression bomb.
inline constexpr std::uint64_t kDefaultImagePixelLimit = 178956970;

// The largest image (width × height) the readers decode; 0: no limit of
// ours (OpenCV's own limits remain). Process-wide, safe from any thread.
MYLO_API std::uint64_t image_pixel_limit();
MYLO_API void set_image_pixel_limit(std::uint64_t pixels);

// Channel order of three- and four-channel pictures: OpenCV's (blue first,
// as at file and window boundaries) or a frame's (red first).
enum class ChannelOrder { bgr, rgb };

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The size the header of an image file announces (PNG, JPEG, BMP, TIFF,
// WebP, PNM/PFM, Sun raster), or nothing for another or broken header.
MYLO_API std::optional<ImageSize> announced_image_size(std::string_view bytes);

// The image file at `path` decoded with imread flags `flags`. As with
// imread, an empty array when there is no image to read: a path that does
// not exist, is no regular file (a folder, a FIFO, a device) or cannot be
// read, or bytes that cannot be decoded. ValueError for a path holding a
// NUL and for an image above the pixel limit (naming its size); OSError when
// the image-file library cannot be loaded.
MYLO_API cv::Mat read_image_file_on_demand(const std::string& path, int flags = cv::IMREAD_COLOR,
                                           ChannelOrder order = ChannelOrder::bgr);

// The same for the bytes of a file already read; `name` names them in
// errors.
MYLO_API cv::Mat decode_image_on_demand(std::string_view bytes, int flags, ChannelOrder order,
                                        std::string_view name);

// The bytes of the image file `path` would hold for `image` (three or four
// channels in `order`), in the format its extension names. OSError naming
// `path` when the format cannot take the array.
MYLO_API std::string encode_image_on_demand(const cv::Mat& image, const std::string& path,
                                            ChannelOrder order = ChannelOrder::bgr);

// Writes `image` (three or four channels in `order`) to `path` in the format
// its extension names, whole (a failure leaves an existing file as it was).
// OSError when the format cannot take the array or the file cannot be
// written; ValueError for a path holding a NUL.
MYLO_API void write_image_file_on_demand(const std::string& path, const cv::Mat& image,
                                         ChannelOrder order = ChannelOrder::bgr);

}  // namespace mylo
