// The quick PNG decoder (internal/quick_png.hpp). The zlib stream is inflated
// whole (internal/quick_inflate.hpp, or libdeflate for streams that one
// leaves) into the picture's own buffer (a few rows longer than the
// picture, for the filter bytes), then the rows are unfiltered in place:
// row y moves down by y + 1 bytes, so each byte is written at or before the
// place it was read from, never over data still to be read.
#include "mylo/utils/tramble/values/internal/quick_png.hpp"

#include <libdeflate.h>

#include <bit>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <opencv2/imgcodecs.hpp>  // the read flags only
#include <opencv2/imgproc.hpp>
#include <string>
#include <utility>
#include <vector>

#include "mylo/utils/tramble/values/internal/literal_deflate.hpp"
#include "mylo/utils/tramble/values/internal/quick_inflate.hpp"

namespace mylo::tramble::internal {

namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// libpng (OpenCV's reader) refuses larger chunks; pictures beyond this many
// pixels are left to OpenCV, which has limits of its own.
constexpr std::uint32_t kMaxChunk = 8000000;
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 24;

std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Ancillary chunks that change nothing in the pixels OpenCV gives for these
// files (tRNS, sBIT, eXIf or any other chunk make the caller fall back).
bool harmless_ancillary(const unsigned char* type) {
  static const char* const kNames[] = {"tEXt", "zTXt", "iTXt", "tIME", "pHYs",
                                       "gAMA", "cHRM", "sRGB", "iCCP"};
  for (const char* n : kNames)
    if (std::memcmp(type, n, 4) == 0) return true;
  return false;
}

// The CRC covers the chunk's type and data.
bool crc_ok(const unsigned char* chunk, std::uint32_t length) {
  return libdeflate_crc32(0, chunk + 4, std::size_t{length} + 4) == be32(chunk + 8 + length);
}

struct Decompressor {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  Decompressor() = default;
  ~Decompressor() {
    if (d) libdeflate_free_decompressor(d);
  }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
};

unsigned paeth(unsigned a, unsigned b, unsigned c) {
  const int ia = static_cast<int>(a), ib = static_cast<int>(b), ic = static_cast<int>(c);
  const int pa = std::abs(ib - ic), pb = std::abs(ia - ic), pc = std::abs(ia + ib - 2 * ic);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// The "sub" filter undone over whole vectors: a running sum of pixels, in
// each vector by adding it shifted by one, two (and four) pixels, then the
// sum of the rows' pixels before it. Returns the bytes done; `left` gets
// the last pixel done. Each vector is read whole before its bytes are
// written, and no byte is written past the ones read so far (in place,
// see above).
template <int Bpp>
std::size_t sub_wide([[maybe_unused]] const unsigned char* in, [[maybe_unused]] unsigned char* out,
                     [[maybe_unused]] std::size_t n, [[maybe_unused]] unsigned* left) {
  std::size_t i = 0;
#if defined(__SSE2__)
  __m128i carry = _mm_setzero_si128();  // the last pixel, in every pixel's place
  if constexpr (Bpp == 3) {
    // Four pixels (12 bytes) a step, from 16 bytes read.
    const __m128i three = _mm_setr_epi8(-1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    for (; i + 16 <= n; i += 12) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      x = _mm_add_epi8(x, _mm_slli_si128(x, 3));
      x = _mm_add_epi8(x, _mm_slli_si128(x, 6));
      __m128i last = _mm_and_si128(_mm_srli_si128(x, 9), three);
      last = _mm_or_si128(last, _mm_slli_si128(last, 3));
      last = _mm_or_si128(last, _mm_slli_si128(last, 6));
      const __m128i y = _mm_add_epi8(x, carry);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), y);
      const auto tail = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(y, 8)));
      std::memcpy(out + i + 8, &tail, 4);
      carry = _mm_add_epi8(carry, last);
    }
  } else if constexpr (Bpp == 2 || Bpp == 1) {
    for (; i + 16 <= n; i += 16) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      if constexpr (Bpp == 1) x = _mm_add_epi8(x, _mm_slli_si128(x, 1));
      x = _mm_add_epi8(x, _mm_slli_si128(x, 2));
      x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
      x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
      __m128i last = Bpp == 1 ? _mm_unpackhi_epi8(x, x) : x;
      last = _mm_shuffle_epi32(_mm_shufflehi_epi16(last, 0xff), 0xff);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_add_epi8(x, carry));
      carry = _mm_add_epi8(carry, last);
    }
  }
  alignas(16) unsigned char c[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(c), carry);
  for (int k = 0; k < Bpp; ++k) left[k] = c[k];
#endif
  return i;
}

