/*
 * Parses INI text line by line into an ordered IniFile and writes it back out. read_ini_text keeps
 * one set of section names for the whole text and one set of option names that is cleared at each
 * header, so duplicates are caught as they are met. Errors go through reject, which names the
 * source and the line. write_ini_text lays sections out in the same form, refusing names and
 * values that hold line breaks, and fold_lower lowers option names when asked.
 */
#include "mylo/utils/tramble/values/ini.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <climits>
#include <unordered_set>

#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/path.hpp"
#include "mylo/utils/tramble/values/utf8.hpp"

namespace mylo::tramble {

namespace {

// Lines are already split on '\n', so it is absent here, and '\r' drops the CR of CRLF endings.
constexpr std::string_view kBlanks = " \t\r\f\v";

std::string_view strip(std::string_view s) {
  auto b = s.find_first_not_of(kBlanks);
  // An all-blank line strips to empty, which the caller skips.
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(kBlanks);
  return s.substr(b, e - b + 1);
}

[[noreturn]] void reject(std::string_view source, std::size_t lineno, const std::string& what) {
  throw ValueError(fmt::format("{}, line {}: {}", source, lineno, what));
}

bool has_line_break(std::string_view s) { return s.find('\n') != std::string_view::npos; }

}  // namespace

// Names are compared exactly, so when they were folded while reading, the caller must ask in lower
// case.
std::string* IniSection::find(std::string_view option) {
  for (auto& [name, value] : options)
    if (name == option) return &value;
  return nullptr;
}

IniSection* IniFile::find(std::string_view section) {
  for (auto& s : sections)
    if (s.name == section) return &s;
  return nullptr;
}

bool section_taken(const std::string& name, const std::optional<std::vector<std::string>>& sections,
                   const std::optional<std::vector<std::string>>& excepts) {
  auto in = [&](const std::vector<std::string>& names) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  // A missing filter passes everything, while an empty sections list passes nothing. For example,
  // sections {a, b} with excepts {b} take only a.
  return (!sections || in(*sections)) && (!excepts || !in(*excepts));
}

std::string fold_lower(std::string_view text) {
  // ASCII text (the usual option name) folds byte by byte, as ICU would.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  // icu::StringPiece takes an int32 length.
  if (text.size() > static_cast<std::size_t>(INT32_MAX))
    throw ValueError("name too long to fold to lower case");
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

IniFile read_ini_text(std::string_view text, std::string_view source, bool lower_names) {
  IniFile file;
  std::unordered_set<std::string> section_names;
  std::unordered_set<std::string> option_names;  // of the current section
  std::size_t lineno = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(pos, end - pos);
    // Stepping past '\n' means text ending in '\n' stops without an extra empty line, while a last
    // line without '\n' is still read.
    pos = end + 1;
    ++lineno;

    if (!valid_utf8(raw)) reject(source, lineno, "the line is not UTF-8 text");
    std::string_view line = strip(raw);
    if (line.empty() || line.front() == ';') continue;

    // A line that starts with '[' and ends with ']' is a header even when it holds '=': "[a]=b]"
    // names a section "a]=b", and "[]" an empty one.
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      std::string name(line.substr(1, line.size() - 2));
      // Section names are compared exactly and never folded.
      if (!section_names.insert(name).second)
        reject(source, lineno, fmt::format("section '{}' appears twice", name));
      file.sections.push_back(IniSection{std::move(name), {}});
      // Option names may repeat across sections.
      option_names.clear();
      continue;
    }

    auto eq = line.find('=');
    if (eq == std::string_view::npos)
      reject(source, lineno, "the line is neither a section header, an option line nor a comment");
    if (file.sections.empty()) reject(source, lineno, "option line before the first section header");
    // The name ends at the first '=', so "a = b = c" gives name "a" and value "b = c"; an empty
    // name from "= v" is accepted.
    std::string name(strip(line.substr(0, eq)));
    if (lower_names) name = fold_lower(name);
    IniSection& section = file.sections.back();
    // With folding, "Name" and "name" meet here as a repeat.
    if (!option_names.insert(name).second)
      reject(source, lineno, fmt::format("option '{}' appears twice in section '{}'", name, section.name));
    section.options.emplace_back(std::move(name), std::string(strip(line.substr(eq + 1))));
  }
  return file;
}

IniFile read_ini_file(const std::string& path, bool lower_names) {
  const std::optional<std::string> text = read_file_bytes_if_readable(path);
  if (!text) return {};
  return read_ini_text(*text, path, lower_names);
}

std::string write_ini_text(const IniFile& file) {
  std::string out;
  // Errors are thrown while the string is being built, so nothing partial is returned.
  for (const auto& section : file.sections) {
    if (has_line_break(section.name))
      throw ValueError(fmt::format("section name holds a line break: '{}'", section.name));
    out += '[';
    out += section.name;
    out += "]\n";
    for (const auto& [name, value] : section.options) {
      if (has_line_break(name) || has_line_break(value))
        throw ValueError(fmt::format("option '{}' of section '{}' holds a line break", name, section.name));
      out += name;
      out += " = ";
      out += value;
      out += '\n';
    }
    // An empty line follows each section, which read_ini_text skips.
    out += '\n';
  }
  return out;
}

}  // namespace mylo::tramble
