/*
 * Text-only path operations on '/' (join, split, extension, normalise), plus stat-based queries,
 * folder creation and whole-file reads and writes. Split, basename and dirname share tail_start
 * and strip_head. abspath builds on join and normpath, and makedirs recurses over path_split.
 * throw_os_error turns errno values into FileNotFoundError or OSError.
 */
#include "mylo/utils/tramble/values/path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <tuple>
#include <utility>

#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/file_text.hpp"
#include "mylo/utils/tramble/values/internal/huge_pages.hpp"

namespace mylo {

namespace {

bool all_seps(std::string_view s) { return s.find_first_not_of(path_sep) == std::string_view::npos; }

// head of path_split before stripping.
std::size_t tail_start(std::string_view p) {
  auto i = p.rfind(path_sep);
  return i == std::string_view::npos ? 0 : i + 1;
}

std::string strip_head(std::string_view head) {
  // Trailing separators are removed from the head unless it holds only separators: "a/b//" gives
  // "a/b", while "//" stays "//".
  if (!head.empty() && !all_seps(head)) {
    auto end = head.find_last_not_of(path_sep);
    head = head.substr(0, end + 1);
  }
  return std::string(head);
}

bool stat_path(std::string_view p, struct stat& st) {
  // A NUL would make stat see a shorter path, so such text is never found.
  if (p.empty() || p.find('\0') != std::string_view::npos) return false;
  return ::stat(std::string(p).c_str(), &st) == 0;
}

}  // namespace

std::string path_join(std::string_view a, std::string_view b) {
  if (!b.empty() && b.front() == path_sep) return std::string(b);
  std::string out(a);
  if (!out.empty() && out.back() != path_sep) out.push_back(path_sep);
  out.append(b);
  return out;
}

std::string path_join(const std::vector<std::string>& parts) {
  std::string out;
  // The first part is taken as is; each later one joins by the two-part rule, so an absolute part
  // restarts.
  for (std::size_t i = 0; i < parts.size(); ++i) out = i == 0 ? parts[0] : path_join(out, parts[i]);
  return out;
}

std::pair<std::string, std::string> path_split(std::string_view p) {
  auto i = tail_start(p);
  return {strip_head(p.substr(0, i)), std::string(p.substr(i))};
}

std::pair<std::string, std::string> path_splitext(std::string_view p) {
  auto sep = p.rfind(path_sep);
  auto dot = p.rfind('.');
  std::size_t name_start = sep == std::string_view::npos ? 0 : sep + 1;
  if (dot != std::string_view::npos && dot >= name_start) {
    // Only dots between the name start and the last dot mean no extension: ".bashrc" and "..x"
    // keep ext empty. A dot before the last separator never counts.
    for (std::size_t k = name_start; k < dot; ++k) {
      if (p[k] != '.') return {std::string(p.substr(0, dot)), std::string(p.substr(dot))};
    }
  }
  return {std::string(p), std::string()};
}

std::string path_basename(std::string_view p) { return std::string(p.substr(tail_start(p))); }

std::string path_dirname(std::string_view p) { return strip_head(p.substr(0, tail_start(p))); }

bool path_isabs(std::string_view p) { return !p.empty() && p.front() == path_sep; }

std::string path_normpath(std::string_view p) {
  if (p.empty()) return ".";
  int initial = 0;
  if (p.front() == path_sep) {
    initial = 1;
    // Two leading separators are kept as two; one, or three or more, become one.
    if (p.size() >= 2 && p[1] == path_sep && (p.size() == 2 || p[2] != path_sep)) initial = 2;
  }
  std::vector<std::string_view> comps;
  std::size_t pos = 0;
  while (pos <= p.size()) {
    auto next = p.find(path_sep, pos);
    if (next == std::string_view::npos) next = p.size();
    std::string_view comp = p.substr(pos, next - pos);
    pos = next + 1;
    if (comp.empty() || comp == ".") continue;
    // ".." is kept in a relative path when nothing before it can be removed, or when the previous
    // part is "..": "../a/../../b" gives "../../b". At an absolute root it is dropped, so "/.."
    // gives "/".
    if (comp != ".." || (initial == 0 && comps.empty()) || (!comps.empty() && comps.back() == "..")) {
      comps.push_back(comp);
    } else if (!comps.empty()) {
      comps.pop_back();
    }
  }
  std::string out(static_cast<std::size_t>(initial), path_sep);
  for (std::size_t i = 0; i < comps.size(); ++i) {
    if (i) out.push_back(path_sep);
    out.append(comps[i]);
  }
  return out.empty() ? "." : out;
}

std::string path_abspath(std::string_view p) {
  check_path_text(p);
  if (path_isabs(p)) return path_normpath(p);
  std::string cwd(256, '\0');
  // getcwd fails with ERANGE when the buffer is short; the buffer doubles until it fits, then is
  // cut at its terminating NUL.
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) throw_os_error(errno, ".");
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(std::strlen(cwd.c_str()));
  return path_normpath(path_join(cwd, p));
}

