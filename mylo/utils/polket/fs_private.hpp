// File-system helpers private to polket: path existence and creation of the
// folder a file is written into. Internal; not part of the module's API.
#pragma once

#include <string>

#include "mylo/utils/tramble/value.hpp"

namespace mylo::polket::detail {

// True when `path` is a string naming an existing file or folder (a broken
// link does not exist); false for none and every other kind.
bool path_exists(const Value& path);

// Creates the folder part of `file_path` (everything before its last "/")
// with every missing parent. A bare file name stands for the working folder:
// nothing is created. Throws FileNotFoundError / OSError when a folder cannot
// be created.
void make_parent_folder(const std::string& file_path);

}  // namespace mylo::polket::detail
