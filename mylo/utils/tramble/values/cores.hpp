// How much parallel work pays: the cores this process may run on.
#pragma once

#include "mylo/utils/tramble/values/export.hpp"

namespace mylo {

// The number of cores the calling thread may run on (its affinity mask, as
// `taskset` or a container's CPU set leave it), at least 1. Work split over
// more threads than this only waits for itself.
MYLO_API unsigned usable_cores() noexcept;

}  // namespace mylo
