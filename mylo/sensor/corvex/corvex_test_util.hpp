// Test helpers of the sensor base: a driver with numbered synthetic frames,
// its configuration, and the scripted-window fixture of the sequence tools.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "mylo/basic/ostrel/basobj.hpp"
#include "mylo/basic/pelorn/pelorn_test_util.hpp"
#include "mylo/sensor/corvex/sensor.hpp"

namespace mylo::corvex::testing {

inline constexpr int kWidth = 64, kHeight = 48;

// The frame source ran out of frames.
struct NoMoreFrames : std::runtime_error {
  NoMoreFrames() : std::runtime_error("no more frames") {}
};

// A driver whose i-th frame (from 1) has the colour (10 i mod 256, 100, 200)
// in red-green-blue order and the depth 500 + i everywhere. It records the
// frames it gave and the hook calls.
class NumberedCamera : public Sensor {
 public:
  bool with_rgb = true, with_depth = true;
  // Frames it gives before the source fails; -1: no end.
  int limit = -1;
  // Calls (1-based) that give no frame.
  std::vector<int> no_frame_at;
  // Runs before each frame is built (the call number).
  std::function<void(int)> on_call;

  int calls = 0;
  std::vector<std::shared_ptr<RGBD>> frames;
  std::vector<std::optional<std::string>> commands;
  std::vector<std::string> hooks;

  std::shared_ptr<RGBD> get_rgbd(const ostrel::GetRgbdArgs& = {}) override {
    const int i = ++calls;
    if (on_call) on_call(i);
    if (limit >= 0 && static_cast<int>(frames.size()) >= limit) throw NoMoreFrames();
    for (int n : no_frame_at)
      if (n == i) return nullptr;
    ostrel::GetRgbdArgs a;
    if (with_rgb) a.rgb = cv::Mat(kHeight, kWidth, CV_8UC3, cv::Scalar((10 * i) % 256, 100, 200));
    if (with_depth) a.depth = cv::Mat(kHeight, kWidth, CV_16UC1, cv::Scalar(500 + i));
    auto frame = BasIm::get_rgbd(a);
    frames.push_back(frame);
    return frame;
  }
  void start() override {
    Sensor::start();
    hooks.push_back("start");
  }
  void stop() override {
    Sensor::stop();
    hooks.push_back("stop");
  }
  void detect_single() override {
    Sensor::detect_single();
    hooks.push_back("detect_single");
  }
  void do_command(const std::optional<std::string>& command) override {
    Sensor::do_command(command);
    commands.push_back(command);
  }
};

inline Value names(const std::vector<std::string>& commands) {
  std::vector<Value> items(commands.begin(), commands.end());
  return Value::list(items);
}

// The options the loop, the frame source and the captures read.
inline std::shared_ptr<CFG> sensor_cfg(const std::vector<std::string>& commands,
                                       const std::string& root_dir) {
  auto cfg = std::make_shared<CFG>();
  cfg->set("command", names(commands));
  cfg->set("mspf", Value(1));
  cfg->set("text_scale", Value(0.4));
  cfg->set("text_color", Value::tuple({Value(0), Value(0), Value(255)}));
  cfg->set("bound_margin", Value(5));
  cfg->set("depth_min", Value(300));
  cfg->set("depth_max", Value(1200));
  cfg->set("root_dir", Value(root_dir));
  return cfg;
}

// Scripted windows, a throwing exit hook and a temporary folder.
class SensorTest : public pelorn::testing::SequenceToolTest {
 protected:
  std::shared_ptr<NumberedCamera> camera(const std::vector<std::string>& commands) {
    return ostrel::make<NumberedCamera>({.args = sensor_cfg(commands, tmp.path())});
  }
  // Runs the loop to its end: the exit code (-100 when the loop returned).
  int run(Sensor& s) {
    return exit_code([&] { s.run(); });
  }
};

}  // namespace mylo::corvex::testing
