// Comma-separated text (RFC 4180 as spreadsheets write it).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mylo/utils/tramble/values/export.hpp"

namespace mylo {

// The records of `text`, each a list of field texts, in order. Fields are
// separated by commas and may be quoted with double quotes ("" inside quotes
// is one quote; commas and line ends inside quotes belong to the field). A
// record ends at \n, \r\n or \r outside quotes; an empty line is an empty
// record. A quote inside an unquoted field, and text after the closing quote
// of a field, are kept as they are; text that ends inside quotes ends the
// field. No field is converted and no header is treated specially. Never
// fails; linear in the length of the text.
MYLO_API std::vector<std::vector<std::string>> parse_csv(std::string_view text);

}  // namespace mylo
