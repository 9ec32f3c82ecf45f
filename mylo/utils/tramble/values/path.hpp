// Path text rules of the library (POSIX, '/' separator) and the few
// file-system queries built on them. Paths are plain text: joining, splitting
// and extensions follow the rules below, not std::filesystem's.
//
//   path_join("a", "b")        == "a/b"      path_join("a/", "b") == "a/b"
//   path_join("a", "/b", "c")  == "/b/c"     (an absolute part restarts)
//   path_split("a/b/")         == {"a/b", ""}
//   path_splitext(".bashrc")   == {".bashrc", ""}  (leading dots of the base
//                                                   name are not an extension)
//   path_splitext("a.tar.gz")  == {"a.tar", ".gz"}
//   path_dirname("/a")         == "/"        path_basename("a/b") == "b"
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mylo/utils/tramble/values/export.hpp"

namespace mylo {

inline constexpr char path_sep = '/';

// Joins b onto a: an absolute b replaces what came before; a separator is
// put between the two unless a is empty or already ends in one.
std::string path_join(std::string_view a, std::string_view b);
template <class... More>
  requires(sizeof...(More) >= 1)
std::string path_join(std::string_view a, std::string_view b, const More&... more) {
  std::string out = path_join(a, b);
  ((out = path_join(out, std::string_view(more))), ...);
  return out;
}
// Joins every part in order; an empty list gives the empty text.
std::string path_join(const std::vector<std::string>& parts);

// (head, tail): tail is everything after the last separator; head is the
// rest with trailing separators removed, unless it consists of separators
// only.
std::pair<std::string, std::string> path_split(std::string_view p);
// (root, ext) with root + ext == p: ext starts at the last dot of the base
// name, provided the base name has a character other than a dot before it;
// otherwise ext is empty.
std::pair<std::string, std::string> path_splitext(std::string_view p);
// Second part of path_split.
std::string path_basename(std::string_view p);
// First part of path_split.
MYLO_API std::string path_dirname(std::string_view p);
bool path_isabs(std::string_view p);
// Removes ".", empty parts and "x/.." pairs; keeps leading ".." of a relative
// path; "" gives "."; exactly two leading separators are kept.
std::string path_normpath(std::string_view p);
// The working directory joined with p (when p is relative), normalised.
std::string path_abspath(std::string_view p);

// File-system queries. They follow symbolic links and never fail: a path
// with a NUL character, an empty path or any error gives false.
bool path_exists(std::string_view p);
bool path_isdir(std::string_view p);
bool path_isfile(std::string_view p);

// Creates the folder p and every missing folder above it. An existing folder
// is an error (OSError) unless exist_ok; anything else at p always is.
void path_makedirs(std::string_view p, bool exist_ok = false);

// The whole content of the file p as bytes. The file system's errors
// (throw_os_error) for a missing or unreadable file or a folder.
std::string read_file_bytes(std::string_view p);
// Creates or replaces the file p holding exactly `data`.
void write_file_bytes(std::string_view p, std::string_view data);

// Throws ValueError when p holds a NUL character (the system would read a
// shorter path than the one given).
void check_path_text(std::string_view p);

// Throws the error for errno value `err` on `path`: FileNotFoundError for
// ENOENT, OSError otherwise, with a text like
// "[Errno 2] No such file or directory: 'x'".
[[noreturn]] void throw_os_error(int err, std::string_view path);

}  // namespace mylo
