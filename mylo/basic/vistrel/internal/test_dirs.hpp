// The quick-open buttons of the control panel: which folder and image
// pattern a test folder's button opens.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "mylo/utils/tramble/values/path.hpp"

namespace mylo::vistrel::internal {

// (root folder, image pattern) of the test folder `dir`: the path split at
// its last "/" (trailing "/" removed from the root unless it is all "/"),
// and the last part followed by "/*", or "*" when the path ends with "/".
inline std::pair<std::string, std::string> test_dir_source(std::string_view dir) {
  auto [root, folder] = path_split(dir);
  return {root, folder.empty() ? std::string("*") : folder + "/*"};
}

}  // namespace mylo::vistrel::internal
