/*
 * Keeps one process-wide hook behind a mutex in a lazily built static; exit_process copies the
 * hook under the lock and calls it outside, so a hook may call set_exit_hook without deadlock.
 */
#include "mylo/utils/tramble/values/exit_hook.hpp"

#include <cstdlib>
#include <mutex>
#include <utility>

namespace mylo {

namespace {

struct HookSlot {
  std::mutex mutex;
  ExitHook hook;
};

HookSlot& slot() {
  static HookSlot s;
  return s;
}

}  // namespace

void exit_process(int code) {
  ExitHook hook;
  {
    std::lock_guard lock(slot().mutex);
    hook = slot().hook;
  }
  if (hook) hook(code);
  std::exit(code);
}

ExitHook set_exit_hook(ExitHook hook) {
  std::lock_guard lock(slot().mutex);
  return std::exchange(slot().hook, std::move(hook));
}

}  // namespace mylo
