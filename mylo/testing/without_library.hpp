// A test run again as a child process on a machine where one of the
// project's libraries is missing: the child finds the project's libraries
// only through a folder of links to them that leaves that one out.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "mylo/testing/child_process.hpp"
#include "mylo/testing/mapped_libraries.hpp"
#include "mylo/testing/test_util.hpp"

namespace mylo::testing {

// Runs this test program again as the one test `test_name` (for at most
// two minutes), with every libmylo_*.so beside libmylo_tramble.so except
// `left_out` linked into `dir` and only `dir` on the library path. `mark`
// is set in the child's environment, so the test knows it is the child.
inline ChildResult run_without_library(const std::string& left_out, const char* mark,
                                       const std::string& test_name, const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  const std::string tramble_lib = mapped(mapped_libraries(), "libmylo_tramble.so");
  if (tramble_lib.empty()) throw std::runtime_error("libmylo_tramble.so is not loaded");
  fs::create_directories(dir);
  for (const auto& e : fs::directory_iterator(fs::path(tramble_lib).parent_path())) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("libmylo_") && name.ends_with(".so") && name != left_out)
      fs::create_symlink(e.path(), dir / name);
  }
  EnvGuard path("LD_LIBRARY_PATH"), marked(mark), shards("GTEST_TOTAL_SHARDS"), shard("GTEST_SHARD_INDEX");
  ::setenv("LD_LIBRARY_PATH", dir.c_str(), 1);
  ::setenv(mark, "1", 1);
  ::unsetenv("GTEST_TOTAL_SHARDS");
  ::unsetenv("GTEST_SHARD_INDEX");
  return run_child({fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + test_name}, "", 120);
}

}  // namespace mylo::testing
