// Image windows and key polling behind one small interface, so that
// key-driven loops can run against scripted keys in tests. The default
// implementation is OpenCV's highgui; set_image_windows() replaces it for the
// whole process.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "mylo/utils/tramble/values/export.hpp"

namespace mylo::tramble {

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
};

// Windows for tests: nothing is drawn; calls are recorded and wait_key
// returns the scripted keys in order, then -1.
class MYLO_API ScriptedWindows : public ImageWindows {
 public:
  struct Window {
    int flags = 0;
    int width = -1, height = -1;  // -1: never resized
    cv::Mat image;                // last image shown
    int shows = 0;
  };

  explicit ScriptedWindows(std::vector<int> keys = {});

  void push_key(int key);
  // Copies of the recorded windows, by title.
  std::map<std::string, Window> windows() const;
  // Every call in order, e.g. "named_window image 0", "show image".
  std::vector<std::string> calls() const;

  void named_window(const std::string& title, int flags) override;
  void resize_window(const std::string& title, int width, int height) override;
  void show(const std::string& title, const cv::Mat& im) override;
  int wait_key(int delay_ms) override;
  void destroy_window(const std::string& title) override;
  void destroy_all_windows() override;

 private:
  mutable std::mutex mutex_;
  std::deque<int> keys_;
  std::map<std::string, Window> windows_;
  std::vector<std::string> calls_;
};

// The windows in use (HighguiWindows until replaced).
MYLO_API std::shared_ptr<ImageWindows> image_windows();
// Replaces the windows in use and returns the previous ones; a null pointer
// restores the default.
MYLO_API std::shared_ptr<ImageWindows> set_image_windows(std::shared_ptr<ImageWindows> windows);

}  // namespace mylo::tramble
