// Open3D's key-callback visualiser behind the key-window interface.
#include <open3d/visualization/visualizer/VisualizerWithKeyCallback.h>

#include <utility>

#include "mylo/sensor/zanfel/key_window.hpp"

namespace mylo::zanfel {

namespace {

class Open3DKeyWindow : public KeyWindow {
 public:
  ~Open3DKeyWindow() override { vis_.DestroyVisualizerWindow(); }
  bool create_window(const std::string& title, int width, int height) override {
    return vis_.CreateVisualizerWindow(title, width, height);
  }
  void register_key_callback(int key, KeyCallback callback) override {
    vis_.RegisterKeyCallback(key, [this, cb = std::move(callback)](open3d::visualization::Visualizer*) {
      return cb(*this);
    });
  }
  bool poll_events() override { return vis_.PollEvents(); }

 private:
  open3d::visualization::VisualizerWithKeyCallback vis_;
};

}  // namespace

std::shared_ptr<KeyWindow> make_open3d_key_window() { return std::make_shared<Open3DKeyWindow>(); }

}  // namespace mylo::zanfel
