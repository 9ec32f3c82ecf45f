// The key window of libmylo_zanfel_open3d.so, the library that links Open3D
// and is opened on first use (so a program that opens no such window loads
// neither Open3D nor OpenGL). Plain functions on an opaque handle: the
// library links nothing of mylo.
#pragma once

#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/internal_library.hpp"

namespace mylo::zanfel::open3d_module {

// Runs a key callback; its result goes back to the window.
using KeyFn = bool (*)(void* context);

struct Ops {
  static constexpr std::uint32_t kVersion = 1;
  tramble::InternalLibraryHeader header;
  void* (*create)();  // a new visualiser, no window yet; null on failure
  void (*destroy)(void* vis);
  bool (*create_window)(void* vis, const char* title, int width, int height);
  // `fn(context)` runs when `key` is pressed; `context` must outlive `vis`.
  void (*register_key_callback)(void* vis, int key, KeyFn fn, void* context);
  bool (*poll_events)(void* vis);
};

inline constexpr char kLibrary[] = "libmylo_zanfel_open3d.so";
inline constexpr char kEntry[] = "mylo_zanfel_open3d_module";

}  // namespace mylo::zanfel::open3d_module

extern "C" MYLO_API const mylo::zanfel::open3d_module::Ops* mylo_zanfel_open3d_module();
