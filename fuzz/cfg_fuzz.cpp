// Feeds arbitrary text to CFG.from_string, flat and sectioned: the INI reader
// plus the typing of every value. Rejected text is fine; a crash or a
// sanitizer report is not. A configuration that was read writes out again,
// and a copy of it flattens.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mylo/utils/tramble/config/cfg.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

using mylo::tramble::CFG;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool separate : {false, true}) {
    try {
      auto cfg = CFG().from_string(text, separate);
      (void)cfg->to_string();
      (void)cfg->copy()->flatten()->keys();
    } catch (const mylo::Error&) {
    }
  }
  return 0;
}
