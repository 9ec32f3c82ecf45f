// The RealSense viewer: the viewer (title "unnamed") with one camera entry
// per usable RealSense camera. With no hardware, MYLO_FAKE_REALSENSE=2 gives
// two synthetic cameras.
#include <cstdio>
#include <exception>

#include "mylo/basic/vistrel/basgui.hpp"
#include "mylo/sensor/brevant/brevant.hpp"

int main() {
  try {
    mylo::vistrel::BasGUI gui({.modules = mylo::brevant::get_realsense_modules()});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "brevant: %s\n", e.what());
    return 1;
  } catch (...) {
    std::fprintf(stderr, "brevant: unknown error\n");
    return 1;
  }
  return 0;
}