// Unfilters one row of `n` bytes (a multiple of Bpp, the bytes per pixel)
// from `in` to `out`, which may lie up to `in` itself (see above); `prev` is
// the row above, already unfiltered (zeros for the first row). The left
// pixel is carried in registers (the loops over its bytes are unrolled):
// through memory each byte would wait for the store of the one Bpp bytes
// before. False for an unknown filter type.
template <int Bpp>
bool unfilter(int type, const unsigned char* in, const unsigned char* prev, unsigned char* out,
              std::size_t n) {
  unsigned left[Bpp] = {};
  std::size_t i = 0;
  switch (type) {
    case 0:
      std::memmove(out, in, n);
      return true;
    case 1:
      i = sub_wide<Bpp>(in, out, n, left);
      for (; i < n; i += Bpp)
#pragma GCC unroll 4
        for (int k = 0; k < Bpp; ++k) {
          left[k] = (left[k] + in[i + k]) & 0xffu;
          out[i + k] = static_cast<unsigned char>(left[k]);
        }
      return true;
    case 2:
      // Blocks read whole before they are written: safe in place.
      for (; i + 16 <= n; i += 16) {
        unsigned char a[16], b[16];
        std::memcpy(a, in + i, 16);
        std::memcpy(b, prev + i, 16);
        for (int k = 0; k < 16; ++k) a[k] = static_cast<unsigned char>(a[k] + b[k]);
        std::memcpy(out + i, a, 16);
      }
      for (; i < n; ++i) out[i] = static_cast<unsigned char>(in[i] + prev[i]);
      return true;
    case 3:
      for (; i < n; i += Bpp)
#pragma GCC unroll 4
        for (int k = 0; k < Bpp; ++k) {
          left[k] = (in[i + k] + ((left[k] + prev[i + k]) >> 1)) & 0xffu;
          out[i + k] = static_cast<unsigned char>(left[k]);
        }
      return true;
    case 4: {
      unsigned up_left[Bpp] = {};
      for (; i < n; i += Bpp)
#pragma GCC unroll 4
        for (int k = 0; k < Bpp; ++k) {
          const unsigned up = prev[i + k];
          left[k] = (in[i + k] + paeth(left[k], up, up_left[k])) & 0xffu;
          up_left[k] = up;
          out[i + k] = static_cast<unsigned char>(left[k]);
        }
      return true;
    }
    default:
      return false;
  }
}

// The file's kind from its IHDR chunk: (bit depth, colour type), or
// nothing for a file that is no PNG with methods 0, not interlaced, of a
// size this decoder takes.
std::optional<std::pair<int, int>> png_kind(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < 8 + 25 || std::memcmp(p, kSignature, 8) != 0) return std::nullopt;
  const unsigned char* ihdr = p + 8;
  if (be32(ihdr) != 13 || std::memcmp(ihdr + 4, "IHDR", 4) != 0) return std::nullopt;
  if (ihdr[18] != 0 || ihdr[19] != 0 || ihdr[20] != 0) return std::nullopt;
  return std::pair<int, int>{ihdr[16], ihdr[17]};
}

// The checked file: IHDR with the given bit depth and colour type (and
// methods 0, not interlaced), harmless ancillary chunks, one run of IDAT
// chunks (gathered in `data`), IEND last. False for anything else.
bool read_chunks(std::string_view bytes, int bit_depth, int colour_type, std::uint32_t& width,
                 std::uint32_t& height, std::string& data) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  if (size < 8 + 25 || std::memcmp(p, kSignature, 8) != 0) return false;
  const unsigned char* ihdr = p + 8;
  if (be32(ihdr) != 13 || std::memcmp(ihdr + 4, "IHDR", 4) != 0 || !crc_ok(ihdr, 13)) return false;
  width = be32(ihdr + 8);
  height = be32(ihdr + 12);
  if (width == 0 || height == 0 || width > (1u << 20) || height > (1u << 20) ||
      std::uint64_t{width} * height > kMaxPixels)
    return false;
  if (ihdr[16] != bit_depth || ihdr[17] != colour_type || ihdr[18] != 0 || ihdr[19] != 0 || ihdr[20] != 0)
    return false;

  data.reserve(size);
  bool idat_seen = false, idat_done = false;
  std::size_t pos = 8 + 25;
  for (;;) {
    if (size - pos < 12) return false;
    const unsigned char* chunk = p + pos;
    const std::uint32_t length = be32(chunk);
    if (length > kMaxChunk || size - pos - 12 < length) return false;
    const unsigned char* type = chunk + 4;
    if (std::memcmp(type, "IDAT", 4) == 0) {
      if (idat_done || !crc_ok(chunk, length)) return false;
      idat_seen = true;
      data.append(reinterpret_cast<const char*>(chunk + 8), length);
    } else {
      if (idat_seen) idat_done = true;
      if (std::memcmp(type, "IEND", 4) == 0)
        return length == 0 && crc_ok(chunk, 0) && pos + 12 == size && idat_seen;
      if (!harmless_ancillary(type)) return false;
    }
    pos += std::size_t{length} + 12;
  }
}

