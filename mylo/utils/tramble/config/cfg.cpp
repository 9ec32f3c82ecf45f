/*
 * Builds a configuration from INI text by turning each option's text into a value with
 * value_from_express. The value is stored either on this object (flat) or on a nested CFG per
 * section (separate). Reading runs from a file or a text through an IniFile into build, and
 * writing runs through render, where for_file refuses line breaks that would not read back as the
 * same lines. section_seperated() looks at the first public key to decide whether the object is
 * sectioned, and flatten, render and to_string all branch on that answer.
 */
#include "mylo/utils/tramble/config/cfg.hpp"

#include <fmt/format.h>

#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/ini.hpp"
#include "mylo/utils/tramble/values/literal.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo::tramble {

namespace {

// Written under every section header and begins with ';', the INI comment mark.
constexpr std::string_view kRule = "; ++++++++++++++++++++++++++++++++++++++++++++++++++\n";

// The text of an option's value: its plain text, or a short description for
// a value that has no literal text (an image array, an object).
std::string value_text(const Value& v) {
  // Values with no literal text are written as their repr.
  try {
    return plain_text(v);
  } catch (const TypeError&) {
    return v.repr();
  }
}

// A line break in a name or value would make the file read back as other
// lines (an extra section or option, or unreadable text).
void refuse_line_break(bool for_file, std::string_view what, std::string_view text) {
  if (for_file && text.find('\n') != std::string_view::npos)
    throw ValueError(fmt::format("{} holds a line break: '{}'", what, text));
}

void append_option(std::string& out, const std::string& name, const Value& v, bool for_file) {
  std::string text = value_text(v);
  refuse_line_break(for_file, "option name", name);
  refuse_line_break(for_file, fmt::format("the value of option '{}'", name), text);
  out += name;
  out += " = ";
  out += text;
  out += '\n';
}

}  // namespace

CFG::CFG(std::optional<std::string> cfg_path, bool separate, std::optional<std::vector<std::string>> sections,
         std::optional<std::vector<std::string>> excepts) {
  // Without a path the configuration starts empty.
  if (!cfg_path) return;
  build(read_ini_file(*cfg_path), separate, sections, excepts);
}

CFG::CFG(const CFGOptions& options)
    : CFG(options.cfg_path, options.separate, options.sections, options.excepts) {}

void CFG::build(const IniFile& file, bool separate, const std::optional<std::vector<std::string>>& sections,
                const std::optional<std::vector<std::string>>& excepts) {
  for (const auto& section : file.sections) {
    if (!section_taken(section.name, sections, excepts)) continue;
    // With separate, each taken section gets its own CFG, filled first and then stored under the
    // section name; otherwise every section's options land on this object.
    std::shared_ptr<CFG> nested = separate ? std::make_shared<CFG>() : nullptr;
    BasDataObj& target = nested ? *nested : *this;
    for (const auto& [name, text] : section.options) target.set(name, value_from_express(Value(text)));
    if (nested) set(section.name, Value(nested));
  }
}

// Keys keep the order of attrs(), limited to public data.
std::vector<std::string> CFG::keys() const {
  std::vector<std::string> out;
  for (const auto& [name, value] : attrs())
    if (is_public_data(name, value)) out.push_back(name);
  return out;
}

std::shared_ptr<CFG> CFG::copy() const {
  // A fresh memo per call, so each copy is independent of earlier copies.
  DeepCopyMemo memo;
  return std::static_pointer_cast<CFG>(deepcopy(memo));
}

std::shared_ptr<CFG> CFG::section_at(const std::string& name) const {
  Value v = get(name);
  // A missing section, a non-object value or an object of another class all give nullptr.
  if (!v.is_object()) return nullptr;
  return std::dynamic_pointer_cast<CFG>(v.as_object());
}

std::optional<bool> CFG::section_seperated() const {
  // Only the first public key decides. It gives true if that key holds a CFG and false otherwise,
  // and nullopt with no keys, which callers treat as flat.
  for (const auto& [name, value] : attrs())
    if (is_public_data(name, value))
      return value.is_object() && std::dynamic_pointer_cast<CFG>(value.as_object()) != nullptr;
  return std::nullopt;
}

void CFG::merge_with(const CFG& args) {
  for (const auto& name : args.keys()) set(name, args.get(name));
}

namespace {
[[noreturn]] void not_a_section(const std::string& name, const Value& v) {
  throw TypeError(fmt::format("'{}' holds a {}, not a section configuration", name, v.type_name()));
}
}  // namespace

std::shared_ptr<CFG> CFG::flatten() const {
  if (section_seperated() != true) {
    // weak_from_this yields nothing unless this object is owned by a std::shared_ptr.
    auto self = std::const_pointer_cast<BasDataObj>(weak_from_this().lock());
    if (!self)
      throw ValueError(
          "flatten() of a flat configuration returns the configuration itself, "
          "which must be held by a std::shared_ptr");
    return std::static_pointer_cast<CFG>(self);
  }
  auto flat = std::make_shared<CFG>();
  for (const auto& name : keys()) {
    auto section = section_at(name);
    // Every key of a sectioned configuration must hold a CFG; anything else is a TypeError.
    if (!section) not_a_section(name, get(name));
    // Options of every section are copied into one flat CFG in key order.
    for (const auto& option : section->keys()) flat->set(option, section->get(option));
  }
  return flat;
}

// Renders without the line-break check, for display rather than for a file.
std::string CFG::to_string(std::string_view default_section) const { return render(default_section, false); }

std::string CFG::render(std::string_view default_section, bool for_file) const {
  std::string out;
  if (section_seperated() == true) {
    for (const auto& name : keys()) {
      auto section = section_at(name);
      if (!section) not_a_section(name, get(name));
      refuse_line_break(for_file, "section name", name);
      out += '[';
      out += name;
      out += "]\n";
      out += kRule;
      for (const auto& option : section->keys()) append_option(out, option, section->get(option), for_file);
      out += '\n';
    }
    return out;
  }
  out += '[';
  out += default_section;
  out += "]\n";
  out += kRule;
  // A flat configuration is written under the single default section header.
  for (const auto& name : keys()) append_option(out, name, get(name), for_file);
  return out;
}

std::shared_ptr<CFG> CFG::from_string(std::string_view text, bool separate) const {
  auto cfg = std::make_shared<CFG>();
  // Builds a new CFG from this text with no section filtering, independent of this object's
  // contents.
  cfg->build(read_ini_text(text), separate, std::nullopt, std::nullopt);
  return cfg;
}

void CFG::write(const std::string& path) const {
  auto [folder, name] = path_split(path);
  // The file name must end in .cfg.
  MYLO_ASSERT(path_splitext(name).second == ".cfg");
  std::string text = render("cfg", /*for_file=*/true);
  // The folder is created only when the path names one.
  if (!folder.empty()) path_makedirs(folder, /*exist_ok=*/true);
  write_file_bytes(path, text);
}

std::vector<std::string> text_list(const Value& v, std::string_view name) {
  // A single text becomes a one-item list; otherwise every item of a sequence must be a text, and
  // anything else raises a TypeError naming the option.
  if (v.is_str()) return {v.as_str()};
  if (!v.is_sequence())
    throw TypeError(
        fmt::format("option '{}' must be a text or a list of texts, not {}", name, v.type_name()));
  std::vector<std::string> out;
  for (const Value& item : v.items()) {
    if (!item.is_str())
      throw TypeError(fmt::format("option '{}' must hold texts, not {}", name, item.type_name()));
    out.push_back(item.as_str());
  }
  return out;
}

}  // namespace mylo::tramble
