// Image windows, key polling and mouse callbacks behind one small interface,
// so that key-driven loops can run against scripted keys and mouse events in
// tests. The default implementation is OpenCV's highgui; set_image_windows()
// replaces it for the whole process.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <variant>
#include <vector>

#include "mylo/utils/tramble/values/export.hpp"

namespace mylo::tramble {

// A mouse callback: the event (cv::MouseEventTypes), the position in picture
// pixels (x the column, y the row) and the flags (cv::MouseEventFlags).
using MouseCallback = std::function<void(int event, int x, int y, int flags)>;

class MYLO_API ImageWindows {
 public:
  virtual ~ImageWindows() = default;
  // Creates the window `title` (cv::WindowFlags) or reuses an existing one.
  virtual void named_window(const std::string& title, int flags) = 0;
  virtual void resize_window(const std::string& title, int width, int height) = 0;
  // Shows `im` in the window `title`, creating it when needed.
  virtual void show(const std::string& title, const cv::Mat& im) = 0;
  // Lets the windows process events for up to `delay_ms` (0: until a key)
  // and returns the key pressed, or -1.
  virtual int wait_key(int delay_ms) = 0;
  virtual void destroy_window(const std::string& title) = 0;
  virtual void destroy_all_windows() = 0;
  // Makes `callback` the mouse callback of the existing window `title`,
  // replacing any earlier one; an empty function removes it. The callback
  // runs only while a thread is inside wait_key, on that thread. A destroyed
  // window loses its callback.
  virtual void set_mouse_callback(const std::string& title, MouseCallback callback) = 0;
};

// OpenCV highgui windows.
class MYLO_API HighguiWindows : public ImageWindows {
 public:
  void named_window(const std::string& title, int flags) override;
  void resize_window(const std::string& title, int width, int height) override;
  void show(const std::string& title, const cv::Mat& im) override;
  int wait_key(int delay_ms) override;
  void destroy_window(const std::string& title) override;
  void destroy_all_windows() override;
  void set_mouse_callback(const std::string& title, MouseCallback callback) override;
};

// Windows for tests: nothing is drawn; calls are recorded. The script is a
// queue of keys and mouse events: each wait_key delivers the mouse events at
// the front of the queue to the callbacks of their windows (on the waiting
// thread, in order), then takes the next key and returns it; -1 once the
// script is used up. A scripted key -1 is a wait in which no key is pressed,
// so mouse events can be spread over several waits:
//   win.push_mouse("viewer", cv::EVENT_LBUTTONDOWN, 10, 20);
//   win.push_key(-1);                 // the first wait: the click, no key
//   win.push_key(' ');                // the second wait: space
// An event for a window without a callback is dropped.
class MYLO_API ScriptedWindows : public ImageWindows {
 public:
  struct Window {
    int flags = 0;
    int width = -1, height = -1;  // -1: never resized
    cv::Mat image;                // last image shown
    int shows = 0;
  };

  struct MouseEvent {
    std::string title;
    int event = 0, x = 0, y = 0, flags = 0;
  };

  explicit ScriptedWindows(std::vector<int> keys = {});

  void push_key(int key);
  void push_mouse(const std::string& title, int event, int x, int y, int flags = 0);
  // Copies of the recorded windows, by title.
  std::map<std::string, Window> windows() const;
  // Every call in order, e.g. "named_window image 0", "show image",
  // "set_mouse_callback image" (" none" appended when removed), and each
  // mouse event delivered as "mouse image <event> <x> <y> <flags>".
  std::vector<std::string> calls() const;

  void named_window(const std::string& title, int flags) override;
  void resize_window(const std::string& title, int width, int height) override;
  void show(const std::string& title, const cv::Mat& im) override;
  int wait_key(int delay_ms) override;
  void destroy_window(const std::string& title) override;
  void destroy_all_windows() override;
  void set_mouse_callback(const std::string& title, MouseCallback callback) override;

 private:
  mutable std::mutex mutex_;
  std::deque<std::variant<int, MouseEvent>> script_;
  std::map<std::string, Window> windows_;
  std::map<std::string, MouseCallback> mouse_callbacks_;
  std::vector<std::string> calls_;
};

// The windows in use (HighguiWindows until replaced).
MYLO_API std::shared_ptr<ImageWindows> image_windows();
// Replaces the windows in use and returns the previous ones; a null pointer
// restores the default.
MYLO_API std::shared_ptr<ImageWindows> set_image_windows(std::shared_ptr<ImageWindows> windows);

}  // namespace mylo::tramble
