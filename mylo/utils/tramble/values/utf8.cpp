/*
 * Validates and decodes UTF-8. decode_utf8 reads one character and rejects overlong forms,
 * surrogates, values above U+10FFFF and sequences cut short. valid_utf8 skips runs of plain ASCII
 * a word at a time and hands everything else to decode_utf8 one character at a time.
 */
#include "mylo/utils/tramble/values/utf8.hpp"

#include <cstring>

namespace mylo {

// The lead byte picks the length and its payload bits. For "\xC3\xA9", 0xC3 gives len 2 and cp
// 0x03, then 0xA9 adds 0x29, so cp = (0x03 << 6) | 0x29 = 0xE9. A stray continuation byte, or a
// byte of 0xF8 or above, matches no lead pattern and returns 0.
std::size_t decode_utf8(std::string_view s, std::size_t i, std::uint32_t& cp) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t len;
  if ((c & 0xE0) == 0xC0)
    len = 2, cp = c & 0x1Fu;
  else if ((c & 0xF0) == 0xE0)
    len = 3, cp = c & 0x0Fu;
  else if ((c & 0xF8) == 0xF0)
    len = 4, cp = c & 0x07u;
  else
    return 0;
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    auto d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3Fu);
  }
  // Rejects a form longer than needed: "\xC0\x80" decodes to 0, which is below 0x80 for len 2.
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return len;
}

bool valid_utf8(std::string_view s, bool allow_nul) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  // A word passes when no byte is >= 0x80 (and, without NUL, none is 0).
  const std::uint64_t nul_ones = allow_nul ? 0 : kOnes;
  // Subtracting 0x01 from each byte turns a 0x00 byte into 0xFF, which sets its high bit. ORing
  // with w also catches any byte at or above 0x80. A failed word only means the slow path runs, so
  // the result is still exact.
  auto plain = [&](std::uint64_t w) { return (((w - nul_ones) | w) & kHigh) == 0; };
  std::size_t i = 0;
  while (i < n) {
    if (n - i >= 32) {
      std::uint64_t w[4];
      std::memcpy(w, p + i, 32);
      if (plain(w[0]) && plain(w[1]) && plain(w[2]) && plain(w[3])) {
        i += 32;
        continue;
      }
    }
    if (n - i >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (plain(w)) {
        i += 8;
        continue;
      }
    }
    // Also reached when a word fails only because it holds a NUL.
    if (p[i] == 0 && !allow_nul) return false;
    std::uint32_t cp;
    const std::size_t len = decode_utf8(s, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

}  // namespace mylo
