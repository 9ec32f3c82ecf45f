// The image-processing demo: trenvil::run() in the working directory, whose
// folder "dir1, dir2" the button "dir0" opens.
#include <cstdio>
#include <exception>

#include "mylo/samples/trenvil/trenvil.hpp"

int main() {
  try {
    mylo::trenvil::run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "trenvil: %s\n", e.what());
    return 1;
  }
  return 0;
}
