/*
 * Checks that a replaced hook receives the exit code, and that both the default hook and a hook
 * that returns end the process with that code.
 */
#include "mylo/utils/tramble/values/exit_hook.hpp"

#include <gtest/gtest.h>

namespace mylo {
namespace {

struct Exited {
  int code;
};

TEST(ExitHook, ReplacedHookSeesTheCode) {
  ExitHook previous = set_exit_hook([](int code) { throw Exited{code}; });
  try {
    exit_process(3);
  } catch (const Exited& e) {
    EXPECT_EQ(e.code, 3);
  }
  set_exit_hook(previous);
}

TEST(ExitHook, DefaultEndsTheProcess) {
  // EXPECT_EXIT runs the call in a child process, so the real std::exit does not end the test
  // binary.
  EXPECT_EXIT(exit_process(0), ::testing::ExitedWithCode(0), "");
  // A hook that returns still ends the process.
  ExitHook previous = set_exit_hook([](int) {});
  EXPECT_EXIT(exit_process(4), ::testing::ExitedWithCode(4), "");
  set_exit_hook(previous);
}

}  // namespace
}  // namespace mylo
