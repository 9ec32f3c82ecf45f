// Tests of code that ends the process: while an ExitTrap lives, the exit
// hook throws ExitCalled instead of ending the process.
//
//   mylo::testing::ExitTrap trap;
//   EXPECT_EQ(mylo::testing::exit_code_of([&] { loop.run(); }), 0);
#pragma once

#include <optional>
#include <utility>

#include "mylo/utils/tramble/values/exit_hook.hpp"

namespace mylo::testing {

struct ExitCalled {
  int code;
};

class ExitTrap {
 public:
  ExitTrap() : old_(set_exit_hook([](int code) { throw ExitCalled{code}; })) {}
  ~ExitTrap() { set_exit_hook(std::move(old_)); }
  ExitTrap(const ExitTrap&) = delete;
  ExitTrap& operator=(const ExitTrap&) = delete;

 private:
  ExitHook old_;
};

// The exit code when `fn` ended the process through the hook; none when it
// returned.
template <class F>
std::optional<int> exit_code_of(F&& fn) {
  try {
    fn();
  } catch (const ExitCalled& e) {
    return e.code;
  }
  return std::nullopt;
}

}  // namespace mylo::testing
