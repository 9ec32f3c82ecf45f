// The one way library code ends the process (an escape key in a browsing
// loop, for example). Tests replace the hook with one that throws, so the
// code path can run without ending the test program.
#pragma once

#include <functional>

#include "mylo/utils/tramble/values/export.hpp"

namespace mylo {

using ExitHook = std::function<void(int code)>;

// Ends the process with status `code` through the current hook (std::exit
// unless replaced). Should a replaced hook return, std::exit follows.
[[noreturn]] MYLO_API void exit_process(int code);

// Replaces the hook and returns the previous one; an empty hook restores
// std::exit.
MYLO_API ExitHook set_exit_hook(ExitHook hook);

}  // namespace mylo
