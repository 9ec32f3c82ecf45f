// Test helpers: a fresh temporary folder per test, removed afterwards, and
// small file helpers for fixtures.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace mylo::testing {

class TmpDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "mylo_test_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    if (!old_cwd_.empty()) std::filesystem::current_path(old_cwd_);
    std::error_code ec;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(dir_, ec);
  }

  // Absolute path of `name` inside the temporary folder.
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Makes the temporary folder the working directory until the test ends.
  void enter() {
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }

  static void write_file(const std::string& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string read_file(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static bool exists(const std::string& p) { return std::filesystem::exists(p); }

  std::filesystem::path dir_;
  std::filesystem::path old_cwd_;
};

}  // namespace mylo::testing
