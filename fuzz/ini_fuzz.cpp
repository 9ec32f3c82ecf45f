// Feeds arbitrary text to the INI reader, with names as written and folded
// to lower case. Rejected text is fine; a crash, a sanitizer report or a
// rewrite that does not read back the same is not. (The configuration
// object built from such text has its own target, cfg_fuzz.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/ini.hpp"

using mylo::tramble::IniFile;

namespace {

bool same(const IniFile& a, const IniFile& b) {
  if (a.sections.size() != b.sections.size()) return false;
  for (std::size_t i = 0; i < a.sections.size(); ++i)
    if (a.sections[i].name != b.sections[i].name || a.sections[i].options != b.sections[i].options)
      return false;
  return true;
}

void rewrite_reads_back(std::string_view text, bool lower) {
  IniFile file;
  try {
    file = mylo::tramble::read_ini_text(text, "<fuzz>", lower);
  } catch (const mylo::Error&) {
    return;
  }
  // What the reader accepted has no line breaks, so its rewrite reads back.
  if (!same(mylo::tramble::read_ini_text(mylo::tramble::write_ini_text(file), "<rewrite>", lower), file))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  rewrite_reads_back(text, false);
  rewrite_reads_back(text, true);
  return 0;
}
