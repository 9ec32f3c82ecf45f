// The RealSense viewer: volquin::run(). Without hardware,
// MYLO_FAKE_REALSENSE=2 gives two synthetic cameras.
#include "mylo/samples/program_main.hpp"
#include "mylo/samples/volquin/volquin.hpp"

int main() {
  return mylo::samples::run_program("volquin", [] { mylo::volquin::run(); });
}
