#include "mylo/sensor/sensor/sensor.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using mylo::sensor::Sensor;

TEST(Sensor, OperationsDoNothing) {
  Sensor s;
  s.start();
  s.start("0123", {640, 480});
  s.start(std::string("0123"));
  s.stop();
  EXPECT_EQ(s.get_rgbd(), nullptr);
  EXPECT_EQ(s.get_rgbd(nullptr, 300, 1200), nullptr);
}

}  // namespace
