// Where the configuration editor saves an entry that has no configuration
// file of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mylo/utils/tramble/values/utf8.hpp"

namespace mylo::vistrel::internal {

// "configs/<name>.cfg", every character of the name other than an ASCII
// letter or digit, "-" or "_" replaced by one "_" (so no name reaches
// another folder); an empty name gives "configs/_.cfg".
inline std::string own_cfg_path(std::string_view name) {
  std::string file;
  for (std::size_t i = 0; i < name.size();) {
    std::uint32_t cp = 0;
    std::size_t len = decode_utf8(name, i, cp);
    unsigned char c = static_cast<unsigned char>(name[i]);
    bool keep = len == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '-' || c == '_');
    file += keep ? static_cast<char>(c) : '_';
    i += len ? len : 1;
  }
  if (file.empty()) file = "_";
  return "configs/" + file + ".cfg";
}

}  // namespace mylo::vistrel::internal
