// The INI reader and writer behind configuration files.
//
// Reading rules (one line at a time, lines end at LF; blanks at both ends of
// a line do not count):
//   - blank lines and lines whose first character is ";" are skipped;
//   - "[" name "]" starts a section; the name is taken exactly;
//   - inside a section, name "=" value is an option: the name is the text
//     before the first "=", the value the rest, both with blanks removed at
//     both ends; the value may be empty and may hold further "=";
//   - nothing is substituted in values.
// Rejected with a ValueError naming the source and the line: an option line
// before the first section header, any other line, a section or an option
// (within one section) given twice, and text that is not UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mylo/utils/tramble/values/export.hpp"

namespace mylo::tramble {

struct MYLO_API IniSection {
  std::string name;
  std::vector<std::pair<std::string, std::string>> options;  // name -> raw value text

  // The option's raw text, or nullptr when the section lacks it.
  std::string* find(std::string_view option);
};

struct MYLO_API IniFile {
  std::vector<IniSection> sections;

  // The section of that name, or nullptr.
  IniSection* find(std::string_view section);
};

// Reads INI text. `source` names the text in error messages (a file path, or
// "<string>"). With `lower_names`, option names are folded to lower case as
// they are read, so names that differ only in case meet as a repeated option.
MYLO_API IniFile read_ini_text(std::string_view text, std::string_view source = "<string>",
                               bool lower_names = false);

// Reads the INI file at `path`; a file that does not exist or cannot be read
// gives a file without sections (a path holding a NUL character is a
// ValueError).
MYLO_API IniFile read_ini_file(const std::string& path, bool lower_names = false);

// The rewrite form: per section "[" name "]", one "name = value" line per
// option, then an empty line. Throws ValueError, before anything is
// produced, when a name or a value holds a line break (it would not read back).
MYLO_API std::string write_ini_text(const IniFile& file);

// Whether a section passes the filters: in `sections` when that is given, and
// not in `excepts` when that is given.
MYLO_API bool section_taken(const std::string& name, const std::optional<std::vector<std::string>>& sections,
                            const std::optional<std::vector<std::string>>& excepts);

// Unicode lower case of UTF-8 text (the folding of option names).
MYLO_API std::string fold_lower(std::string_view text);

}  // namespace mylo::tramble
