// Shared parts of the sequence tools' tests: an image folder, its
// configuration, scripted windows and a throwing exit hook.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <string>

#include "mylo/basic/ostrel/basobj.hpp"
#include "mylo/testing/exit_trap.hpp"
#include "mylo/testing/test_util.hpp"
#include "mylo/utils/tramble/display/window.hpp"

namespace mylo::sarnet::testing {

using mylo::testing::capture_stdout;
using mylo::testing::exit_code_of;
using mylo::testing::ExitCalled;
using mylo::testing::TempDir;
using tramble::CFG;

inline void write_png(const std::string& path, const cv::Mat& m) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  ASSERT_TRUE(cv::imwrite(path, m)) << path;
}

// A colour image whose pixels all hold (b, g, r) = (v, v + 1, v + 2).
inline cv::Mat colour(int v, cv::Size size = {6, 4}) {
  return cv::Mat(size, CV_8UC3, cv::Scalar(v, v + 1, v + 2));
}

// The name of image i: "00", "01", ...
inline std::string stem(int i) { return (i < 10 ? "0" : "") + std::to_string(i); }

class SeqToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    windows = std::make_shared<tramble::ScriptedWindows>();
    old_windows = tramble::set_image_windows(windows);
  }
  void TearDown() override { tramble::set_image_windows(old_windows); }
  // n colour images image/00.png ... with values 10, 20, ...
  void make_images(int n, cv::Size size = {6, 4}) {
    for (int i = 0; i < n; ++i) write_png(tmp / ("image/" + stem(i) + ".png"), colour(10 * (i + 1), size));
  }
  // The folder's configuration; wait_key none: without the option; colour
  // false: depth images ("depth/*") in place of colour ones.
  std::shared_ptr<CFG> folder_cfg(std::optional<bool> wait_key, bool colour = true) const {
    auto cfg = std::make_shared<CFG>();
    cfg->set("root_dir", Value(tmp.path()));
    cfg->set(colour ? "im_suffixes" : "depth_suffixes", Value(colour ? "image/*" : "depth/*"));
    cfg->set("depth_min", Value(300));
    cfg->set("depth_max", Value(1200));
    if (wait_key) cfg->set("wait_key", Value(*wait_key));
    cfg->set("window_size", Value::tuple({300, 500}));
    return cfg;
  }
  // The same configuration as a file.
  std::string folder_cfg_file(bool wait_key) const {
    return tmp.write("loop.cfg",
                     "[path]\nroot_dir = " + tmp.path() +
                         "\nim_suffixes = image/*\n[flag]\nwait_key = " + (wait_key ? "True" : "False") +
                         "\nwindow_size = (300, 500)\ndepth_min = 300\ndepth_max = 1200\n");
  }
  void push_keys(std::initializer_list<int> keys) {
    for (int k : keys) windows->push_key(k);
  }
  TempDir tmp;
  std::shared_ptr<tramble::ScriptedWindows> windows;
  std::shared_ptr<tramble::ImageWindows> old_windows;
  mylo::testing::ExitTrap exit_trap;
};

}  // namespace mylo::sarnet::testing
