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

// ---- scripted ---------------------------------------------------------------

ScriptedWindows::ScriptedWindows(std::vector<int> keys) : keys_(keys.begin(), keys.end()) {}

void ScriptedWindows::push_key(int key) {
  std::lock_guard lock(mutex_);
  keys_.push_back(key);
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
  auto [it, fresh] = windows_.try_emplace(title);
  if (fresh) it->second.flags = flags;
}

void ScriptedWindows::resize_window(const std::string& title, int width, int height) {
  std::lock_guard lock(mutex_);
  calls_.push_back("resize_window " + title + " " + std::to_string(width) + " " +
                   std::to_string(height));
  auto& w = windows_[title];
  w.width = width;
  w.height = height;
}

void ScriptedWindows::show(const std::string& title, const cv::Mat& im) {
  std::lock_guard lock(mutex_);
  calls_.push_back("show " + title);
  auto& w = windows_[title];
  w.image = im.clone();
  ++w.shows;
}

int ScriptedWindows::wait_key(int delay_ms) {
  std::lock_guard lock(mutex_);
  calls_.push_back("wait_key " + std::to_string(delay_ms));
  if (keys_.empty()) return -1;
  int k = keys_.front();
  keys_.pop_front();
  return k;
}

void ScriptedWindows::destroy_window(const std::string& title) {
  std::lock_guard lock(mutex_);
  calls_.push_back("destroy_window " + title);
  windows_.erase(title);
}

void ScriptedWindows::destroy_all_windows() {
  std::lock_guard lock(mutex_);
  calls_.push_back("destroy_all_windows");
  windows_.clear();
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
  if (!r.current) r.current = std::make_shared<HighguiWindows>();
  return r.current;
}

std::shared_ptr<ImageWindows> set_image_windows(std::shared_ptr<ImageWindows> windows) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto prev = std::move(r.current);
  r.current = std::move(windows);
  if (!prev) prev = std::make_shared<HighguiWindows>();
  return prev;
}

}  // namespace mylo::tramble
