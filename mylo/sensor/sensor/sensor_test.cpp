/*
 * Checks two things. First, the base Sensor's operations do nothing and give no frame for every
 * way of passing their arguments. Second, a subclass's overrides receive calls made through a base
 * reference.
 */
#include "mylo/sensor/sensor/sensor.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mylo/utils/tramble/geometry/workspace.hpp"

namespace {

using mylo::sensor::Sensor;
using mylo::tramble::WorkSpace;

TEST(Sensor, OperationsDoNothing) {
  Sensor s;
  s.start();
  s.start("0123", {640, 480});
  s.start(std::string("0123"));
  s.stop();
  EXPECT_EQ(s.get_rgbd(std::nullopt), nullptr);
  WorkSpace ws(std::nullopt, mylo::tramble::Box{0, 0, 10, 10});
  EXPECT_EQ(s.get_rgbd(ws, false, 300, 1200), nullptr);
  EXPECT_EQ(s.get_rgbd(ws, true), nullptr);
  // get_rgbd leaves the work space it was given unchanged.
  EXPECT_EQ(ws.bbox, (mylo::tramble::Box{0, 0, 10, 10}));
}

// A camera of a user's own: one override per operation, called through the
// base.
class Counting : public Sensor {
 public:
  void start(const std::optional<std::string>& serial = std::nullopt,
             std::array<int, 2> size = {1280, 720}) override {
    serial_ = serial;
    size_ = size;
  }
  void stop() override { ++stops_; }
  std::optional<std::string> serial_;
  std::array<int, 2> size_{};
  int stops_ = 0;
};

TEST(Sensor, DriverOverridesServeTheBase) {
  Counting c;
  Sensor& base = c;
  base.start("42");
  base.stop();
  EXPECT_EQ(c.serial_, "42");
  // The call went through Sensor&, so the default size came from the base declaration; here it
  // equals the subclass's default.
  EXPECT_EQ(c.size_, (std::array<int, 2>{1280, 720}));
  EXPECT_EQ(c.stops_, 1);
}

}  // namespace
