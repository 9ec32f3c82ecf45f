// Literal text: the textual form of nested values (configuration values and
// the TCP message payload). Reading is a parser of literals only: nothing in
// the text is executed or looked up. Reading and writing are linear in the
// length of the text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/value.hpp"

namespace mylo {

// Deepest nesting of brackets the reader accepts; deeper text is not literal text.
inline constexpr int kLiteralMaxDepth = 200;

// The one value the whole text denotes, or nullopt when the text is not
// literal text (including invalid UTF-8, a NUL character, or nesting deeper
// than kLiteralMaxDepth).
MYLO_API std::optional<Value> parse_literal(std::string_view text);

// The literal text of a value. Throws TypeError for image arrays, objects and
// callables, which have no literal text.
MYLO_API std::string to_literal(const Value& v);
// Appends the literal text of `v` to `out` (no intermediate copies).
MYLO_API void append_literal(std::string& out, const Value& v);

// The plain text of a value: the string itself for a string, the literal
// text for every other kind.
MYLO_API std::string plain_text(const Value& v);

// The configuration value rule: a text or byte string holding literal text
// becomes the value it denotes (sequences element by element) and the text
// "None" becomes none; anything else stays as it is.
MYLO_API Value value_from_express(const Value& express);

}  // namespace mylo
