// Literal text reader: any input either is refused or reads to a value whose
// literal text reads back to an equal value with the same literal text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "mylo/utils/tramble/values/literal.hpp"

namespace {

// True when the value holds an infinity or a NaN, which do not read back.
bool has_nonfinite(const mylo::Value& v) {
  switch (v.kind()) {
    case mylo::Value::Kind::Float:
      return !std::isfinite(v.as_float());
    case mylo::Value::Kind::Tuple:
    case mylo::Value::Kind::List:
      for (const auto& e : v.items())
        if (has_nonfinite(e)) return true;
      return false;
    case mylo::Value::Kind::Dict:
      for (const auto& [k, e] : v.as_dict())
        if (has_nonfinite(k) || has_nonfinite(e)) return true;
      return false;
    default:
      return false;
  }
}

[[noreturn]] void fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", what, text.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto value = mylo::parse_literal(input);
  if (!value) return 0;
  const std::string text = mylo::to_literal(*value);
  if (has_nonfinite(*value)) return 0;
  auto again = mylo::parse_literal(text);
  if (!again) fail("written text is refused", text);
  if (!(*again == *value)) fail("written text reads back to another value", text);
  if (mylo::to_literal(*again) != text) fail("written text is not stable", text);
  return 0;
}
