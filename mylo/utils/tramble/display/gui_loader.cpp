// Opens libmylo_tramble_gui.so, the window and video library, on first use.
#include <dlfcn.h>
#include <fmt/format.h>

#include "mylo/utils/tramble/display/internal/gui_module.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo::tramble::gui {
namespace {

// An object of libmylo_tramble.so, to find the file it was loaded from.
const char anchor = 0;

// The library's path: beside the file libmylo_tramble.so was loaded from,
// wherever that is (build tree or installed prefix).
std::string library_path() {
  Dl_info info{};
  if (::dladdr(&anchor, &info) == 0 || info.dli_fname == nullptr) return kGuiLibrary;
  return path_join(path_dirname(info.dli_fname), kGuiLibrary);
}

std::string loader_message() {
  const char* msg = ::dlerror();
  return msg ? msg : "unknown error";
}

const GuiModule& load() {
  std::string path = library_path();
  // Kept open for the rest of the process: the window toolkit it brings in
  // may not be unloaded.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr)
    throw OSError(fmt::format("cannot load the window and video library {}: {}", path, loader_message()));
  auto entry = reinterpret_cast<decltype(&mylo_tramble_gui_module)>(::dlsym(handle, kGuiEntry));
  if (entry == nullptr)
    throw OSError(fmt::format("cannot load the window and video library {}: {}", path, loader_message()));
  return *entry();
}

}  // namespace

const GuiModule& gui_module() {
  static const GuiModule& module = load();  // retried by the next call if it throws
  return module;
}

}  // namespace mylo::tramble::gui
