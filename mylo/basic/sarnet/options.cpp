/*
 * Reads one option of a flat configuration as text: AttributeError when no configuration is given,
 * TypeError when the stored value is not a string.
 */
#include "mylo/basic/sarnet/internal/options.hpp"

#include <fmt/format.h>

#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::sarnet::internal {

std::string text_option(const std::shared_ptr<tramble::CFG>& args, const char* name) {
  if (!args) throw AttributeError(fmt::format("no configuration: cannot read '{}'", name));
  const Value v = args->get(name);
  if (!v.is_str()) throw TypeError(fmt::format("option '{}' must be a text, not {}", name, v.type_name()));
  return v.as_str();
}

}  // namespace mylo::sarnet::internal
