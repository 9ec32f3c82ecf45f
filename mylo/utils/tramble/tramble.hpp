// Tramble: stateless helpers for configuration values and files, files and
// paths, time strings, the console, image windows, video writers, key and
// class tables, colours, points, boxes and resizing. A caller makes a
// throwaway instance and calls one operation: Tramble().isexists(path).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mylo/utils/tramble/value.hpp"

namespace mylo::tramble {

class Tramble {
 public:
  // ---- configuration value rule -------------------------------------------
  // Types one option's text: literal text becomes its value, anything else
  // stays as it is; list and tuple elements are typed again, "None" -> none.
  // Never fails.
  Value get_value_from_express(const Value& express) const;

  // ---- configuration files ------------------------------------------------
  // These work on configuration files directly. A file that does not exist
  // or cannot be opened reads as a file without sections; text the INI
  // reader rejects throws its ValueError before anything is written. The
  // three rewriting tools read option names folded to lower case and write
  // the rewrite form (no comments; "name = raw text" lines; an empty line
  // after each section). The others keep names as written.

  // Sets option `option` (folded to lower case) of section `section` to the
  // plain text of `new_value` and rewrites the file in place. KeyError naming
  // the section when the file lacks it; the file is then left untouched.
  void replace_confile_value(const std::string& cfg_path, const std::string& section,
                             const std::string& option, const Value& new_value) const;
  // Writes the file to `out_path` without the named sections (names the file
  // lacks are ignored). `out_path` may be `cfg_path`.
  void remove_confile_section(const std::string& cfg_path, const std::vector<std::string>& sections,
                              const std::string& out_path) const;
  // Writes the file to `out_path` with only the named sections.
  void select_confile_section(const std::string& cfg_path, const std::vector<std::string>& sections,
                              const std::string& out_path) const;
  // The raw text of one option (names compared exactly), or none.
  std::optional<std::string> confile2singleValue(const std::string& cfg_path,
                                                 const std::string& section,
                                                 const std::string& option) const;
  // "name = raw text" and two line feeds per option of the sections taken, in
  // file order; no section headers.
  std::string cfgfile2text(const std::string& cfg_path,
                           const std::optional<std::vector<std::string>>& sections = std::nullopt,
                           const std::optional<std::vector<std::string>>& excepts = std::nullopt) const;
  // A new plain attribute object with every option of every section, typed by
  // the configuration value rule (a later section's option replaces an
  // earlier one of the same name).
  std::shared_ptr<BasDataObj> get_cfg_from_file(const std::string& cfg_path) const;

  // ---- key-command and class-key tables ----------------------------------

  // ---- drawing colours ----------------------------------------------------

  // ---- files, paths and time strings --------------------------------------

  // ---- console, image window and video writer -----------------------------

  // ---- point geometry -----------------------------------------------------

  // ---- boxes, resizing and cropping ---------------------------------------
};

}  // namespace mylo::tramble
