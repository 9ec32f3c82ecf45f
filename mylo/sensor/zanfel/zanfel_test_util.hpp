// Test helpers of the Azure Kinect driver: a fake camera, scripted key
// windows, and the driver's configuration.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mylo/sensor/corvex/corvex_test_util.hpp"
#include "mylo/sensor/zanfel/kasensor.hpp"

namespace mylo::zanfel::testing {

using omnivel::CFG;

// The options start() and the frame builder read, plus what the base's loop
// reads.
inline std::shared_ptr<CFG> ka_cfg(const std::string& root_dir) {
  auto cfg = corvex::testing::sensor_cfg({"save_image"}, root_dir);
  cfg->set("align_depth_to_color", Value(true));
  cfg->set("device", Value(0));
  cfg->set("window_size", Value::tuple({Value(800), Value(1200)}));
  return cfg;
}

// A copy of `cfg` without the option `name`.
inline std::shared_ptr<CFG> without(const std::shared_ptr<CFG>& cfg, const std::string& name) {
  auto out = std::make_shared<CFG>();
  for (const auto& [key, value] : cfg->attrs())
    if (key != name) out->set(key, value);
  return out;
}

// The fake back-end with one camera and scripted key windows (the last one
// made kept), on top of the sequence tools' scripted image windows.
class KASensorTest : public corvex::testing::SensorTest {
 protected:
  void SetUp() override {
    SensorTest::SetUp();
    fake = std::make_shared<ka::FakeBackend>(1);
    old_backend = ka::set_backend(fake);
    old_factory = set_key_window_factory([this] {
      auto w = std::make_shared<ScriptedKeyWindow>();
      key_windows.push_back(w);
      return w;
    });
  }
  void TearDown() override {
    set_key_window_factory(old_factory);
    ka::set_backend(old_backend);
    SensorTest::TearDown();
  }
  std::shared_ptr<KASensor> kinect(std::shared_ptr<CFG> cfg = nullptr) {
    return ostrel::make<KASensor>({.args = cfg ? cfg : ka_cfg(tmp.path())});
  }
  std::shared_ptr<ScriptedKeyWindow> last_window() const {
    return key_windows.empty() ? nullptr : key_windows.back();
  }

  std::shared_ptr<ka::FakeBackend> fake;
  std::shared_ptr<ka::Backend> old_backend;
  KeyWindowFactory old_factory;
  std::vector<std::shared_ptr<ScriptedKeyWindow>> key_windows;
};

}  // namespace mylo::zanfel::testing
