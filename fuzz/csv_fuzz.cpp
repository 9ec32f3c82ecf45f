// Comma-separated text reader: any bytes are read without a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mylo/utils/tramble/values/csv.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto rows = mylo::parse_csv(text);
  std::size_t chars = 0;
  for (const auto& r : rows)
    for (const auto& f : r) chars += f.size();
  if (chars > size) __builtin_trap();  // fields only ever hold input characters
  return 0;
}
