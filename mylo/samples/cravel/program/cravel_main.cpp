// The remote-detection client viewer: cravel() with its defaults (a server
// on 127.0.0.1, port 8888). Without hardware, MYLO_FAKE_REALSENSE=2 adds two
// synthetic cameras.
#include <cstdio>
#include <exception>

#include "mylo/samples/cravel/cravel.hpp"

int main() {
  try {
    mylo::cravel::cravel();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cravel: %s\n", e.what());
    return 1;
  }
  return 0;
}
