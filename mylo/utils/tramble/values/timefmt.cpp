/*
 * Formats a system_clock instant as local time text. format_local_time splits the instant into
 * whole seconds and microseconds, converts the seconds with localtime_r and passes both to
 * format_time. format_time replaces each "%f" with six digits, copies every other conversion as it
 * is, and lets strftime expand the rest into a buffer that grows until the text fits.
 */
#include "mylo/utils/tramble/values/timefmt.hpp"

#include <cstdio>
#include <ctime>

#include "mylo/utils/tramble/values/arith.hpp"

namespace mylo {

namespace {

// strftime of one broken-down time; "%f" gives the 6-digit microseconds.
std::string format_time(std::string_view format, const std::tm& tm, long micros) {
  // A NUL would cut short the c_str() format that strftime reads.
  if (format.find('\0') != std::string_view::npos) throw ValueError("embedded null character in format");
  std::string fmt;
  for (std::size_t i = 0; i < format.size(); ++i) {
    // A '%' and its next character are copied as one unit, so "%%f" stays a literal: "%%f=%f"
    // becomes "%%f=000042", which strftime turns into "%f=000042". A lone '%' at the end falls
    // through to the plain copy.
    if (format[i] == '%' && i + 1 < format.size()) {
      char d = format[i + 1];
      ++i;
      if (d == 'f') {
        char us[8];
        // micros is always in 0..999999, so six digits and the NUL fit in 8 bytes.
        std::snprintf(us, sizeof us, "%06ld", micros);
        fmt += us;
      } else {
        fmt += '%';
        fmt += d;
      }
    } else {
      fmt += format[i];
    }
  }
  // A trailing character tells an empty result from a buffer too small.
  fmt += '.';
  // The start size is 4 bytes per format character plus 64; the loop doubles it when strftime
  // reports that the result did not fit.
  std::string out(fmt.size() * 4 + 64, '\0');
  for (;;) {
    std::size_t n = std::strftime(out.data(), out.size(), fmt.c_str(), &tm);
    if (n > 0) {
      // n includes the trailing '.', which is removed here.
      out.resize(n - 1);
      return out;
    }
    // The buffer stops growing once it passes 16 MiB.
    if (out.size() > (1u << 24)) throw ValueError("time format result too long");
    out.resize(out.size() * 2);
  }
}

}  // namespace

std::string format_local_time(std::string_view format, std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto us = duration_cast<microseconds>(t.time_since_epoch()).count();
  // Floor division keeps micros non-negative before the epoch: -1 us gives secs = -1 and micros =
  // 999999.
  std::int64_t secs = floor_div(static_cast<std::int64_t>(us), std::int64_t{1000000});
  long micros = static_cast<long>(floor_mod(static_cast<std::int64_t>(us), std::int64_t{1000000}));
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (::localtime_r(&tt, &tm) == nullptr) throw ValueError("time out of range");
  return format_time(format, tm, micros);
}

}  // namespace mylo
