// Time-of-flight buffer decoding: random layouts and bytes either are
// refused with ValueError or decode to exactly the images a plain
// reference (one bounds-checked read per channel byte of every pixel)
// gives. The first eight input bytes make the layout, the rest is the
// buffer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "mylo/sensor/lumbra/tof_decode.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace {

using mylo::lumbra::TofLayout;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// The channel planes as the layout selects them, or none when a selection
// does not fill the image or runs past the data.
std::optional<std::vector<std::vector<unsigned>>> reference(const TofLayout& l,
                                                            const std::vector<std::uint8_t>& d) {
  const std::int64_t pixels = l.height * l.width;
  std::vector<std::vector<unsigned>> planes(static_cast<std::size_t>(l.num_ch),
                                            std::vector<unsigned>(static_cast<std::size_t>(pixels), 0));
  for (std::int64_t c = 0; c < l.num_ch; ++c) {
    for (std::int64_t b = 0; b < l.byte_per_ch; ++b) {
      if (l.byte_per_pixel == 0) return std::nullopt;
      std::vector<std::int64_t> pos;
      for (std::int64_t p = c * l.byte_per_ch + b; p < l.buffer_size; p += l.byte_per_pixel) pos.push_back(p);
      if (static_cast<std::int64_t>(pos.size()) != pixels) return std::nullopt;
      for (std::int64_t i = 0; i < pixels; ++i) {
        if (pos[i] >= static_cast<std::int64_t>(d.size())) return std::nullopt;
        planes[c][i] += static_cast<unsigned>(d[pos[i]]) << (8 * b);
      }
    }
  }
  return planes;
}

void same(const cv::Mat& m, const std::vector<unsigned>& plane, int channels) {
  const int type = CV_MAKETYPE(m.depth(), channels);
  if (m.type() != type || static_cast<std::size_t>(m.total()) != plane.size())
    fail("image of the wrong shape");
  for (int y = 0; y < m.rows; ++y) {
    for (int x = 0; x < m.cols; ++x) {
      const unsigned want = plane[static_cast<std::size_t>(y) * m.cols + x];
      for (int ch = 0; ch < channels; ++ch) {
        const unsigned got = m.depth() == CV_8U ? m.ptr<std::uint8_t>(y)[x * channels + ch]
                                                : m.ptr<std::uint16_t>(y)[x * channels + ch];
        if (got != want) fail("decoded value differs from the reference");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  TofLayout l;
  l.height = data[0] % 17;
  l.width = data[1] % 17;
  l.num_ch = data[2] % 6;
  l.byte_per_ch = 1 + (data[3] & 1);
  if (data[3] & 0x10) l.byte_per_ch = 3;
  l.dtype = l.byte_per_ch == 1 ? "uint8" : "uint16";
  if (data[3] & 0x20) l.dtype = l.byte_per_ch == 1 ? "uint16" : "uint8";
  l.byte_per_pixel = data[4] % 12;
  // Mostly a size near the image's, sometimes any.
  if (data[7] & 1)
    l.buffer_size = (data[5] | (data[6] << 8)) % 4096;
  else
    l.buffer_size = l.height * l.width * l.byte_per_pixel - data[5] % 4;
  const bool mono = data[7] & 2;
  const std::vector<std::uint8_t> bytes(data + 8, data + size);

  std::optional<mylo::lumbra::TofImages> out;
  try {
    out = mylo::lumbra::decode_tof_buffer(l, bytes, mono ? "Mono16" : "Coord3D_ABCY16");
  } catch (const mylo::ValueError&) {
  }
  const bool layout_ok = l.buffer_size >= 0 && (l.byte_per_ch == 1 || l.byte_per_ch == 2) &&
                         l.dtype == (l.byte_per_ch == 1 ? "uint8" : "uint16");
  const auto ref = layout_ok ? reference(l, bytes) : std::nullopt;
  if (out.has_value() != ref.has_value())
    fail(out ? "decoded a buffer the reference refuses" : "refused a buffer");
  if (!out) return 0;

  std::optional<int> grey, depth;
  if (l.num_ch == 1) (mono ? grey : depth) = 0;
  if (l.num_ch == 3) depth = 2;
  if (l.num_ch == 4) grey = 3, depth = 2;
  if (out->rgb.has_value() != grey.has_value() || out->depth.has_value() != depth.has_value())
    fail("wrong channel roles");
  if (grey) same(*out->rgb, (*ref)[*grey], 3);
  if (depth) same(*out->depth, (*ref)[*depth], 1);
  return 0;
}