bool path_exists(std::string_view p) {
  struct stat st;
  return stat_path(p, st);
}

bool path_isdir(std::string_view p) {
  struct stat st;
  return stat_path(p, st) && S_ISDIR(st.st_mode);
}

bool path_isfile(std::string_view p) {
  struct stat st;
  return stat_path(p, st) && S_ISREG(st.st_mode);
}

void path_makedirs(std::string_view p, bool exist_ok) {
  check_path_text(p);
  auto [head, tail] = path_split(p);
  // A trailing separator leaves an empty tail, so "a/b/" is split again into ("a", "b").
  if (tail.empty()) std::tie(head, tail) = path_split(head);
  if (!head.empty() && !tail.empty() && !path_exists(head)) {
    try {
      path_makedirs(head, exist_ok);
    } catch (const OSError&) {
      // Made meanwhile by someone else: fine; anything else is reported.
      if (!path_exists(head)) throw;
    }
    // A tail of "." names the head itself, just created, so no mkdir is done.
    if (tail == ".") return;
  }
  if (::mkdir(std::string(p).c_str(), 0777) != 0) {
    int err = errno;
    // errno is saved first because path_isdir may overwrite it; an existing folder is accepted
    // only with exist_ok.
    if (!exist_ok || !path_isdir(p)) throw_os_error(err, p);
  }
}

namespace {

// A file descriptor closed at the end of its scope.
class Fd {
 public:
  // Owns the descriptor. A negative value is never closed, and copying is forbidden so the
  // descriptor is closed once.
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string read_file_bytes(std::string_view p) {
  const std::string path(p);
  std::size_t size = 0;
  Fd fd(open_regular_file(path, &size));
  // The size found is what is read, straight into the text's own memory; a
  // file that reports no size (as some kernel files do) is read to its end.
  std::string data;
  if (size > 0) {
    data.reserve(size);
    detail::advise_huge_pages(data.data(), data.capacity());
  }
  data.resize(size);
  std::size_t got = 0;
  char buf[1 << 16];
  for (;;) {
    // A read interrupted by a signal (EINTR) is retried; with size 0, each chunk of up to 64 KiB
    // is appended until end of file.
    ssize_t n =
        size > 0 ? ::read(fd.get(), data.data() + got, size - got) : ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_os_error(errno, path);
    }
    if (n == 0) break;
    if (size > 0) {
      got += static_cast<std::size_t>(n);
      if (got == size) break;
    } else {
      data.append(buf, static_cast<std::size_t>(n));
    }
  }
  // A file that ended early keeps only the bytes read; one that grew is read only up to the size
  // found.
  if (size > 0) data.resize(got);
  return data;
}

std::optional<std::string> read_file_bytes_if_readable(std::string_view p) {
  try {
    return read_file_bytes(p);
  } catch (const FileNotFoundError&) {
    return std::nullopt;
  } catch (const OSError&) {
    return std::nullopt;
  }
}

void write_file_bytes(std::string_view p, std::string_view data) {
  OutFile out{std::string(p)};
  out.write(data);
  out.close();
}

void check_path_text(std::string_view p) {
  if (p.find('\0') != std::string_view::npos) throw ValueError("embedded null byte in path");
}

void throw_os_error(int err, std::string_view path) {
  std::string msg = "[Errno " + std::to_string(err) + "] " +
                    std::error_code(err, std::generic_category()).message() + ": '" + std::string(path) + "'";
  if (err == ENOENT) throw FileNotFoundError(msg);
  throw OSError(msg);
}

}  // namespace mylo