template <int Bpp>
std::optional<cv::Mat> decode(std::string_view bytes, int bit_depth, int colour_type, int cv_type) {
  std::uint32_t width = 0, height = 0;
  std::string data;
  if (!read_chunks(bytes, bit_depth, colour_type, width, height, data)) return std::nullopt;
  const std::size_t row = std::size_t{width} * Bpp;
  const std::size_t raw_size = (row + 1) * height;
  // zlib (in OpenCV's reader) holds the stream to the window its header
  // names, libdeflate to 32 KiB: a smaller window is taken only when the
  // whole image data fits in it (writers choose it so for small images).
  if (data.size() < 2) return std::nullopt;
  const auto cmf = static_cast<unsigned char>(data[0]);
  const unsigned window_bits = (cmf >> 4) + 8u;
  if ((cmf & 0x0f) != 8 || window_bits > 15) return std::nullopt;
  if (window_bits < 15 && raw_size > (std::size_t{1} << window_bits)) return std::nullopt;
  // The picture with enough rows more to hold the filter bytes.
  const auto extra = static_cast<int>((height + row - 1) / row);
  cv::Mat buffer(static_cast<int>(height) + extra, static_cast<int>(width), cv_type);
  unsigned char* base = buffer.data;
  // The quick inflater takes the usual streams; libdeflate decides on the
  // others.
  if (!quick_zlib_inflate(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), base, raw_size)) {
    Decompressor dec;
    if (!dec.d) return std::nullopt;
    std::size_t in_used = 0;
    if (libdeflate_zlib_decompress_ex(dec.d, data.data(), data.size(), base, raw_size, &in_used, nullptr) !=
            LIBDEFLATE_SUCCESS ||
        in_used != data.size())
      return std::nullopt;
  }

  const std::vector<unsigned char> zeros(row, 0);
  const unsigned char* prev = zeros.data();
  for (std::size_t y = 0; y < height; ++y) {
    const unsigned char* in = base + y * (row + 1);
    unsigned char* out = base + y * row;
    if (!unfilter<Bpp>(in[0], in + 1, prev, out, row)) return std::nullopt;
    prev = out;
  }
  cv::Mat picture = buffer.rowRange(0, static_cast<int>(height));
  if (bit_depth == 16 && std::endian::native == std::endian::little) {
    // Stored most significant byte first.
    auto* v = reinterpret_cast<std::uint16_t*>(base);
    const std::size_t count = row * height / 2;
    for (std::size_t i = 0; i < count; ++i) v[i] = static_cast<std::uint16_t>((v[i] >> 8) | (v[i] << 8));
  }
  return picture;
}

}  // namespace

std::optional<cv::Mat> quick_png(std::string_view bytes, int flags, bool rgb) {
  const std::optional<std::pair<int, int>> kind = png_kind(bytes);
  if (!kind) return std::nullopt;
  const auto [bit_depth, colour_type] = *kind;
  if (bit_depth == 8 && colour_type == 2) {
    if (flags != cv::IMREAD_COLOR && flags != cv::IMREAD_UNCHANGED) return std::nullopt;
    std::optional<cv::Mat> out = decode<3>(bytes, 8, 2, CV_8UC3);
    // The file holds red-green-blue.
    if (out && !rgb) cv::cvtColor(*out, *out, cv::COLOR_RGB2BGR);
    return out;
  }
  if (bit_depth == 8 && colour_type == 0) {
    const bool colour = flags == cv::IMREAD_COLOR;
    if (!colour && flags != cv::IMREAD_GRAYSCALE && flags != cv::IMREAD_ANYDEPTH &&
        flags != cv::IMREAD_UNCHANGED)
      return std::nullopt;
    std::optional<cv::Mat> out = decode<1>(bytes, 8, 0, CV_8UC1);
    if (out && colour) cv::cvtColor(*out, *out, cv::COLOR_GRAY2BGR);
    return out;
  }
  if (bit_depth == 16 && colour_type == 0) {
    if (flags != cv::IMREAD_ANYDEPTH && flags != cv::IMREAD_UNCHANGED) return std::nullopt;
    return decode<2>(bytes, 16, 0, CV_16UC1);
  }
  return std::nullopt;
}

