// UTF-8 validation shared by the text readers.
#pragma once

#include <string_view>

namespace mylo {

// True when s is well-formed UTF-8: shortest forms only, no surrogates,
// nothing above U+10FFFF.
bool valid_utf8(std::string_view s);

}  // namespace mylo
