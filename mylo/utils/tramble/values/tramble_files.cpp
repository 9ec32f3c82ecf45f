// Files, paths and time strings.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <iostream>

#include "mylo/utils/tramble/tramble.hpp"
#include "mylo/utils/tramble/values/csv.hpp"
#include "mylo/utils/tramble/values/image_kind.hpp"
#include "mylo/utils/tramble/values/path.hpp"
#include "mylo/utils/tramble/values/process.hpp"
#include "mylo/utils/tramble/values/timefmt.hpp"
#include "mylo/utils/tramble/values/utf8.hpp"

namespace mylo::tramble {

namespace {

// Reads the whole file and rejects bytes that are not valid UTF-8; read_txt_file and read_csv both
// go through this.
std::string read_text(const std::string& path) {
  std::string data = read_file_bytes(path);
  if (!valid_utf8(data)) throw ValueError("'" + path + "' is not UTF-8 text");
  return data;
}

}  // namespace

// The silent check; is_exist below does the same test but prints a message for a missing path.
bool Tramble::isexists(const std::optional<std::string>& path) const { return path && path_exists(*path); }

bool Tramble::is_exist(const std::optional<std::string>& filepath) const {
  if (!filepath) return false;
  if (path_exists(*filepath)) return true;
  // A null optional returns before this point, so only a path that was given but not found is
  // printed.
  std::cout << *filepath << " does not exist\n";
  return false;
}

bool Tramble::isimpath(const std::optional<std::string>& path) const {
  // Directories and missing paths are rejected before any bytes are read; the file's leading bytes
  // decide the kind, not its extension.
  if (!path || path_isdir(*path) || !path_exists(*path)) return false;
  return image_kind_of_file(*path).has_value();
}

std::string Tramble::read_txt_file(const std::string& filepath) const { return read_text(filepath); }

std::vector<std::vector<std::string>> Tramble::read_csv(const std::string& path) const {
  return parse_csv(read_text(path));
}

void Tramble::rmdir(const std::string& path) const {
  if (!path_exists(path)) return;
  struct stat st;
  // lstat, not stat, so that a symbolic link is examined as itself rather than as the folder it
  // points to.
  if (::lstat(path.c_str(), &st) != 0) throw_os_error(errno, path);
  if (S_ISLNK(st.st_mode)) throw OSError("Cannot call rmtree on a symbolic link: '" + path + "'");
  // A regular file is refused with ENOTDIR and left in place.
  if (!S_ISDIR(st.st_mode)) throw_os_error(ENOTDIR, path);
  std::error_code ec;
  // The error_code overload is used so that a failure becomes an OSError for this path.
  std::filesystem::remove_all(path, ec);
  if (ec) throw_os_error(ec.value(), path);
}

void Tramble::open_dir(const std::string& path) const {
  if (!path_isdir(path)) {
    std::cout << path << " is not dir\n";
    return;
  }
  // A folder name that starts with '-' must reach the file manager as a
  // path, not as an option.
  std::string arg = path.front() == '-' ? "./" + path : path;
  // Output already buffered in std::cout comes out before anything the file manager writes.
  std::cout.flush();
  // The path goes to the program as one argument, with no shell in between, so spaces and shell
  // characters in it stay literal.
  run_program({"nautilus", arg});
}

std::string Tramble::get_current_time_str(std::string_view format) const {
  return format_local_time(format, std::chrono::system_clock::now());
}

// The same as get_current_time_str under another name.
std::string Tramble::get_time_name(std::string_view format) const { return get_current_time_str(format); }

std::string Tramble::get_dtype_name(const Value& anyObj) const { return anyObj.type_name(); }

}  // namespace mylo::tramble