namespace {

void append_be32(std::string& out, std::uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  out.append(b, 4);
}

// Appends the CRC of the chunk that starts at out[at] (its length).
void close_chunk(std::string& out, std::size_t at) {
  const std::size_t length = out.size() - at - 8;
  const std::uint32_t crc = libdeflate_crc32(0, out.data() + at + 4, length + 4);
  append_be32(out, crc);
}

// Bits per byte from which the literal coder serves: its files are then at
// most a few per cent longer than deflate's (often shorter), and written
// two to three times faster. Below it, runs of equal bytes are common.
constexpr double kLiteralBitsPerByte = 2.0;

struct Compressor {
  libdeflate_compressor* c = libdeflate_alloc_compressor(1);
  Compressor() = default;
  ~Compressor() {
    if (c) libdeflate_free_compressor(c);
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
};

}  // namespace

std::optional<std::string> quick_png_encode(const cv::Mat& im, bool rgb) {
  const int type = im.type();
  if (im.dims != 2 || im.empty() || (type != CV_8UC1 && type != CV_8UC3 && type != CV_16UC1))
    return std::nullopt;
  const int bpp = static_cast<int>(im.elemSize());
  const auto width = static_cast<std::size_t>(im.cols), height = static_cast<std::size_t>(im.rows);
  const std::size_t row = width * static_cast<std::size_t>(bpp);
  if (row + 1 > (std::size_t{1} << 31) / height) return std::nullopt;

  // The filtered rows: a filter byte, then each byte less the byte one
  // pixel to its left ("sub"), from the file's own byte order.
  // (Every byte of `raw` is written below: it is not cleared first.)
  const std::size_t raw_size = (row + 1) * height;
  const std::unique_ptr<unsigned char[]> raw(new unsigned char[raw_size]);
  std::vector<unsigned char> line(row);
  for (std::size_t y = 0; y < height; ++y) {
    const unsigned char* src = im.ptr<unsigned char>(static_cast<int>(y));
    unsigned char* l = line.data();
    if (type == CV_8UC3 && !rgb) {
      for (std::size_t x = 0; x < row; x += 3) {
        l[x] = src[x + 2];
        l[x + 1] = src[x + 1];
        l[x + 2] = src[x];
      }
    } else if (type == CV_16UC1) {
      for (std::size_t x = 0; x < row; x += 2) {
        std::uint16_t v;
        std::memcpy(&v, src + x, 2);
        l[x] = static_cast<unsigned char>(v >> 8);
        l[x + 1] = static_cast<unsigned char>(v & 0xff);
      }
    } else {
      std::memcpy(l, src, row);
    }
    unsigned char* out = raw.get() + y * (row + 1);
    out[0] = 1;
    std::memcpy(out + 1, l, static_cast<std::size_t>(bpp));
    for (std::size_t i = static_cast<std::size_t>(bpp); i < row; ++i)
      out[1 + i] = static_cast<unsigned char>(l[i] - l[i - static_cast<std::size_t>(bpp)]);
  }

  // Noisy pictures (camera frames) go to the literal coder; pictures with
  // long repeats to deflate, which packs those far tighter.
  const auto* filtered = reinterpret_cast<const std::uint8_t*>(raw.get());
  const bool literal = order0_bits_per_byte(filtered, raw_size) >= kLiteralBitsPerByte;
  // (libdeflate's compressor is made only when it is used.)
  std::optional<Compressor> comp;
  if (!literal && !comp.emplace().c) return std::nullopt;
  const std::size_t bound =
      literal ? literal_zlib_bound(raw_size) : libdeflate_zlib_compress_bound(comp->c, raw_size);
  std::string out;
  out.reserve(8 + 25 + 12 + bound + 12);
  out.append(reinterpret_cast<const char*>(kSignature), 8);
  std::size_t at = out.size();
  append_be32(out, 13);
  out.append("IHDR");
  append_be32(out, static_cast<std::uint32_t>(width));
  append_be32(out, static_cast<std::uint32_t>(height));
  const char ihdr_tail[5] = {static_cast<char>(type == CV_16UC1 ? 16 : 8),
                             static_cast<char>(type == CV_8UC3 ? 2 : 0), 0, 0, 0};
  out.append(ihdr_tail, 5);
  close_chunk(out, at);
  at = out.size();
  append_be32(out, 0);  // the length, set below
  out.append("IDAT");
  const std::size_t data_at = out.size();
  out.resize(data_at + bound);
  const std::size_t n =
      literal
          ? literal_zlib_compress(filtered, raw_size, reinterpret_cast<std::uint8_t*>(out.data() + data_at))
          : libdeflate_zlib_compress(comp->c, filtered, raw_size, out.data() + data_at, bound);
  if (n == 0 || n > 0x7fffffffu) return std::nullopt;
  out.resize(data_at + n);
  for (int k = 0; k < 4; ++k) out[at + static_cast<std::size_t>(k)] = static_cast<char>(n >> (24 - 8 * k));
  close_chunk(out, at);
  at = out.size();
  append_be32(out, 0);
  out.append("IEND");
  close_chunk(out, at);
  return out;
}

}  // namespace mylo::tramble::internal
