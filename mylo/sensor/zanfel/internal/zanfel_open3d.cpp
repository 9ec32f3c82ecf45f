// Open3D's key-callback visualiser behind plain functions; opened on first
// use by the key window of zanfel.
#include <open3d/visualization/visualizer/VisualizerWithKeyCallback.h>

#include <exception>
#include <iostream>

#include "mylo/sensor/zanfel/internal/open3d_module.hpp"

namespace mylo::zanfel::open3d_module {
namespace {

using Vis = open3d::visualization::VisualizerWithKeyCallback;

Vis* as_vis(void* vis) { return static_cast<Vis*>(vis); }

// Exceptions from the visualiser's constructor are reported on stderr and turned into null, so
// none leaves through the plain function table.
void* create() {
  try {
    return new Vis();
  } catch (const std::exception& e) {
    std::cerr << "open3d: " << e.what() << '\n';
    return nullptr;
  }
}

// Null is accepted. The window is destroyed before the visualiser itself is deleted.
void destroy(void* vis) {
  if (!vis) return;
  as_vis(vis)->DestroyVisualizerWindow();
  delete as_vis(vis);
}

bool create_window(void* vis, const char* title, int width, int height) {
  try {
    return as_vis(vis)->CreateVisualizerWindow(title, width, height);
  } catch (const std::exception& e) {
    std::cerr << "open3d: " << e.what() << '\n';
    return false;
  }
}

void register_key_callback(void* vis, int key, KeyFn fn, void* context) {
  // The lambda keeps the plain function pointer and context by value, and hands fn(context)'s
  // result back to Open3D. The visualiser pointer Open3D passes in is ignored.
  as_vis(vis)->RegisterKeyCallback(key,
                                   [fn, context](open3d::visualization::Visualizer*) { return fn(context); });
}

bool poll_events(void* vis) { return as_vis(vis)->PollEvents(); }

// Initialiser order follows the members of Ops: the header comes first, then the functions.
const Ops ops{tramble::internal_table_header<Ops>(),
              create,
              destroy,
              create_window,
              register_key_callback,
              poll_events};

}  // namespace
}  // namespace mylo::zanfel::open3d_module

// The exported C entry named by kEntry. It returns the address of the one static table.
extern "C" const mylo::zanfel::open3d_module::Ops* mylo_zanfel_open3d_module() {
  return &mylo::zanfel::open3d_module::ops;
}
