/*
 * Implements the window back-ends behind ImageWindows and the registry that picks the active one.
 * HighguiWindows forwards every call to the GUI module, which is loaded at first use.
 * ScriptedWindows records each call as a text line, keeps the state of each window by title and
 * plays back a queue of keys and mouse events from wait_key, all under one mutex. image_windows
 * and set_image_windows share a process-wide registry guarded by its own mutex.
 */
#include "mylo/utils/tramble/display/window.hpp"

#include "mylo/utils/tramble/display/internal/gui_module.hpp"

namespace mylo::tramble {

// ---- highgui ----------------------------------------------------------------
// The calls run in the window and video library, loaded at the first of them.

void HighguiWindows::named_window(const std::string& title, int flags) {
  gui::gui_module().named_window(title, flags);
}

void HighguiWindows::resize_window(const std::string& title, int width, int height) {
  gui::gui_module().resize_window(title, width, height);
}

void HighguiWindows::show(const std::string& title, const cv::Mat& im) { gui::gui_module().show(title, im); }

int HighguiWindows::wait_key(int delay_ms) { return gui::gui_module().wait_key(delay_ms); }

void HighguiWindows::destroy_window(const std::string& title) { gui::gui_module().destroy_window(title); }

void HighguiWindows::destroy_all_windows() { gui::gui_module().destroy_all_windows(); }

void HighguiWindows::set_mouse_callback(const std::string& title, MouseCallback callback) {
  gui::gui_module().set_mouse_callback(title, std::move(callback));
}

// ---- scripted ---------------------------------------------------------------

ScriptedWindows::ScriptedWindows(std::vector<int> keys) : script_(keys.begin(), keys.end()) {}

void ScriptedWindows::push_key(int key) {
  std::lock_guard lock(mutex_);
  script_.emplace_back(key);
}

void ScriptedWindows::push_mouse(const std::string& title, int event, int x, int y, int flags) {
  std::lock_guard lock(mutex_);
  script_.emplace_back(MouseEvent{title, event, x, y, flags});
}

std::map<std::string, ScriptedWindows::Window> ScriptedWindows::windows() const {
  std::lock_guard lock(mutex_);
  return windows_;
}

std::vector<std::string> ScriptedWindows::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void ScriptedWindows::named_window(const std::string& title, int flags) {
  std::lock_guard lock(mutex_);
  calls_.push_back("named_window " + title + " " + std::to_string(flags));
  // try_emplace leaves an existing entry untouched, so naming a title again keeps its first flags.
  auto [it, fresh] = windows_.try_emplace(title);
  if (fresh) it->second.flags = flags;
}

void ScriptedWindows::resize_window(const std::string& title, int width, int height) {
  std::lock_guard lock(mutex_);
  calls_.push_back("resize_window " + title + " " + std::to_string(width) + " " + std::to_string(height));
  // operator[] creates the entry if the title was never named, so resize and show also work on
  // windows that were never opened.
  auto& w = windows_[title];
  w.width = width;
  w.height = height;
}

void ScriptedWindows::show(const std::string& title, const cv::Mat& im) {
  std::lock_guard lock(mutex_);
  calls_.push_back("show " + title);
  auto& w = windows_[title];
  // clone keeps the shown picture even if the caller later changes its buffer.
  w.image = im.clone();
  ++w.shows;
}

int ScriptedWindows::wait_key(int delay_ms) {
  std::unique_lock lock(mutex_);
  calls_.push_back("wait_key " + std::to_string(delay_ms));
  // Mouse events are dispatched and the loop goes on, so all events queued before a key run in one
  // wait_key call; an event for a title without a callback is dropped without being recorded.
  while (!script_.empty()) {
    auto item = std::move(script_.front());
    script_.pop_front();
    if (const int* key = std::get_if<int>(&item)) return *key;
    const MouseEvent& e = std::get<MouseEvent>(item);
    auto found = mouse_callbacks_.find(e.title);
    if (found == mouse_callbacks_.end()) continue;
    calls_.push_back("mouse " + e.title + " " + std::to_string(e.event) + " " + std::to_string(e.x) + " " +
                     std::to_string(e.y) + " " + std::to_string(e.flags));
    // The callback may use the windows itself: it runs unlocked, on a copy.
    MouseCallback callback = found->second;
    // The copy stays valid even if the callback destroys its window, which erases the stored one;
    // relocking before the loop resumes protects the queue.
    lock.unlock();
    callback(e.event, e.x, e.y, e.flags);
    lock.lock();
  }
  // An empty script returns -1, as when no key is pressed.
  return -1;
}

void ScriptedWindows::destroy_window(const std::string& title) {
  std::lock_guard lock(mutex_);
  calls_.push_back("destroy_window " + title);
  windows_.erase(title);
  mouse_callbacks_.erase(title);
}

void ScriptedWindows::destroy_all_windows() {
  std::lock_guard lock(mutex_);
  calls_.push_back("destroy_all_windows");
  windows_.clear();
  mouse_callbacks_.clear();
}

void ScriptedWindows::set_mouse_callback(const std::string& title, MouseCallback callback) {
  std::lock_guard lock(mutex_);
  // An empty callback is logged with "none" and removes the window's handler.
  calls_.push_back("set_mouse_callback " + title + (callback ? "" : " none"));
  if (callback)
    mouse_callbacks_[title] = std::move(callback);
  else
    mouse_callbacks_.erase(title);
}

// ---- registry ---------------------------------------------------------------

namespace {

struct Registry {
  std::mutex mutex;
  std::shared_ptr<ImageWindows> current;
};

Registry& registry() {
  static Registry r;  // made at first use
  return r;
}

}  // namespace

std::shared_ptr<ImageWindows> image_windows() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // The first lookup with nothing installed builds a HighguiWindows and keeps it.
  if (!r.current) r.current = std::make_shared<HighguiWindows>();
  return r.current;
}

std::shared_ptr<ImageWindows> set_image_windows(std::shared_ptr<ImageWindows> windows) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto prev = std::move(r.current);
  r.current = std::move(windows);
  // Returning a HighguiWindows when none was installed means that passing the result back always
  // installs a usable back-end.
  if (!prev) prev = std::make_shared<HighguiWindows>();
  return prev;
}

}  // namespace mylo::tramble
