// Test helpers for Tk windows: a fixture that owns an app (skipped without
// a display) and timers that drive windows from inside their event loop.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>

#include "mylo/utils/tolvin/tk.hpp"

namespace mylo::tolvin::testing {

inline bool have_display() { return ::getenv("DISPLAY") != nullptr; }

class TkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_display()) GTEST_SKIP() << "no display (run the tests under xvfb-run)";
    app_ = std::make_unique<TkApp>();
  }
  void TearDown() override { app_.reset(); }

  TkApp& app() { return *app_; }

 private:
  std::unique_ptr<TkApp> app_;
};

// Sets the open hook of TkApp for the current scope.
class OpenHook {
 public:
  explicit OpenHook(std::function<void(TkApp&)> hook) : previous_(TkApp::set_open_hook(std::move(hook))) {}
  ~OpenHook() { TkApp::set_open_hook(std::move(previous_)); }
  OpenHook(const OpenHook&) = delete;
  OpenHook& operator=(const OpenHook&) = delete;

 private:
  std::function<void(TkApp&)> previous_;
};

// Runs `action` from the event loop of `tk` once `ready()` holds, checking
// every 20 ms; after `max_tries` checks it runs `action` anyway, so a test
// never waits for ever on a window that did not show up.
inline void after_ready(const TkRef& tk, std::function<bool()> ready, std::function<void()> action,
                        int max_tries = 250) {
  auto tries = std::make_shared<int>(0);
  auto name = std::make_shared<std::string>();
  *name = tk.create_command([tk, ready, action, tries, name, max_tries](const std::vector<std::string>&) {
    if (ready() || ++*tries >= max_tries) {
      tk.delete_command(*name);  // the command's own state lives until it returns
      action();
    } else {
      tk.call({"after", 20, *name});
    }
    return std::string();
  });
  tk.call({"after", 20, *name});
}

}  // namespace mylo::tolvin::testing
