// The "path" section of the viewer's flat configuration, where the folder
// sources keep their root and patterns.
#pragma once

#include <memory>
#include <string>

#include "mylo/utils/tramble/config/cfg.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/value.hpp"

namespace mylo::vistrel::internal {

// The viewer's "path" section. AttributeError saying what to add when the
// configuration has none.
inline std::shared_ptr<tramble::CFG> path_section(const tramble::CFG& args_) {
  if (!args_.has("path"))
    throw AttributeError(
        "the viewer configuration has no [path] section: add a [path] section with root_dir (the folder to "
        "open) to the viewer's configuration file");
  return args_.get("path").as<tramble::CFG>();
}

// Removes option `name` from the "path" section: the section is replaced by
// one holding every other option in its order.
inline void remove_path_option(tramble::CFG& args_, const std::string& name) {
  std::shared_ptr<tramble::CFG> old = path_section(args_);
  if (!old->has(name)) return;
  auto fresh = std::make_shared<tramble::CFG>();
  for (const auto& [key, value] : old->attrs())
    if (key != name) fresh->set(key, value);
  args_.set("path", Value(fresh));
}

}  // namespace mylo::vistrel::internal
