// Fuzzes the JSON reader: arbitrary bytes either fail with ValueError or
// decode to a value whose JSON text is pure ASCII and reads back to a value
// with the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mylo/utils/tramble/values/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  mylo::Value v;
  try {
    v = mylo::json_parse(text);
  } catch (const mylo::ValueError&) {
    return 0;
  }
  const std::string once = mylo::json_dumps(v);
  for (unsigned char c : once)
    if (c < 0x20 || c > 0x7e) std::abort();
  const std::string twice = mylo::json_dumps(mylo::json_parse(once));
  if (once != twice) std::abort();
  return 0;
}
