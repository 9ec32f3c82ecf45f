// The remote-detection client viewer: cravel() with its defaults (a server
// on 127.0.0.1, port 8888). Without hardware, MYLO_FAKE_REALSENSE=2 adds two
// synthetic cameras.
#include "mylo/samples/cravel/cravel.hpp"
#include "mylo/samples/program_main.hpp"

int main() {
  return mylo::samples::run_program("cravel", [] { mylo::cravel::cravel(); });
}
