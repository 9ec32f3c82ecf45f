#include "mylo/utils/polket/fs_private.hpp"

#include <filesystem>
#include <system_error>

namespace mylo::polket::detail {

namespace fs = std::filesystem;

bool path_exists(const Value& path) {
  if (!path.is_str()) return false;
  std::error_code ec;
  return fs::exists(fs::path(path.as_str()), ec);
}

void make_parent_folder(const std::string& file_path) {
  auto slash = file_path.rfind('/');
  if (slash == std::string::npos) return;
  // The folder part without its trailing separators, unless it is all
  // separators (the root).
  std::string folder = file_path.substr(0, slash + 1);
  auto last = folder.find_last_not_of('/');
  if (last != std::string::npos) folder.erase(last + 1);
  if (path_exists(Value(folder))) return;
  std::error_code ec;
  fs::create_directories(fs::path(folder), ec);
  if (ec) raise_os_error(ec.value(), folder);
}

}  // namespace mylo::polket::detail
