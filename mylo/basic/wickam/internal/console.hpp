// Progress lines and socket settings shared by the client and the server.
#pragma once

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

namespace mylo::wickam::internal {

// Prints one line to standard output as one write, so lines of several
// threads do not mix inside a line.
inline void say(std::string_view line) {
  std::string s(line);
  s += '\n';
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

// Sets the receive and send time-out of `fd` to `seconds` (none for 0 or less).
inline void set_timeouts(int fd, double seconds) {
  timeval tv{};
  if (seconds > 0) {
    seconds = std::min(seconds, 1e9);
    const double whole = std::floor(seconds);
    tv.tv_sec = static_cast<time_t>(whole);
    tv.tv_usec = static_cast<suseconds_t>((seconds - whole) * 1e6);
    if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
  }
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace mylo::wickam::internal
