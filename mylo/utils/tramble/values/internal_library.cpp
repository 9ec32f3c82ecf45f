#include "mylo/utils/tramble/values/internal/internal_library.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo::tramble {
namespace {

// An object of libmylo_tramble.so, to find the file it was loaded from.
const char anchor = 0;

std::string beside_tramble(std::string_view file) {
  Dl_info info{};
  if (::dladdr(&anchor, &info) == 0 || info.dli_fname == nullptr) return std::string(file);
  return path_join(path_dirname(info.dli_fname), file);
}

[[noreturn]] void fail(const std::string& path) {
  const char* msg = ::dlerror();
  throw OSError(fmt::format("cannot load the library {}: {}", path, msg ? msg : "unknown error"));
}

}  // namespace

void* open_internal_library(std::string_view file, const char* entry) {
  std::string path = beside_tramble(file);
  // Never closed: what it brings in (a window toolkit, say) may not be
  // unloaded safely.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) fail(path);
  void* sym = ::dlsym(handle, entry);
  if (sym == nullptr) fail(path);
  return sym;
}

}  // namespace mylo::tramble
