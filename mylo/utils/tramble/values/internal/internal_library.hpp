// Internal libraries installed beside libmylo_tramble.so and opened with
// dlopen on first use, so that a program loads what they bring in (a window
// toolkit, video and image-file frameworks) only when it needs it.
#pragma once

#include <string_view>

#include "mylo/utils/tramble/values/export.hpp"

namespace mylo::tramble {

// Opens `file` from the folder libmylo_tramble.so was loaded from (build tree
// or installed prefix) and returns the address of its symbol `entry`. The
// library stays loaded for the rest of the process. Throws OSError naming
// the library and the loader's message when it cannot be opened or lacks
// `entry`. Exported for the libraries of other modules that open their own
// internal libraries the same way (the folder is the same).
MYLO_API void* open_internal_library(std::string_view file, const char* entry);

}  // namespace mylo::tramble
