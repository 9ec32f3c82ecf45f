// Standard output sent to /dev/null while a Quiet lives, so a benchmark's
// timings are not mixed with the lines the code under test prints.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

class Quiet {
 public:
  Quiet() {
    std::fflush(stdout);
    saved_ = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, 1);
    ::close(null);
  }
  ~Quiet() {
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
  }
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;

 private:
  int saved_;
};
