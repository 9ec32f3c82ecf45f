// A quick decoder for the usual camera-frame PNG files: 8-bit RGB and grey
// pictures and 16-bit grey depth maps, not interlaced. Every chunk is
// checked (the CRC of each critical chunk, the zlib stream's checksum,
// exactly the image data, IEND last). It gives the same pixels as OpenCV's
// imdecode with the same flags, in about half the time. Any other file
// (another colour type or bit depth, interlacing, transparency, a chunk it
// does not know, any irregularity) or flags it does not serve give
// nothing: the caller then decodes with OpenCV, so every file decodes
// exactly as OpenCV decodes it.
#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <string_view>

namespace mylo::tramble::internal {

// The picture imdecode(bytes, flags) gives, three channels in red-green-blue
// order when `rgb` (imdecode's blue-green-red otherwise). Served: 8-bit RGB
// with IMREAD_COLOR or IMREAD_UNCHANGED; 8-bit grey with IMREAD_COLOR,
// IMREAD_GRAYSCALE, IMREAD_ANYDEPTH or IMREAD_UNCHANGED; 16-bit grey with
// IMREAD_ANYDEPTH or IMREAD_UNCHANGED.
std::optional<cv::Mat> quick_png(std::string_view bytes, int flags, bool rgb);

// The PNG file of `im` as imwrite would store its pixels (three channels in
// blue-green-red order, or red-green-blue when `rgb`; 16-bit values as they
// are), written quickly: each
// row with the "sub" filter; the image data of noisy pictures coded as
// literals (internal/literal_deflate.hpp), of others deflated by libdeflate
// at its fastest level. Served: CV_8UC1, CV_8UC3 and CV_16UC1 (any layout);
// nothing for other arrays, which the caller leaves to OpenCV.
std::optional<std::string> quick_png_encode(const cv::Mat& im, bool rgb = false);

}  // namespace mylo::tramble::internal
