/*
 * Reads, decodes and encodes image files while keeping decoded images under a process-wide pixel
 * limit. Decoding first sniffs the leading bytes in announced_image_size. That function dispatches
 * to one small header parser per format, each reading through the bounds-checked Bytes view, and
 * the announced width × height is checked against the limit before any pixels are made. The bytes
 * then go to the quick PNG path or to the codecs module's imdecode, and the decoded size is
 * checked again for formats with no parser here. Encoding goes the other way: red-first arrays are
 * converted into a separate blue-first copy before the codecs module encodes them.
 */
#include "mylo/utils/tramble/values/image_file.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/internal/codecs_module.hpp"
#include "mylo/utils/tramble/values/internal/quick_png.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo {

namespace {

// Relaxed loads and stores are used because the value is read on its own and guards no other data;
// 0 means no limit of ours.
std::atomic<std::uint64_t> pixel_limit{kDefaultImagePixelLimit};

// ---- announced sizes ------------------------------------------------------------------------

struct Bytes {
  // Start and length of the bytes being sniffed; the view owns nothing, so the string given to
  // announced_image_size must outlive it.
  const unsigned char* p;
  std::size_t n;
  // True when [at, at+len) lies inside the bytes. Comparing len with n - at only after at <= n
  // avoids the overflow at + len could make; for example, n=10, at=8, len=4 gives 4 <= 2, which is
  // false.
  bool has(std::size_t at, std::size_t len) const { return at <= n && len <= n - at; }
  // These readers are unchecked, so callers must call has() first. be32 joins two be16 halves, so
  // bytes 12 34 56 78 read as 0x12345678, while le32 reads the same bytes as 0x78563412.
  std::uint32_t be16(std::size_t at) const { return (std::uint32_t{p[at]} << 8) | p[at + 1]; }
  std::uint32_t le16(std::size_t at) const { return (std::uint32_t{p[at + 1]} << 8) | p[at]; }
  std::uint32_t be32(std::size_t at) const { return (be16(at) << 16) | be16(at + 2); }
  std::uint32_t le32(std::size_t at) const { return (le16(at + 2) << 16) | le16(at); }
  // True when the bytes begin with the C string s; input shorter than s is false rather than read
  // past its end.
  bool starts(const char* s) const {
    const std::size_t len = std::strlen(s);
    return n >= len && std::memcmp(p, s, len) == 0;
  }
};

// Width and height sit big-endian at offsets 16 and 20, right after the first chunk's type at 12.
// Fewer than 24 bytes, or a first chunk other than IHDR, gives nothing.
std::optional<ImageSize> png_size(const Bytes& b) {
  if (!b.has(16, 8) || std::memcmp(b.p + 12, "IHDR", 4) != 0) return std::nullopt;
  return ImageSize{b.be32(16), b.be32(20)};
}

// The first start-of-frame segment's size; markers before it are skipped by
// their lengths.
std::optional<ImageSize> jpeg_size(const Bytes& b) {
  // Scanning starts after the two-byte start marker. Each step needs the marker pair plus a
  // two-byte length in view, so a cut header ends the loop with nothing.
  std::size_t at = 2;
  while (b.has(at, 4)) {
    if (b.p[at] != 0xff) return std::nullopt;
    const unsigned marker = b.p[at + 1];
    if (marker == 0xff) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {  // no length
      at += 2;
      continue;
    }
    const std::size_t len = b.be16(at + 2);
    // The length counts its own two bytes but not the marker, hence the jump of 2 + len below; a
    // length under 2 could not cover itself and is refused.
    if (len < 2) return std::nullopt;
    // Markers 0xc0 to 0xcf count as frame headers, except the three excluded codes, which are
    // skipped like any other segment.
    const bool sof = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
    if (sof) {
      if (!b.has(at + 4, 5)) return std::nullopt;
      // After the length comes one byte, then the height at at+5 and the width at at+7, both
      // big-endian, hence the swapped order into ImageSize.
      return ImageSize{b.be16(at + 7), b.be16(at + 5)};
    }
    at += 2 + len;
  }
  return std::nullopt;
}

// The DIB header's own size at offset 14 decides the layout. Size 12 stores 16-bit width and
// height; every other size is read as 32-bit signed values whose sign is dropped.
std::optional<ImageSize> bmp_size(const Bytes& b) {
  if (!b.has(14, 12)) return std::nullopt;
  const std::uint32_t header = b.le32(14);
  if (header == 12) return ImageSize{b.le16(18), b.le16(20)};
  const auto w = static_cast<std::int32_t>(b.le32(18));
  const auto h = static_cast<std::int32_t>(b.le32(22));
  auto magnitude = [](std::int32_t v) {
    // The negation is widened to 64 bits so that INT32_MIN gives 2147483648 instead of
    // overflowing; a height of -5 gives 5.
    return v < 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(v)) : static_cast<std::uint32_t>(v);
  };
  return ImageSize{magnitude(w), magnitude(h)};
}

