/*
 * Defines the looper interface's out-of-line destructor and the default SensorLooper, which stores
 * its construction arguments and, for each frame, shows it and polls keys briefly.
 */
#include "mylo/basic/sarnet/looper.hpp"

#include <utility>

#include "mylo/utils/tramble/display/window.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::sarnet {

Looper::~Looper() = default;

SensorLooper::SensorLooper(std::shared_ptr<CFG> a, std::optional<std::string> path, std::string t)
    : args(std::move(a)), cfg_path(std::move(path)), tag(std::move(t)) {}

void SensorLooper::run(const std::shared_ptr<RGBD>& rgbd, const Value&) {
  MYLO_ASSERT(rgbd != nullptr);
  rgbd->show("viewer");
  tramble::image_windows()->wait_key(10);
}

}  // namespace mylo::sarnet
