/*
 * Gets the system name from uname, empty when uname fails, and clears the screen with that
 * platform's program after flushing stdout, so buffered text prints before the clear.
 */
#include "mylo/utils/tramble/display/console.hpp"

#include <sys/utsname.h>

#include <cstdio>

#include "mylo/utils/tramble/values/process.hpp"

namespace mylo {

std::string platform_system() {
  struct utsname u;
  if (::uname(&u) != 0) return {};
  return u.sysname;
}

void run_clear_screen(std::string_view system) {
  std::fflush(stdout);
  if (system == "Linux") run_program({"clear"});
  if (system == "Windows") run_program({"cmd", "/c", "cls"});
}

}  // namespace mylo
