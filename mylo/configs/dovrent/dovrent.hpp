// The viewer's built-in default configuration, used when its configuration
// file does not exist.
#pragma once

#include <memory>

#include "mylo/utils/tramble/config/cfg.hpp"
#include "mylo/utils/tramble/values/export.hpp"

namespace mylo::dovrent {

// A new sectioned configuration with the sections flag, preprocess, path,
// sensor and disp (38 options in all). Every call builds new sections and a
// new depth_scale_params list, so a caller may change its configuration in
// place without touching any other.
MYLO_API std::shared_ptr<tramble::CFG> default_args();

}  // namespace mylo::dovrent
