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

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mylo/utils/tramble/values/export.hpp"

namespace mylo {

inline constexpr char path_sep = '/';

// Joins b onto a: an absolute b replaces what came before; a separator is
// put between the two unless a is empty or already ends in one.
MYLO_API std::string path_join(std::string_view a, std::string_view b);
template <class... More>
requires(sizeof...(More) >= 1) std::string
    path_join(std::string_view a, std::string_view b, const More&... more) {
  std::string out = path_join(a, b);
  ((out = path_join(out, std::string_view(more))), ...);
  return out;
}
// Joins every part in order; an empty list gives the empty text.
MYLO_API std::string path_join(const std::vector<std::string>& parts);

// (head, tail): tail is everything after the last separator; head is the
// rest with trailing separators removed, unless it consists of separators
// only.
MYLO_API std::pair<std::string, std::string> path_split(std::string_view p);
// (root, ext) with root + ext == p: ext starts at the last dot of the base
// name, provided the base name has a character other than a dot before it;
// otherwise ext is empty.
MYLO_API std::pair<std::string, std::string> path_splitext(std::string_view p);
// Second part of path_split.
MYLO_API std::string path_basename(std::string_view p);
// First part of path_split.
MYLO_API std::string path_dirname(std::string_view p);
MYLO_API bool path_isabs(std::string_view p);
// Removes ".", empty parts and "x/.." pairs; keeps leading ".." of a relative
// path; "" gives "."; exactly two leading separators are kept.
MYLO_API std::string path_normpath(std::string_view p);
// The working directory joined with p (when p is relative), normalised.
MYLO_API std::string path_abspath(std::string_view p);

// Pattern search. The pattern is split at "/" into components; the leading
// components without wildcards are taken as written. Within a component "*"
// matches any run of characters (none included), "?" one character and
// "[...]" one character of the set ("[!...]": one not in the set; "a-z" a
// range); an unclosed "[" is itself. A wildcard never matches a name that
// begins with "." unless the component begins with "." too. Matching is
// case-sensitive, by character (UTF-8), never through a shell.
//
// With `recursive`, a component that is exactly "**" matches any number of
// folder levels, none included; as the last component it gives the folder
// itself with a trailing "/" and every file and folder below it (folders
// before their contents). Without it "**" is like "*". Symbolic links to
// folders are not descended into by "**", so a link cycle cannot loop.
//
// A component without wildcards must name an existing entry (a folder when
// more components follow); a pattern without wildcards gives itself when it
// exists. Each folder is read once per pattern component and its matches
// come in byte order of their names. Folders that cannot be read contribute
// nothing. Returned paths begin with the pattern's leading text exactly.
MYLO_API std::vector<std::string> path_glob(std::string_view pattern, bool recursive = false);
// True when the name matches the pattern component (the rules above, without
// "**" and without the rule on names beginning with ".").
MYLO_API bool path_fnmatch(std::string_view name, std::string_view pattern);
// True when `s` holds one of the wildcard characters "*", "?", "[".
MYLO_API bool path_has_magic(std::string_view s);

// `s` with every occurrence of `from` replaced by `to`, left to right, the
// replaced text not searched again. An empty `from` inserts `to` before
// every byte and at the end.
MYLO_API std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

// The pairing rule of image folders: the path of the depth file that belongs
// to the colour file `path`, found by the search of `root` joined with
// `colour_pattern`. Both patterns are cut at every "*" into pieces; for each
// position k, while both have a k-th piece, every occurrence of the colour
// piece is replaced by the depth piece (replace_all), each replacement acting
// on the result of the one before. Only the part of `path` below `root` is
// rewritten, so a root whose own name holds a piece stays as it is (an empty
// root, an absolute colour pattern or a path not below the root: the whole
// path). With "image/*" and "depth/*", R/image/1.png pairs with
// R/depth/1.png.
MYLO_API std::string path_pair(std::string_view path, std::string_view root, std::string_view colour_pattern,
                               std::string_view depth_pattern);

// File-system queries. They follow symbolic links and never fail: a path
// with a NUL character, an empty path or any error gives false.
MYLO_API bool path_exists(std::string_view p);
MYLO_API bool path_isdir(std::string_view p);
MYLO_API bool path_isfile(std::string_view p);

// Creates the folder p and every missing folder above it. An existing folder
// is an error (OSError) unless exist_ok; anything else at p always is.
MYLO_API void path_makedirs(std::string_view p, bool exist_ok = false);

// The whole content of the file p as bytes, as large as the file was found.
// The file system's errors (throw_os_error) for a missing or unreadable file
// or a folder; OSError for anything else that is not a regular file (a FIFO,
// a device), which is never waited on nor read.
MYLO_API std::string read_file_bytes(std::string_view p);
// The same, or nothing where read_file_bytes throws FileNotFoundError or
// OSError (missing, unreadable, a folder, a FIFO or device): for readers that
// treat "no file to read" as empty input.
MYLO_API std::optional<std::string> read_file_bytes_if_readable(std::string_view p);
// Creates or replaces the file p holding exactly `data`, written whole
// (file_text.hpp): a failure leaves an existing file as it was.
MYLO_API void write_file_bytes(std::string_view p, std::string_view data);

// Throws ValueError when p holds a NUL character (the system would read a
// shorter path than the one given).
MYLO_API void check_path_text(std::string_view p);

// Throws the error for errno value `err` on `path`: FileNotFoundError for
// ENOENT, OSError otherwise, with a text like
// "[Errno 2] No such file or directory: 'x'".
[[noreturn]] MYLO_API void throw_os_error(int err, std::string_view path);

}  // namespace mylo
