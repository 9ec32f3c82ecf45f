// CFG: the configuration object.
//
// A flat configuration holds one attribute per option; a sectioned one holds
// one attribute per section, whose value is a nested CFG (an object Value)
// holding that section's options. Options are read with has/get/get<T>/set;
// absent, none and the string "None" are three different states.
//
// Keys are the public data attribute names (no "__", value not callable), in
// attribute order. A configuration counts as sectioned when its first key's
// value is a CFG.
//
// Configurations are shared by reference: hold one in a std::shared_ptr<CFG>
// when more than one party uses it (flatten() of a flat configuration returns
// the object itself and so needs that ownership).
//
// A CFG is not safe to change while other threads read it: it has no lock
// of its own, and holders that share one across threads guard it themselves
// (the viewer's locks do).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mylo/utils/tramble/values/basdataobj.hpp"
#include "mylo/utils/tramble/values/export.hpp"

namespace mylo::tramble {

struct IniFile;

// Constructor arguments by name: CFG({.cfg_path = "a.cfg", .separate = true}).
struct MYLO_API CFGOptions {
  std::optional<std::string> cfg_path = std::nullopt;               // none: an empty object
  bool separate = false;                                            // true: one nested CFG per section
  std::optional<std::vector<std::string>> sections = std::nullopt;  // only these sections
  std::optional<std::vector<std::string>> excepts = std::nullopt;   // leave these sections out
};

class MYLO_API CFG : public BasDataObj {
 public:
  // An empty configuration.
  CFG() = default;
  // Reads the configuration file at `cfg_path` (none: nothing is read). A file
  // that does not exist or cannot be opened gives an empty object; text the
  // reader rejects throws its ValueError. Each option's text is typed by the
  // configuration value rule.
  explicit CFG(std::optional<std::string> cfg_path, bool separate = false,
               std::optional<std::vector<std::string>> sections = std::nullopt,
               std::optional<std::vector<std::string>> excepts = std::nullopt);
  explicit CFG(const CFGOptions& options);

  std::string class_name() const override { return "CFG"; }
  std::shared_ptr<BasDataObj> clone() const override { return std::make_shared<CFG>(*this); }

  // The keys in attribute order (a new list).
  std::vector<std::string> keys() const;
  // A deep copy of every attribute (also names with "__"); values shared
  // inside this object are shared in the copy too.
  std::shared_ptr<CFG> copy() const;
  // True when the first key holds a CFG, false when it does not, none when
  // there are no keys.
  std::optional<bool> section_seperated() const;
  // Sets each key of `args` on this object to args' own value (shared, not
  // copied). Present names keep their place; new ones are appended.
  void merge_with(const CFG& args);
  // A sectioned configuration: a new flat CFG holding every option of every
  // section, values shared. Otherwise this object itself. TypeError when a
  // later key of a sectioned configuration holds no CFG; ValueError when this
  // flat object is not held by a std::shared_ptr.
  std::shared_ptr<CFG> flatten() const;

  // The configuration file text of this configuration.
  std::string to_string(std::string_view default_section = "cfg") const;
  // A new configuration read from configuration file text, as the constructor
  // reads a file holding that text. This object is neither read nor changed.
  std::shared_ptr<CFG> from_string(std::string_view text, bool separate = false) const;
  // Stores to_string() in the file `path`, creating its missing folders. The
  // file name's extension must be ".cfg" (AssertionError otherwise, before
  // anything is touched); a section name, option name or value text holding
  // a line break is refused with ValueError before anything is touched (it
  // would read back as other lines). The file is written whole: a failing
  // write leaves an existing file as it was.
  void write(const std::string& path = "args.cfg") const;

 private:
  void build(const IniFile& file, bool separate, const std::optional<std::vector<std::string>>& sections,
             const std::optional<std::vector<std::string>>& excepts);
  // The nested CFG held by key `name`, or nullptr when it holds something else.
  std::shared_ptr<CFG> section_at(const std::string& name) const;
  // to_string(); with `for_file`, a line break in a name or value text is a
  // ValueError.
  std::string render(std::string_view default_section, bool for_file) const;
};

// The texts of option value `v` (`name` in messages): a text gives a list of
// one; a list or tuple must hold texts. TypeError otherwise.
MYLO_API std::vector<std::string> text_list(const Value& v, std::string_view name);

}  // namespace mylo::tramble
