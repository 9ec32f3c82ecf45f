// Feeds arbitrary text to CFG.from_string, flat or sectioned: the INI reader
// plus the typing of every value. Rejected text is fine; a crash or a
// sanitizer report is not. A configuration that was read writes out again,
// and a copy of it flattens.
//
// The lowest bit of the first byte picks the form (the text is read whole),
// so each run reads the text once and the fuzzer still reaches both forms.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mylo/utils/tramble/config/cfg.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

using mylo::tramble::CFG;

// A smaller quarantine than ASan's 256 MiB: freed blocks are still held back
// long enough to catch a use after free within a run, and the process no
// longer walks through a quarter gigabyte of cold memory on every few runs.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool separate = size > 0 && (data[0] & 1) != 0;
  try {
    auto cfg = CFG().from_string(text, separate);
    (void)cfg->to_string();
    (void)cfg->copy()->flatten()->keys();
  } catch (const mylo::Error&) {
  }
  return 0;
}
