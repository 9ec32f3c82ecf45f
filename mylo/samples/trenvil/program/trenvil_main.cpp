// The image-processing demo: trenvil::run() in the working directory, whose
// folder "dir1, dir2" the button "dir0" opens.
#include "mylo/samples/program_main.hpp"
#include "mylo/samples/trenvil/trenvil.hpp"

int main() {
  return mylo::samples::run_program("trenvil", [] { mylo::trenvil::run(); });
}
