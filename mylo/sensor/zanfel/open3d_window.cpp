// The key window on Open3D's visualiser, through the library opened on first
// use.
#include <map>
#include <memory>
#include <utility>

#include "mylo/sensor/zanfel/internal/open3d_module.hpp"
#include "mylo/sensor/zanfel/key_window.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/internal_library.hpp"

namespace mylo::zanfel {

namespace {

const open3d_module::Ops& module() {
  // Thread-safe; when loading throws, the next call tries again.
  static const open3d_module::Ops& ops =
      tramble::open_internal_table<open3d_module::Ops>(open3d_module::kLibrary, open3d_module::kEntry);
  return ops;
}

class Open3DKeyWindow : public KeyWindow {
 public:
  Open3DKeyWindow() : ops_(module()), vis_(ops_.create()) {
    if (!vis_) throw Error("cannot make Open3D's visualiser");
  }
  ~Open3DKeyWindow() override { ops_.destroy(vis_); }
  Open3DKeyWindow(const Open3DKeyWindow&) = delete;
  Open3DKeyWindow& operator=(const Open3DKeyWindow&) = delete;

  bool create_window(const std::string& title, int width, int height) override {
    return ops_.create_window(vis_, title.c_str(), width, height);
  }
  void register_key_callback(int key, KeyCallback callback) override {
    // A map's entries stay where they are, and the map outlives vis_'s use
    // of them (the destructor destroys vis_ first).
    auto& entry = callbacks_[key];
    entry = Entry{this, std::move(callback)};
    ops_.register_key_callback(vis_, key, &Open3DKeyWindow::run, &entry);
  }
  bool poll_events() override { return ops_.poll_events(vis_); }

 private:
  struct Entry {
    Open3DKeyWindow* window = nullptr;
    KeyCallback callback;
  };
  static bool run(void* context) {
    auto* e = static_cast<Entry*>(context);
    return e->callback ? e->callback(*e->window) : false;
  }

  const open3d_module::Ops& ops_;
  void* vis_;
  std::map<int, Entry> callbacks_;
};

}  // namespace

std::shared_ptr<KeyWindow> make_open3d_key_window() { return std::make_shared<Open3DKeyWindow>(); }

}  // namespace mylo::zanfel