// The first directory's ImageWidth (256) and ImageLength (257).
std::optional<ImageSize> tiff_size(const Bytes& b) {
  // Byte order comes from the first byte: 'I' is little-endian, anything else big-endian. This
  // runs only after the caller matched a signature, so p[0] is in range.
  const bool le = b.p[0] == 'I';
  auto u16 = [&](std::size_t at) { return le ? b.le16(at) : b.be16(at); };
  auto u32 = [&](std::size_t at) { return le ? b.le32(at) : b.be32(at); };
  if (!b.has(4, 4)) return std::nullopt;
  // The first directory's offset may point anywhere in the bytes; has() refuses one past the end.
  const std::size_t dir = u32(4);
  if (!b.has(dir, 2)) return std::nullopt;
  const std::size_t count = u16(dir);
  std::optional<std::uint32_t> w, h;
  // Each entry is 12 bytes: tag, type, count, value. A directory cut short stops the loop with
  // whatever was found.
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t e = dir + 2 + 12 * i;
    if (!b.has(e, 12)) break;
    const std::uint32_t tag = u16(e), type = u16(e + 2);
    if (tag != 256 && tag != 257) continue;
    // Type 3 holds a 16-bit value and type 4 a 32-bit one, both at the start of the value field at
    // e+8; any other type records 0.
    const std::uint32_t v = type == 3 ? u16(e + 8) : type == 4 ? u32(e + 8) : 0;
    (tag == 256 ? w : h) = v;
  }
  // Both tags are required; when a tag repeats, the last entry wins.
  if (!w || !h) return std::nullopt;
  return ImageSize{*w, *h};
}

