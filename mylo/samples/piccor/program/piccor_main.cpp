// The sample menu: piccor::run() on standard input.
#include <cstdio>
#include <exception>

#include "mylo/samples/piccor/piccor.hpp"

int main() {
  try {
    mylo::piccor::run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "piccor: %s\n", e.what());
    return 1;
  }
  return 0;
}
