#include "mylo/sensor/sensor/sensor.hpp"

namespace mylo::sensor {

Sensor::~Sensor() = default;

void Sensor::start(const std::optional<std::string>&, std::pair<int, int>) {}

void Sensor::stop() {}

std::shared_ptr<brindle::RGBD> Sensor::get_rgbd(const std::shared_ptr<tramble::WorkSpace>&, double, double) {
  return nullptr;
}

}  // namespace mylo::sensor
