// The facade library: linking it links every module the facade draws from.
#include "mylo/omnivel.hpp"

namespace mylo::omnivel {

static_assert(ESC_STR.size() == 1 && ESC_STR[0] == ESC_KEY);
static_assert(SPACE_STR.size() == 1 && SPACE_STR[0] == SPACE_KEY);
static_assert(ENTER_STR.size() == 1 && ENTER_STR[0] == ENTER_KEY);

}  // namespace mylo::omnivel
