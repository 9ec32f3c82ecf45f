// jorvane: the robot-manipulation side of the toolkit. HCR stands for the
// collaborative robot; it has no robot behaviour yet: constructing one only
// announces itself.
#pragma once

#include "mylo/utils/tramble/values/export.hpp"

namespace mylo::jorvane {

class MYLO_API HCR {
 public:
  // Prints the line "init HRC"; opens no device and holds no state.
  HCR();
};

}  // namespace mylo::jorvane
