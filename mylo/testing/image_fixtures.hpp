// Image files that readers must refuse cleanly: a small PNG announcing a huge
// picture (a decompression bomb), a PNG cut short, a FIFO named like an image.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <opencv2/core.hpp>
#include <string>

namespace mylo::testing {

inline std::uint32_t crc32_of(const std::string& bytes) {
  std::uint32_t c = 0xffffffffu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return ~c;
}

inline std::string be32_bytes(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

inline std::string png_chunk(const std::string& type, const std::string& data) {
  return be32_bytes(static_cast<std::uint32_t>(data.size())) + type + data +
         be32_bytes(crc32_of(type + data));
}

// A well-formed PNG header announcing an 8-bit RGB picture of width x height,
// followed by a short image data chunk (a zlib stream of a few zero rows)
// and IEND: a few hundred bytes that would decode to width * height * 3.
inline std::string png_announcing(std::uint32_t width, std::uint32_t height) {
  const std::string ihdr = be32_bytes(width) + be32_bytes(height) + std::string("\x08\x02\x00\x00\x00", 5);
  // zlib: stored block of 200 zero bytes (filter bytes and pixels).
  std::string z = "\x78\x01";
  z += std::string("\x01\xc8\x00\x37\xff", 5) + std::string(200, '\0');
  z += be32_bytes(200u << 16 | 1u);  // Adler-32 of 200 zero bytes
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", z) +
         png_chunk("IEND", "");
}

}  // namespace mylo::testing
