// Platform name and clearing the console.
#pragma once

#include <string>
#include <string_view>

#include "mylo/utils/tramble/values/export.hpp"

namespace mylo {

// The operating system's name as uname reports it ("Linux").
MYLO_API std::string platform_system();

// Runs the clear-screen program of the platform named `system` and waits for
// it: "clear" on "Linux", "cls" on "Windows"; any other name runs nothing.
// The program's result is ignored.
MYLO_API void run_clear_screen(std::string_view system);

}  // namespace mylo
