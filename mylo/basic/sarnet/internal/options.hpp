// Reading text options of a flat configuration.
#pragma once

#include <memory>
#include <string>

#include "mylo/utils/tramble/config/cfg.hpp"

namespace mylo::sarnet::internal {

// The text option `name`: AttributeError when there is no configuration or
// no such option, TypeError when it is not a text.
std::string text_option(const std::shared_ptr<tramble::CFG>& args, const char* name);

}  // namespace mylo::sarnet::internal
