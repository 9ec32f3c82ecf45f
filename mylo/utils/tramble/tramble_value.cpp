// The configuration value rule.
#include "mylo/utils/tramble/literal.hpp"
#include "mylo/utils/tramble/tramble.hpp"

namespace mylo::tramble {

namespace {

bool valid_utf8(std::string_view s);

// Strings, and byte strings that are well-formed UTF-8, go through parse_literal once; when it
// yields a value that value is the result, otherwise (and for every other kind) the input comes
// back unchanged.
Value read_once(const Value& express) {
  if (express.is_str()) {
    if (auto v = parse_literal(express.as_str())) return *v;
  } else if (express.is_bytes()) {
    const std::string& b = express.as_bytes();
    // Bytes that are not well-formed UTF-8 are never parsed and stay bytes.
    if (valid_utf8(b))
      if (auto v = parse_literal(b)) return *v;
  }
  return express;
}

// Decodes one sequence per lead byte and rejects stray continuation bytes, cut-off sequences,
// overlong forms, surrogates and code points above 0x10FFFF; e.g. C0 80 decodes to 0 with len 2,
// which is below 0x80 and so fails.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0, n = s.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
    else return false;
    if (i + static_cast<std::size_t>(len) > n) return false;
    for (int k = 1; k < len; ++k) {
      auto d = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += static_cast<std::size_t>(len);
  }
  return true;
}

// Reads first, then rebuilds lists and tuples from their rule-applied items, keeping the same
// kind; only a result that is still the string "None" becomes the default Value, and this holds at
// every depth.
Value apply_rule(const Value& express) {
  Value v = read_once(express);
  if (v.is_sequence()) {
    std::vector<Value> out;
    out.reserve(v.items().size());
    for (const auto& e : v.items()) out.push_back(apply_rule(e));
    v = v.is_list() ? Value::list(std::move(out)) : Value::tuple(std::move(out));
  }
  if (v.is_str() && v.as_str() == "None") return Value();
  return v;
}

}  // namespace

Value Tramble::get_value_from_express(const Value& express) const { return apply_rule(express); }

}  // namespace mylo::tramble
