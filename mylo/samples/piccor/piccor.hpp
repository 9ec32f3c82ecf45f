// piccor: the sample menu. run() shows the key table of the samples, reads
// one line after "select action: " and starts the chosen sample:
//
//   1: 	 run_realsense   the RealSense viewer (volquin::run)
//   2: 	 cravel          the remote-detection client viewer (cravel::cravel)
//
// A sample's library (libmylo_volquin.so, libmylo_cravel.so) is loaded only
// when it is chosen, from the folder of libmylo_tramble.so (the libraries
// sit side by side); loading piccor starts and loads nothing.
#pragma once

#include <istream>

namespace mylo::piccor {

// The menu on standard output, the choice read from `in`. Returns after the
// chosen sample has returned, or at once when the line is no key of the
// table (it is matched exactly, without its line end) or the input ends
// first. OSError when the chosen sample's library cannot be loaded.
void run(std::istream& in);
// run() on standard input.
void run();

}  // namespace mylo::piccor
