// Local date and time as text.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "mylo/utils/tramble/values/export.hpp"

namespace mylo {

// The local time of `t` formatted by strftime's conversions; besides them
// "%f" gives the microseconds as 6 digits. Text without conversions comes
// back unchanged. ValueError for a format with a NUL character.
MYLO_API std::string format_local_time(std::string_view format, std::chrono::system_clock::time_point t);

}  // namespace mylo
