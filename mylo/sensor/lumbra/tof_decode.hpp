// Decoding the buffers of a time-of-flight stream into a grey image and a
// depth map.
//
// Buffer layout: `height` rows of `width` pixels, row-major; pixel p starts
// at byte p x byte_per_pixel; channel c of a pixel occupies byte_per_ch
// bytes from byte c x byte_per_ch of the pixel, little-endian (byte 0 least
// significant). Bytes of a pixel after its num_ch x byte_per_ch bytes, and
// every byte at position buffer_size or beyond, are not read.
//
// Roles of the channels:
//   num_ch 1, "Mono" in the pixel-format name   grey = channel 0
//   num_ch 1, otherwise                         depth = channel 0
//   num_ch 3                                    depth = channel 2
//   num_ch 4                                    grey = channel 3, depth = channel 2
//   any other count                             neither
// The grey image comes as three equal channels. Both images hold the raw
// channel values in `dtype` ("uint8" for one byte per channel, "uint16" for
// two).
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mylo/utils/tramble/values/export.hpp"

namespace mylo::lumbra {

// The layout of a stream's buffers.
struct MYLO_API TofLayout {
  std::int64_t height = 0;
  std::int64_t width = 0;
  std::int64_t num_ch = 0;
  std::int64_t byte_per_ch = 1;
  std::int64_t byte_per_pixel = 0;
  std::int64_t buffer_size = 0;
  std::string dtype = "uint8";
};

struct MYLO_API TofImages {
  std::optional<cv::Mat> rgb;    // height x width x 3 (equal channels), dtype
  std::optional<cv::Mat> depth;  // height x width, dtype
};

// The images of one buffer's bytes `data`, decoded with `layout`; the
// pixel-format name `pixel_format` decides only whether a one-channel stream
// is grey ("Mono" in it, case-sensitive).
//
// Every position is checked before anything is read. ValueError when:
// a layout value is negative, byte_per_ch is not 1 or 2 or dtype not the
// matching "uint8" / "uint16"; byte_per_pixel is 0 while a channel byte is
// to be read; the positions of some channel byte below buffer_size are not
// exactly height x width (buffer_size too large, or smaller by more than
// the unread bytes at the end of each pixel); or `data` is too short for a
// position to be read.
MYLO_API TofImages decode_tof_buffer(const TofLayout& layout, std::span<const std::uint8_t> data,
                                     std::string_view pixel_format);

}  // namespace mylo::lumbra
