#include "mylo/sensor/lumbra/tof_decode.hpp"

#include <fmt/format.h>

#include <limits>

#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::lumbra {

namespace {

using i128 = __int128;

// How many of the positions start, start + step, ... lie below `end`.
i128 positions_below(i128 start, i128 step, i128 end) {
  if (start >= end) return 0;
  return (end - 1 - start) / step + 1;
}

// Channel c of every pixel into a height x width image of element type
// `depth` with `copies` equal channels (the grey-to-colour conversion done in
// the same pass when 3).
cv::Mat channel_image(const TofLayout& l, const std::uint8_t* data, std::int64_t c, int depth, int copies) {
  cv::Mat out(static_cast<int>(l.height), static_cast<int>(l.width), CV_MAKETYPE(depth, copies));
  const auto step = static_cast<std::size_t>(l.byte_per_pixel);
  std::size_t at = static_cast<std::size_t>(c) * static_cast<std::size_t>(l.byte_per_ch);
  for (int y = 0; y < out.rows; ++y) {
    if (l.byte_per_ch == 1) {
      auto* row = out.ptr<std::uint8_t>(y);
      for (int x = 0; x < out.cols; ++x, at += step)
        for (int k = 0; k < copies; ++k) row[x * copies + k] = data[at];
    } else {
      auto* row = out.ptr<std::uint16_t>(y);
      for (int x = 0; x < out.cols; ++x, at += step) {
        const auto v = static_cast<std::uint16_t>(data[at] | (data[at + 1] << 8));
        for (int k = 0; k < copies; ++k) row[x * copies + k] = v;
      }
    }
  }
  return out;
}

}  // namespace

TofImages decode_tof_buffer(const TofLayout& l, std::span<const std::uint8_t> data,
                            std::string_view pixel_format) {
  if (l.height < 0 || l.width < 0 || l.num_ch < 0 || l.byte_per_pixel < 0 || l.buffer_size < 0)
    throw ValueError(
        fmt::format("the buffer layout holds a negative value (height {}, width {}, num_ch {}, "
                    "byte_per_pixel {}, buffer_size {})",
                    l.height, l.width, l.num_ch, l.byte_per_pixel, l.buffer_size));
  if (l.byte_per_ch != 1 && l.byte_per_ch != 2)
    throw ValueError(fmt::format("a channel takes 1 or 2 bytes, not {}", l.byte_per_ch));
  const std::string_view want = l.byte_per_ch == 1 ? "uint8" : "uint16";
  if (l.dtype != want)
    throw ValueError(
        fmt::format("{} byte(s) per channel decode to {}, not {}", l.byte_per_ch, want, l.dtype));
  if (l.height > std::numeric_limits<int>::max() || l.width > std::numeric_limits<int>::max())
    throw ValueError(fmt::format("an image of {} x {} pixels is too large", l.height, l.width));

  // Every channel byte selects the positions below buffer_size from its
  // offset on, one per pixel; each selection must fill the image exactly.
  // The counts fall with the offset, so the first and the last offsets
  // decide for all.
  const i128 pixels = static_cast<i128>(l.height) * l.width;
  const i128 offsets = static_cast<i128>(l.num_ch) * l.byte_per_ch;
  if (offsets > 0) {
    if (l.byte_per_pixel == 0) throw ValueError("the buffer layout has 0 bytes per pixel");
    for (const i128 offset : {i128{0}, offsets - 1}) {
      const i128 n = positions_below(offset, l.byte_per_pixel, l.buffer_size);
      if (n != pixels)
        throw ValueError(fmt::format(
            "a buffer of {} bytes with {} bytes per pixel holds {} values of channel byte {}, not {} x {}",
            l.buffer_size, l.byte_per_pixel, static_cast<std::int64_t>(n), static_cast<std::int64_t>(offset),
            l.height, l.width));
    }
    if (pixels > 0) {
      const i128 last = offsets - 1 + (pixels - 1) * l.byte_per_pixel;
      if (last >= static_cast<i128>(data.size()))
        throw ValueError(fmt::format("the buffer holds {} bytes; decoding it reads byte {}", data.size(),
                                     static_cast<std::int64_t>(last)));
    }
  }

  std::optional<std::int64_t> grey_ch, depth_ch;
  switch (l.num_ch) {
    case 1:
      (pixel_format.find("Mono") != std::string_view::npos ? grey_ch : depth_ch) = 0;
      break;
    case 3:
      depth_ch = 2;
      break;
    case 4:
      grey_ch = 3;
      depth_ch = 2;
      break;
    default:
      break;
  }

  const int depth_type = l.byte_per_ch == 1 ? CV_8U : CV_16U;
  TofImages out;
  if (grey_ch) out.rgb = channel_image(l, data.data(), *grey_ch, depth_type, 3);
  if (depth_ch) out.depth = channel_image(l, data.data(), *depth_ch, depth_type, 1);
  return out;
}

}  // namespace mylo::lumbra
