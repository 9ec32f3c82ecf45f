// The main function of a sample program: runs its entry function and turns
// an error into one line on stderr and exit status 1.
#pragma once

#include <cstdio>
#include <exception>

namespace mylo::samples {

template <class F>
int run_program(const char* name, F entry) {
  try {
    entry();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", name, e.what());
    return 1;
  }
  return 0;
}

}  // namespace mylo::samples
