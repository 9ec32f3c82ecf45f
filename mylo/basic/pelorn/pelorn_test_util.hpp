// Test helpers of the sequence tools: scripted windows that keep every
// picture shown and refuse to wait for ever, a throwing exit hook and a
// stand-in for the console's "clear" program.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>  // event codes only
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "mylo/testing/exit_trap.hpp"
#include "mylo/testing/test_util.hpp"
#include "mylo/utils/tramble/display/window.hpp"

namespace mylo::pelorn::testing {

// Scripted windows that also keep every picture shown, in order, and fail
// the test (by throwing) once a loop keeps waiting long after its script
// ran out.
class RecordingWindows : public tramble::ScriptedWindows {
 public:
  std::vector<std::pair<std::string, cv::Mat>> shown;
  int waits = 0;

  void show(const std::string& title, const cv::Mat& im) override {
    ScriptedWindows::show(title, im);
    shown.emplace_back(title, im.clone());
  }
  int wait_key(int delay_ms) override {
    if (++waits > 2000) throw std::runtime_error("the loop is still waiting after its script ended");
    return ScriptedWindows::wait_key(delay_ms);
  }
};

// One step of a script for the window "viewer".
struct Step {
  enum Kind { Move, Click, Key } kind;
  int a = 0, b = 0;
};
inline Step move(int x, int y) { return {Step::Move, x, y}; }
inline Step click(int x, int y) { return {Step::Click, x, y}; }
inline Step key(int k) { return {Step::Key, k, 0}; }
// A key poll that sees no key.
inline Step idle() { return key(-1); }

inline void push_script(RecordingWindows& win, const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    if (s.kind == Step::Key)
      win.push_key(s.a);
    else
      win.push_mouse("viewer", s.kind == Step::Move ? cv::EVENT_MOUSEMOVE : cv::EVENT_LBUTTONDOWN, s.a, s.b,
                     s.kind == Step::Click ? cv::EVENT_FLAG_LBUTTON : 0);
  }
}

using mylo::testing::ExitCalled;

// Scripted windows, a throwing exit hook, and a "clear" program that counts
// its runs, for one test.
class SequenceToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    windows = std::make_shared<RecordingWindows>();
    old_windows = tramble::set_image_windows(windows);
    tmp.write("bin/clear", "#!/bin/sh\necho run >> '" + clear_log() + "'\n", 0755);
    path.emplace(tmp / "bin");
  }
  void TearDown() override { tramble::set_image_windows(old_windows); }
  std::string clear_log() const { return tmp / "clear.log"; }
  // How many times "clear" ran.
  int clears() const {
    const std::string log = mylo::testing::read_file(clear_log());
    return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
  }
  // The exit code of `fn`, which must end the process; -100 when it did not.
  template <class F>
  int exit_code(F&& fn) {
    return mylo::testing::exit_code_of(fn).value_or(-100);
  }

  mylo::testing::TempDir tmp;
  std::optional<mylo::testing::PrependPath> path;
  std::shared_ptr<RecordingWindows> windows;
  std::shared_ptr<tramble::ImageWindows> old_windows;
  mylo::testing::ExitTrap exit_trap;
};

}  // namespace mylo::pelorn::testing
