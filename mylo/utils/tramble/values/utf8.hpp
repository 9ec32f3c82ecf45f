// UTF-8 validation, decoding and encoding: the one implementation every text
// reader and writer of the library uses (JSON, literal text, INI, VOC, Tk,
// text files).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mylo/utils/tramble/values/export.hpp"

namespace mylo {

// True when s is well-formed UTF-8: shortest forms only, no surrogates,
// nothing above U+10FFFF; with `allow_nul` false, no NUL character either.
// Runs of ASCII are checked several bytes at a time.
MYLO_API bool valid_utf8(std::string_view s, bool allow_nul = true);

// Decodes the character starting at s[i] (i < s.size()) into cp and returns
// its length in bytes, or 0 when no well-formed character starts there.
MYLO_API std::size_t decode_utf8(std::string_view s, std::size_t i, std::uint32_t& cp);

// Writes the UTF-8 form of code point cp (at most U+10FFFF; the caller
// keeps surrogates out) at out, which has room for 4 bytes, and returns the
// end of what it wrote.
inline char* encode_utf8(char* out, std::uint32_t cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Appends the UTF-8 form of cp to out.
inline void append_utf8(std::string& out, std::uint32_t cp) {
  char buf[4];
  out.append(buf, static_cast<std::size_t>(encode_utf8(buf, cp) - buf));
}

}  // namespace mylo
