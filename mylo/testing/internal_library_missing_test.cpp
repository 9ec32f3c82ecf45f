// Without the window and video library beside libmylo_tramble.so (as for any
// library tramble opens on first use), the first window call fails with an OSError that names the library and
// the loader's message, and the next call tries again. The program loads a copy of libmylo_tramble.so from a
// folder of its own with dlopen (it does not link it).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <typeinfo>

#include "mylo/testing/mapped_libraries.hpp"
#include "mylo/testing/test_util.hpp"
#include "mylo/utils/tramble/display/window.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

#ifndef MYLO_TRAMBLE_LIB
#error "MYLO_TRAMBLE_LIB must name libmylo_tramble.so"
#endif

namespace mylo::tramble {
namespace {

TEST(InternalLibraryMissing, FirstWindowCallFailsWithOSError) {
  mylo::testing::TempDir tmp;
  std::string copy = tmp / "libmylo_tramble.so";
  std::filesystem::copy_file(MYLO_TRAMBLE_LIB, copy);
  void* handle = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  // mylo::tramble::image_windows()
  using ImageWindowsFn = std::shared_ptr<ImageWindows> (*)();
  auto image_windows_fn =
      reinterpret_cast<ImageWindowsFn>(::dlsym(handle, "_ZN4mylo7tramble13image_windowsEv"));
  ASSERT_NE(image_windows_fn, nullptr) << ::dlerror();

  auto windows = image_windows_fn();
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      windows->wait_key(1);
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      // The error classes' type information lives in the copy of tramble
      // (this program links no tramble), so the kind is checked by name.
      EXPECT_STREQ(typeid(e).name(), "N4mylo7OSErrorE");
      std::string msg = e.what();
      EXPECT_NE(msg.find(tmp / "libmylo_tramble_gui.so"), std::string::npos) << msg;
      EXPECT_NE(msg.find("cannot open shared object file"), std::string::npos) << msg;
    }
  }
  EXPECT_EQ(mylo::testing::mapped(mylo::testing::mapped_libraries(), "libmylo_tramble_gui.so"), "");
  // The copy stays loaded: `windows` was made by it.
}

}  // namespace
}  // namespace mylo::tramble
