// The RealSense viewer: volquin::run(). Without hardware,
// MYLO_FAKE_REALSENSE=2 gives two synthetic cameras.
#include <cstdio>
#include <exception>

#include "mylo/samples/volquin/volquin.hpp"

int main() {
  try {
    mylo::volquin::run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "volquin: %s\n", e.what());
    return 1;
  }
  return 0;
}
