// Tools that read and rewrite configuration files without building a CFG.
#include <fmt/format.h>

#include <vector>

#include "mylo/utils/tramble/config/cfg.hpp"
#include "mylo/utils/tramble/tramble.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/ini.hpp"
#include "mylo/utils/tramble/values/literal.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo::tramble {

namespace {

// A configuration file about to be rewritten, option names in lower case. A
// file that does not exist reads as empty; one that exists but cannot be
// read is an error (rewriting it would lose its content).
IniFile read_ini_file_to_rewrite(const std::string& cfg_path) {
  std::string text;
  try {
    text = read_file_bytes(cfg_path);
  } catch (const FileNotFoundError&) {
    return {};
  }
  return read_ini_text(text, cfg_path, /*lower_names=*/true);
}

// Keeps the sections for which `keep` holds, reading `cfg_path` with lower-case
// option names, and writes the rest in the rewrite form to `out_path`. The
// text is complete before `out_path` is opened, so it may name the input.
template <class Keep>
void rewrite_sections(const std::string& cfg_path, const std::string& out_path, Keep keep) {
  IniFile file = read_ini_file_to_rewrite(cfg_path);
  std::erase_if(file.sections, [&](const IniSection& s) { return !keep(s.name); });
  write_file_bytes(out_path, write_ini_text(file));
}

}  // namespace

void Tramble::replace_confile_value(const std::string& cfg_path, const std::string& section,
                                    const std::string& option, const Value& new_value) const {
  IniFile file = read_ini_file_to_rewrite(cfg_path);
  IniSection* target = file.find(section);
  if (!target) throw KeyError(fmt::format("No section: '{}'", section));
  std::string name = fold_lower(option);
  std::string text = plain_text(new_value);
  if (std::string* value = target->find(name))
    *value = std::move(text);
  else
    target->options.emplace_back(std::move(name), std::move(text));
  write_file_bytes(cfg_path, write_ini_text(file));
}

void Tramble::remove_confile_section(const std::string& cfg_path, const std::vector<std::string>& sections,
                                     const std::string& out_path) const {
  rewrite_sections(cfg_path, out_path,
                   [&](const std::string& name) { return section_taken(name, std::nullopt, sections); });
}

void Tramble::select_confile_section(const std::string& cfg_path, const std::vector<std::string>& sections,
                                     const std::string& out_path) const {
  rewrite_sections(cfg_path, out_path,
                   [&](const std::string& name) { return section_taken(name, sections, std::nullopt); });
}

std::optional<std::string> Tramble::confile2singleValue(const std::string& cfg_path,
                                                        const std::string& section,
                                                        const std::string& option) const {
  IniFile file = read_ini_file(cfg_path);
  IniSection* s = file.find(section);
  std::string* value = s ? s->find(option) : nullptr;
  if (!value) return std::nullopt;
  return *value;
}

std::string Tramble::cfgfile2text(const std::string& cfg_path,
                                  const std::optional<std::vector<std::string>>& sections,
                                  const std::optional<std::vector<std::string>>& excepts) const {
  std::string out;
  for (const auto& section : read_ini_file(cfg_path).sections) {
    if (!section_taken(section.name, sections, excepts)) continue;
    for (const auto& [name, value] : section.options) {
      out += name;
      out += " = ";
      out += value;
      out += "\n\n";
    }
  }
  return out;
}

std::shared_ptr<BasDataObj> Tramble::get_cfg_from_file(const std::string& cfg_path) const {
  const CFG flat(cfg_path);
  auto out = std::make_shared<BasDataObj>();
  for (const auto& [name, value] : flat.attrs()) out->set(name, value);
  return out;
}

}  // namespace mylo::tramble
