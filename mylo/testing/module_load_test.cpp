// Loading a module's library prints nothing, starts no thread, creates no
// file and maps no window toolkit, video framework, image codecs, PDF
// renderer, camera protocol stack or Tcl/Tk. The program does not
// link the library: it loads it with dlopen, in a fresh working directory.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mylo/testing/mapped_libraries.hpp"

#ifndef MYLO_MODULE_LIB
#error "MYLO_MODULE_LIB must name the library to load"
#endif

namespace {

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

std::size_t thread_count() { return entries("/proc/self/task").size(); }

TEST(ModuleLoad, PrintsNothingStartsNoThreadCreatesNoFile) {
  ASSERT_EQ(dlopen(MYLO_MODULE_LIB, RTLD_NOW | RTLD_NOLOAD), nullptr) << "already loaded";
  std::string tmpl = (std::filesystem::temp_directory_path() / "mylo-load-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(tmpl);

  std::size_t threads = thread_count();
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  void* handle = dlopen(MYLO_MODULE_LIB, RTLD_NOW | RTLD_LOCAL);
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_NE(handle, nullptr) << dlerror();
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  EXPECT_EQ(thread_count(), threads);
  EXPECT_TRUE(entries(tmpl).empty());

  std::filesystem::current_path(old);
  std::filesystem::remove_all(tmpl);
}

// Loads the library in a child process, so that the test above still finds
// it unloaded, and prints what it mapped of OpenCV's highgui, videoio or
// imgcodecs, Qt, GStreamer, GDAL, Poppler, glib, Aravis, Tcl/Tk or its fonts.
TEST(ModuleLoad, MapsNoHeavyFramework) {
  EXPECT_EXIT(
      {
        if (dlopen(MYLO_MODULE_LIB, RTLD_NOW | RTLD_LOCAL) == nullptr) {
          std::fprintf(stderr, "%s\n", dlerror());
          std::_Exit(2);
        }
        auto found = mylo::testing::heavy_libraries(mylo::testing::mapped_libraries());
        for (const auto& lib : found) std::fprintf(stderr, "mapped %s\n", lib.c_str());
        std::_Exit(found.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

#ifdef MYLO_MODULE_UNMAPPED
// Loading the library maps none of the libraries MYLO_MODULE_UNMAPPED names
// (comma-separated file-name prefixes): those it opens on first use only.
TEST(ModuleLoad, MapsNoLibraryItOpensOnFirstUse) {
  EXPECT_EXIT(
      {
        if (dlopen(MYLO_MODULE_LIB, RTLD_NOW | RTLD_LOCAL) == nullptr) {
          std::fprintf(stderr, "%s\n", dlerror());
          std::_Exit(2);
        }
        const auto libs = mylo::testing::mapped_libraries();
        const std::string prefixes = MYLO_MODULE_UNMAPPED;
        bool found = false;
        for (std::size_t at = 0; at <= prefixes.size();) {
          std::size_t comma = prefixes.find(',', at);
          if (comma == std::string::npos) comma = prefixes.size();
          const std::string lib = mylo::testing::mapped(libs, prefixes.substr(at, comma - at));
          if (!lib.empty()) {
            std::fprintf(stderr, "mapped %s\n", lib.c_str());
            found = true;
          }
          at = comma + 1;
        }
        std::_Exit(found ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
