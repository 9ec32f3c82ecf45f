// tramble's quick PNG decoder against OpenCV: whenever it gives a picture,
// OpenCV's reader gives the same pixels for the same bytes and flags. Each
// input is tried as it is and with every chunk's CRC made right (random
// bytes rarely carry right CRCs, and the decoder checks them first). The
// input bytes also go through the encoder's literal coder, which must
// inflate back to exactly them, and through the quick inflater as a zlib
// stream, which must agree with libdeflate.
#include <libdeflate.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mylo/utils/tramble/values/internal/literal_deflate.hpp"
#include "mylo/utils/tramble/values/internal/quick_inflate.hpp"
#include "mylo/utils/tramble/values/internal/quick_png.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

std::uint32_t be32(const std::string& s, std::size_t at) {
  auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i])); };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

std::string with_right_crcs(std::string s) {
  std::size_t pos = 8;
  while (pos + 12 <= s.size()) {
    const std::uint32_t length = be32(s, pos);
    if (s.size() - pos - 12 < length) break;
    const std::uint32_t crc = libdeflate_crc32(0, s.data() + pos + 4, std::size_t{length} + 4);
    for (int k = 0; k < 4; ++k) s[pos + 8 + length + k] = static_cast<char>(crc >> (24 - 8 * k));
    pos += std::size_t{length} + 12;
  }
  return s;
}

void check(const std::string& bytes) {
  for (const int flags :
       {cv::IMREAD_UNCHANGED, cv::IMREAD_GRAYSCALE, cv::IMREAD_COLOR, cv::IMREAD_ANYDEPTH}) {
    const bool rgb = flags == cv::IMREAD_COLOR;
    const std::optional<cv::Mat> got = mylo::tramble::internal::quick_png(bytes, flags, rgb);
    if (!got) continue;
    cv::Mat want;
    try {
      want = cv::imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8U, const_cast<char*>(bytes.data())),
                          flags);
    } catch (const cv::Exception&) {
      fail("the quick decoder read a file OpenCV refuses");
    }
    if (want.empty()) fail("the quick decoder read a file OpenCV cannot read");
    if (rgb && want.channels() == 3) cv::cvtColor(want, want, cv::COLOR_BGR2RGB);
    if (want.type() != got->type() || want.size() != got->size() || cv::norm(want, *got, cv::NORM_INF) != 0)
      fail("the quick decoder's pixels differ from OpenCV's");
  }
}

void check_literal_coder(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> out(mylo::tramble::internal::literal_zlib_bound(size));
  const std::size_t n = mylo::tramble::internal::literal_zlib_compress(data, size, out.data());
  if (n > out.size()) fail("the literal coder wrote past its room");
  static libdeflate_decompressor* const d = libdeflate_alloc_decompressor();
  std::vector<std::uint8_t> back(size + 1);
  std::size_t got = 0;
  if (libdeflate_zlib_decompress(d, out.data(), n, back.data(), back.size(), &got) != LIBDEFLATE_SUCCESS ||
      got != size || (size && std::memcmp(back.data(), data, size) != 0))
    fail("the literal coder's stream does not inflate back to its input");
}

// The quick inflater on the input as a zlib stream: whenever it gives
// bytes, libdeflate gives the same from the same stream, all of it used.
void check_inflater(const std::uint8_t* data, std::size_t size) {
  static libdeflate_decompressor* const d = libdeflate_alloc_decompressor();
  std::vector<std::uint8_t> want(4 * size + 64);
  std::size_t in_used = 0, got = 0;
  const bool whole = libdeflate_zlib_decompress_ex(d, data, size, want.data(), want.size(), &in_used, &got) ==
                         LIBDEFLATE_SUCCESS &&
                     in_used == size;
  // The size libdeflate gives, and one that is surely wrong.
  for (const std::size_t n : {whole ? got : std::size_t{0}, std::size_t{size % 97}}) {
    std::vector<std::uint8_t> out(n);
    if (!mylo::tramble::internal::quick_zlib_inflate(data, size, out.data(), n)) continue;
    if (!whole || n != got || std::memcmp(out.data(), want.data(), n) != 0)
      fail("the quick inflater gave bytes libdeflate does not give");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    return true;
  }();
  (void)quiet;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  check(bytes);
  check(with_right_crcs(bytes));
  check_literal_coder(data, size);
  check_inflater(data, size);
  return 0;
}
