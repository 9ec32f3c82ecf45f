/*
 * Defines HCR's constructor, which prints one line and flushes stdout at once.
 */
#include "mylo/robot/jorvane/hcr.hpp"

#include <cstdio>

namespace mylo::jorvane {

HCR::HCR() {
  std::puts("init HRC");
  std::fflush(stdout);
}

}  // namespace mylo::jorvane
