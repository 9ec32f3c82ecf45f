/*
 * Literal conversion yields nothing here; plain_text returns a string's own text, otherwise
 * to_literal's result.
 */
#include "mylo/utils/tramble/literal.hpp"

namespace mylo {

std::optional<Value> parse_literal(std::string_view) { return std::nullopt; }
std::string to_literal(const Value&) { return {}; }
void append_literal(std::string&, const Value&) {}
std::string plain_text(const Value& v) { return v.is_str() ? v.as_str() : to_literal(v); }

}  // namespace mylo
