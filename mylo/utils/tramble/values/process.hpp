// Running other programs. Programs are started with an argument vector
// (posix_spawnp, looked up in PATH), never through a shell, so no argument
// text can change what runs.
#pragma once

#include <string>
#include <vector>

#include "mylo/utils/tramble/values/export.hpp"

namespace mylo {

// Starts argv[0] with the arguments argv[1..], waits for it and returns its
// exit status (128 + signal number when a signal ended it). A program that
// cannot be started gives 127 and the line "<program>: <reason>" on standard
// error, as a shell would. ValueError for an empty argv or an argument with
// a NUL character.
MYLO_API int run_program(const std::vector<std::string>& argv);

}  // namespace mylo
