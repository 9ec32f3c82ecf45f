// The key-callback window of the Azure Kinect driver: a window that exists to
// receive keys. Keys reach their callbacks only while someone processes the
// window's events (poll_events).
//
// Which window a new one is comes from the process's factory: the default
// opens Open3D's key-callback visualiser (an OpenGL window; key codes are
// GLFW's, Escape = 256); tests set a factory of ScriptedKeyWindow.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "mylo/utils/tramble/values/export.hpp"

namespace mylo::zanfel {

// The window's key code of the Escape key.
inline constexpr int kKeyEscape = 256;

class MYLO_API KeyWindow {
 public:
  // Called with the window; its result is handed back to the window (true:
  // redraw).
  using KeyCallback = std::function<bool(KeyWindow&)>;

  virtual ~KeyWindow();
  // Opens the window; false when it cannot be opened.
  virtual bool create_window(const std::string& title, int width, int height) = 0;
  virtual void register_key_callback(int key, KeyCallback callback) = 0;
  // Processes the pending events, running the callbacks of pressed keys;
  // false once the window was closed.
  virtual bool poll_events() = 0;
};

// Makes the windows of this process; null restores Open3D's window. Returns
// the factory it replaces.
using KeyWindowFactory = std::function<std::shared_ptr<KeyWindow>()>;
MYLO_API KeyWindowFactory set_key_window_factory(KeyWindowFactory factory);
// A new window of the current factory (not yet opened).
MYLO_API std::shared_ptr<KeyWindow> make_key_window();
// Open3D's key-callback visualiser.
MYLO_API std::shared_ptr<KeyWindow> make_open3d_key_window();

// A window without a screen: it keeps what it was opened with and runs the
// callbacks of the keys a test pressed when its events are polled.
class MYLO_API ScriptedKeyWindow : public KeyWindow {
 public:
  bool created = false;
  std::string title;
  int width = 0, height = 0;
  std::map<int, KeyCallback> callbacks;
  int polls = 0;

  bool create_window(const std::string& t, int w, int h) override;
  void register_key_callback(int key, KeyCallback callback) override;
  bool poll_events() override;
  // Queues a key press for the next poll.
  void press(int key) { pressed_.push_back(key); }

 private:
  std::deque<int> pressed_;
};

}  // namespace mylo::zanfel