// The first chunk after the 12-byte RIFF/WEBP header decides the layout. Eighteen bytes from
// offset 12 cover the furthest field read, the extended-form height ending at 30.
std::optional<ImageSize> webp_size(const Bytes& b) {
  if (!b.has(12, 18)) return std::nullopt;
  const unsigned char* chunk = b.p + 12;
  if (std::memcmp(chunk, "VP8 ", 4) == 0) {
    // Lossy form: the three fixed bytes must match before the 14-bit width and height are read at
    // 26 and 28, with the top two bits of each masked off.
    if (b.p[23] != 0x9d || b.p[24] != 0x01 || b.p[25] != 0x2a) return std::nullopt;
    return ImageSize{b.le16(26) & 0x3fff, b.le16(28) & 0x3fff};
  }
  if (std::memcmp(chunk, "VP8L", 4) == 0) {
    if (b.p[20] != 0x2f) return std::nullopt;
    // Lossless form: after the one-byte tag at 20, width-1 and height-1 are packed as two 14-bit
    // fields. For example, bits 163844 (10 << 14 | 4) give 5 x 11.
    const std::uint32_t bits = b.le32(21);
    return ImageSize{(bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1};
  }
  if (std::memcmp(chunk, "VP8X", 4) == 0) {
    // Extended form: the canvas width-1 and height-1 are 24-bit little-endian values at 24 and 27.
    auto u24 = [&](std::size_t at) { return b.le16(at) | (std::uint32_t{b.p[at + 2]} << 16); };
    return ImageSize{u24(24) + 1, u24(27) + 1};
  }
  return std::nullopt;
}

// "P1".."P6", "PF", "Pf": two whole numbers after the magic, separated by
// white space and comments.
std::optional<ImageSize> pnm_size(const Bytes& b) {
  // Parsing starts after the two magic bytes. Each of the two numbers may be preceded by any run
  // of white space and # comments, a comment running to the end of its line.
  std::size_t at = 2;
  std::uint64_t v[2] = {0, 0};
  for (auto& value : v) {
    for (;;) {
      while (at < b.n && std::isspace(b.p[at])) ++at;
      if (at < b.n && b.p[at] == '#') {
        while (at < b.n && b.p[at] != '\n' && b.p[at] != '\r') ++at;
        continue;
      }
      break;
    }
    std::size_t digits = 0;
    while (at < b.n && std::isdigit(b.p[at])) {
      value = value * 10 + (b.p[at++] - '0');
      // More than ten digits cannot fit 32 bits, so the number stops there. Ten digits still fit
      // the 64-bit accumulator, and the check below refuses anything above 4294967295.
      if (++digits > 10) return std::nullopt;
    }
    // No digits at all, as in "P6 x", or a value above 32 bits gives nothing.
    if (digits == 0 || value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return ImageSize{static_cast<std::uint32_t>(v[0]), static_cast<std::uint32_t>(v[1])};
}

// ---- decoding ---------------------------------------------------------------------------------

void check_pixel_limit(const ImageSize& size, std::string_view name) {
  // The limit is read on every call, so a change through set_image_pixel_limit applies to the next
  // decode. The product is formed in 64 bits: 60000 x 60000 = 3600000000, which is beyond 32 bits.
  const std::uint64_t limit = image_pixel_limit();
  const std::uint64_t pixels = std::uint64_t{size.width} * size.height;
  // A count equal to the limit passes, so with a limit of 64 an 8 x 8 image is read.
  if (limit != 0 && pixels > limit)
    throw ValueError(fmt::format("the image {} is {} x {} pixels ({} pixels), above the limit of {} pixels",
                                 name, size.width, size.height, pixels, limit));
}

}  // namespace

std::uint64_t image_pixel_limit() { return pixel_limit.load(std::memory_order_relaxed); }

void set_image_pixel_limit(std::uint64_t pixels) { pixel_limit.store(pixels, std::memory_order_relaxed); }

// Each parser runs only when its signature matched, so a broken header of a known format yields
// nothing rather than falling through to the next format.
std::optional<ImageSize> announced_image_size(std::string_view bytes) {
  const Bytes b{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
  if (b.starts("\x89PNG\r\n\x1a\n")) return png_size(b);
  if (b.starts("\xff\xd8\xff")) return jpeg_size(b);
  if (b.starts("BM")) return bmp_size(b);
  if (b.starts("II*") || b.starts("MM\0*")) {
    // A little-endian header also needs its fourth byte to be zero.
    if (b.n < 4 || (b.p[0] == 'I' && b.p[3] != 0)) return std::nullopt;
    return tiff_size(b);
  }
  if (b.starts("RIFF") && b.has(8, 4) && std::memcmp(b.p + 8, "WEBP", 4) == 0) return webp_size(b);
  if (b.n >= 2 && b.p[0] == 'P' && ((b.p[1] >= '1' && b.p[1] <= '6') || b.p[1] == 'F' || b.p[1] == 'f'))
    return pnm_size(b);
  // The size follows the four-byte signature as two big-endian 32-bit words at 4 and 8; image_kind
  // names this signature "rast".
  if (b.starts("\x59\xa6\x6a\x95") && b.has(4, 8)) return ImageSize{b.be32(4), b.be32(8)};
  return std::nullopt;
}

cv::Mat decode_image_on_demand(std::string_view bytes, int flags, ChannelOrder order, std::string_view name) {
  // There is nothing to decode when the bytes are empty or more than fit the int column count of
  // the one-row Mat built below.
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return {};
  // Headers parsed here are checked before decoding; unrecognised ones are checked after.
  if (const std::optional<ImageSize> size = announced_image_size(bytes)) check_pixel_limit(*size, name);
  const bool rgb = order == ChannelOrder::rgb;
  // The quick PNG path is tried first and given the rgb flag, so its array is returned without the
  // conversion below.
  if (std::optional<cv::Mat> quick = tramble::internal::quick_png(bytes, flags, rgb))
    return std::move(*quick);
  cv::Mat out;
  try {
    // The one-row 8-bit Mat wraps the caller's bytes in place. Any OpenCV exception during
    // decoding becomes an empty array, as imread would give.
    out = tramble::codecs::codecs_module().imdecode(
        cv::Mat(1, static_cast<int>(bytes.size()), CV_8U, const_cast<char*>(bytes.data())), flags);
  } catch (const cv::Exception&) {
    return {};
  }
  // A decoder that fails part-way leaves an array without pixels that still
  // carries the element type (three channels): nothing to convert.
  if (out.empty()) return {};
  // Formats whose size was not read above.
  check_pixel_limit({static_cast<std::uint32_t>(out.cols), static_cast<std::uint32_t>(out.rows)}, name);
  // Decoded arrays are blue-first. For rgb callers, three- and four-channel results are swapped in
  // place, while grey arrays pass unchanged.
  if (rgb && out.channels() == 3) cv::cvtColor(out, out, cv::COLOR_BGR2RGB);
  if (rgb && out.channels() == 4) cv::cvtColor(out, out, cv::COLOR_BGRA2RGBA);
  return out;
}

// The path check runs before reading, so a NUL in the path throws instead of yielding an empty
// array.
cv::Mat read_image_file_on_demand(const std::string& path, int flags, ChannelOrder order) {
  check_path_text(path);
  const std::optional<std::string> bytes = read_file_bytes_if_readable(path);
  if (!bytes) return {};
  // The name "file '<path>'" is what pixel-limit errors quote.
  return decode_image_on_demand(*bytes, flags, order, fmt::format("file '{}'", path));
}

std::string encode_image_on_demand(const cv::Mat& image, const std::string& path, ChannelOrder order) {
  // The usual camera pictures as PNG: tramble's own encoder.
  std::string ext = path_splitext(path).second;
  // Only the copy used for the .png test is lowered, so "shot.PNG" takes the quick path, while
  // imencode below still gets the extension as written.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Swapping applies only to three or four channels; a grey array given as red-first passes
  // through as is.
  const bool rgb = order == ChannelOrder::rgb && (image.channels() == 3 || image.channels() == 4);
  // When the quick encoder yields nothing, the OpenCV path below is taken.
  if (ext == ".png")
    if (std::optional<std::string> quick = tramble::internal::quick_png_encode(image, rgb))
      return std::move(*quick);
  std::vector<uchar> encoded;
  bool ok = false;
  try {
    // (Converted into memory of its own: the caller's array stays as it is.)
    cv::Mat bgr;
    if (rgb)
      cv::cvtColor(image, bgr, image.channels() == 3 ? cv::COLOR_RGB2BGR : cv::COLOR_RGBA2BGRA);
    else
      bgr = image;
    // A false return and an OpenCV exception both become OSError naming the path; nothing is
    // written here, so the caller's file is untouched.
    ok = tramble::codecs::codecs_module().imencode(path_splitext(path).second, bgr, encoded);
  } catch (const cv::Exception& e) {
    throw OSError(fmt::format("cannot write the image file '{}': {}", path, e.err));
  }
  if (!ok) throw OSError(fmt::format("cannot write the image file '{}'", path));
  return std::string(reinterpret_cast<const char*>(encoded.data()), encoded.size());
}

void write_image_file_on_demand(const std::string& path, const cv::Mat& image, ChannelOrder order) {
  // The path is checked before encoding, so a NUL gives ValueError even for an array no format
  // could take.
  check_path_text(path);
  // Encoded in memory first: an array the format cannot take fails before
  // the file is touched, and the file is then written whole.
  write_file_bytes(path, encode_image_on_demand(image, path, order));
}

}  // namespace mylo
