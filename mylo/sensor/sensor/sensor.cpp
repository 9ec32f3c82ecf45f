/*
 * Empty bodies for the base camera operations: start and stop ignore their arguments and do
 * nothing, and get_rgbd always returns null.
 */
#include "mylo/sensor/sensor/sensor.hpp"

namespace mylo::sensor {

Sensor::~Sensor() = default;

void Sensor::start(const std::optional<std::string>&, std::array<int, 2>) {}

void Sensor::stop() {}

std::shared_ptr<brindle::RGBD> Sensor::get_rgbd(const std::optional<tramble::WorkSpace>&, bool, double,
                                                double) {
  return nullptr;
}

}  // namespace mylo::sensor
