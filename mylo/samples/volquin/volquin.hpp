// volquin: the RealSense viewer, the smallest program that assembles the
// viewer with cameras: one camera tab and camera row per connected
// RealSense camera. Without hardware, MYLO_FAKE_REALSENSE=2 gives two
// synthetic cameras.
#pragma once

#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/internal_library.hpp"

namespace mylo::volquin {

// The viewer "Realsense" with one camera entry per connected RealSense
// camera (none: only the file viewer and configuration tabs); returns when
// its window has been closed.
MYLO_API void run();

}  // namespace mylo::volquin

// run(), for programs that load this library on demand.
extern "C" MYLO_API const mylo::tramble::ProgramEntry* mylo_volquin_entry();
