/*
 * Keeps the process-wide key-window factory behind a mutex and implements the scripted window.
 * set_key_window_factory swaps in a factory and returns the old one. make_key_window falls back to
 * Open3D's window when the factory is empty. ScriptedKeyWindow records what it was opened with and
 * runs queued presses at each poll.
 */
#include "mylo/sensor/zanfel/key_window.hpp"

#include <mutex>
#include <utility>

namespace mylo::zanfel {

KeyWindow::~KeyWindow() = default;

namespace {
std::mutex factory_mutex;
KeyWindowFactory& factory() {
  // A function-local static is built on first use.
  static KeyWindowFactory f;
  return f;
}
}  // namespace

KeyWindowFactory set_key_window_factory(KeyWindowFactory f) {
  std::lock_guard lock(factory_mutex);
  return std::exchange(factory(), std::move(f));
}

std::shared_ptr<KeyWindow> make_key_window() {
  KeyWindowFactory f;
  {
    std::lock_guard lock(factory_mutex);
    // The factory is copied and then called outside the lock, so a factory that itself calls
    // set_key_window_factory does not block on the non-recursive mutex.
    f = factory();
  }
  return f ? f() : make_open3d_key_window();
}

bool ScriptedKeyWindow::create_window(const std::string& t, int w, int h) {
  created = true;
  title = t;
  width = w;
  height = h;
  return true;
}

void ScriptedKeyWindow::register_key_callback(int key, KeyCallback callback) {
  callbacks[key] = std::move(callback);
}

bool ScriptedKeyWindow::poll_events() {
  ++polls;
  // Presses with no registered callback are dropped. A callback that presses again is run within
  // this same poll, because the loop runs until the queue is empty.
  while (!pressed_.empty()) {
    const int key = pressed_.front();
    pressed_.pop_front();
    if (auto it = callbacks.find(key); it != callbacks.end()) it->second(*this);
  }
  return true;
}

}  // namespace mylo::zanfel
