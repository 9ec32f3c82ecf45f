// UTF-8 validation and decoding shared by the text readers and writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mylo/utils/tramble/values/export.hpp"

namespace mylo {

// True when s is well-formed UTF-8: shortest forms only, no surrogates,
// nothing above U+10FFFF.
MYLO_API bool valid_utf8(std::string_view s);

// Decodes the character starting at s[i] (i < s.size()) into cp and returns
// its length in bytes, or 0 when no well-formed character starts there.
MYLO_API std::size_t decode_utf8(std::string_view s, std::size_t i, std::uint32_t& cp);

}  // namespace mylo
