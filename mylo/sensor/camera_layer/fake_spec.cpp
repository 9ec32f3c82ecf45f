/*
 * Parses fake-camera text of the form "N" or "N:<folder>" into a count and an optional folder,
 * rejecting anything else with a ValueError that names the variable.
 */
#include "mylo/sensor/camera_layer/fake_spec.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo::camera_layer {

FakeSpec parse_fake_spec(std::string_view variable, std::string_view text) {
  const auto bad = [&] {
    return ValueError(
        fmt::format("{}: expected \"N\" or \"N:<folder>\" with N from 0 to 64, got '{}'", variable, text));
  };
  const auto colon = text.find(':');
  // With no colon, npos makes the count the whole text.
  const std::string_view count = text.substr(0, colon);
  // Allowing at most two digits keeps stoi within range. "123" fails here, and "65" fails at the
  // limit check below.
  if (count.empty() || count.size() > 2 ||
      !std::all_of(count.begin(), count.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw bad();
  FakeSpec spec;
  spec.count = std::stoi(std::string(count));
  if (spec.count > 64) throw bad();
  if (colon != std::string_view::npos) {
    spec.folder = std::string(text.substr(colon + 1));
    // "1:" names an empty folder and is refused.
    if (spec.folder->empty()) throw bad();
    check_path_text(*spec.folder);
  }
  return spec;
}

}  // namespace mylo::camera_layer
