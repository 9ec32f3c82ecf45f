/*
 * Runs the RealSense viewer from this library, both as a direct call and through an entry table
 * for programs that load the library on demand.
 */
#include "mylo/samples/volquin/volquin.hpp"

#include "mylo/sensor/brevant/brevant.hpp"

namespace mylo::volquin {

void run() { brevant::run_realsense_gui(); }

}  // namespace mylo::volquin

const mylo::tramble::ProgramEntry* mylo_volquin_entry() {
  static constexpr mylo::tramble::ProgramEntry entry{
      mylo::tramble::internal_table_header<mylo::tramble::ProgramEntry>(), [] { mylo::volquin::run(); }};
  return &entry;
}
