/*
 * Opens a library from the folder of the shared object holding this code, found by dladdr on a
 * local object, calls its entry and returns the table it hands out. Before returning, the table's
 * header is checked against the version and size the caller was built with. Each failure throws an
 * OSError naming the full path.
 */
#include "mylo/utils/tramble/values/internal_library.hpp"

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
  // When dladdr cannot say, the bare file name goes to dlopen, which then searches the loader's
  // usual paths.
  if (::dladdr(&anchor, &info) == 0 || info.dli_fname == nullptr) return std::string(file);
  return path_join(path_dirname(info.dli_fname), file);
}

[[noreturn]] void fail(const std::string& path) {
  // dlerror gives the message of the last failed dlopen or dlsym; a null message becomes "unknown
  // error".
  const char* msg = ::dlerror();
  throw OSError(fmt::format("cannot load the library {}: {}", path, msg ? msg : "unknown error"));
}

}  // namespace

const InternalLibraryHeader* open_internal_library(std::string_view file, const char* entry,
                                                   std::uint32_t version, std::size_t size) {
  std::string path = beside_tramble(file);
  // Never closed: what it brings in (a window toolkit, say) may not be
  // unloaded safely.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) fail(path);
  void* sym = ::dlsym(handle, entry);
  if (sym == nullptr) fail(path);
  // The entry is called as a function taking nothing; the header is the table's first member, so
  // its pointer is the table's.
  const auto* table = reinterpret_cast<const InternalLibraryHeader* (*)()>(sym)();
  if (table == nullptr) throw OSError(fmt::format("cannot load the library {}: it hands out no table", path));
  // Both words must match; a library from another build may keep the version yet change the
  // layout, or the reverse.
  if (table->version != version || table->size != size)
    throw OSError(fmt::format(
        "cannot load the library {}: it is of version {} (table of {} bytes), this build needs version {} "
        "({} bytes); install the libraries of one build together",
        path, table->version, table->size, version, size));
  return table;
}

}  // namespace mylo::tramble
