// A quick decoder for the two common camera-frame PNG files: 8-bit RGB
// colour pictures and 16-bit grey depth maps, not interlaced. Every chunk
// is checked (the CRC of each critical chunk, the zlib stream's checksum,
// exactly the image data, IEND last). It gives the same pixels as OpenCV's
// imread (colour: IMREAD_COLOR followed by the BGR-to-RGB conversion, so
// red-green-blue order; depth: IMREAD_UNCHANGED) in about half the time.
// Any other file (another colour type or bit depth, interlacing,
// transparency, a chunk it does not know, any irregularity) gives nothing:
// the caller then reads the file with OpenCV, so every file decodes exactly
// as OpenCV decodes it.
#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <string_view>

namespace mylo::vistrel::internal {

// An 8-bit RGB file as CV_8UC3 in red-green-blue order.
std::optional<cv::Mat> quick_png_rgb(std::string_view bytes);
// A 16-bit grey file as CV_16UC1.
std::optional<cv::Mat> quick_png_grey16(std::string_view bytes);

}  // namespace mylo::vistrel::internal
