// The text of a MYLO_FAKE_<CAMERA> variable (see backend_choice.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mylo::camera_layer {

struct FakeSpec {
  int count = 0;                      // cameras, 0 to 64
  std::optional<std::string> folder;  // none: synthetic frames
};

// "N" or "N:<folder>", N from 0 to 64 (one or two digits). ValueError naming
// `variable` for any other text; the folder text is checked as a path.
FakeSpec parse_fake_spec(std::string_view variable, std::string_view text);

}  // namespace mylo::camera_layer
