#include "mylo/samples/volquin/volquin.hpp"

#include "mylo/sensor/brevant/brevant.hpp"

namespace mylo::volquin {

void run() { brevant::run_realsense_gui(); }

}  // namespace mylo::volquin

void mylo_volquin_entry() { mylo::volquin::run(); }
