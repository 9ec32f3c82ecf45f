// The sample menu: piccor::run() on standard input.
#include "mylo/samples/piccor/piccor.hpp"
#include "mylo/samples/program_main.hpp"

int main() {
  return mylo::samples::run_program("piccor", [] { mylo::piccor::run(); });
}
