// Helpers for tests of saves that fail part-way: a child process with a small
// file-size limit, a file-size limit for this process, a tiny tmpfs, a
// read-only folder, and the names of the files in a folder.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::testing {

// How a function ended in a child process.
enum class ChildEnd { threw_library_error, returned, threw_other, crashed };

// Runs fn in a forked child whose files may not grow beyond `limit` bytes
// (RLIMIT_FSIZE, with SIGXFSZ ignored so a write past it fails with EFBIG).
inline ChildEnd run_with_file_size_limit(const std::function<void()>& fn, rlim_t limit) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl {
      limit, limit
    };
    if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(4);
    int code = 1;
    try {
      fn();
      code = 1;
    } catch (const mylo::Error&) {
      code = 0;
    } catch (...) {
      code = 2;
    }
    ::_exit(code);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return ChildEnd::crashed;
  switch (WEXITSTATUS(status)) {
    case 0:
      return ChildEnd::threw_library_error;
    case 1:
      return ChildEnd::returned;
    case 2:
      return ChildEnd::threw_other;
    default:
      return ChildEnd::crashed;
  }
}

// The names in folder `dir` (without "." and ".."), sorted.
inline std::vector<std::string> folder_names(const std::string& dir) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return names;
  while (const dirent* e = ::readdir(d.get())) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A tmpfs of `size` bytes mounted on `dir` for the scope, when this process
// may mount one (root); mounted() tells.
class TinyTmpfs {
 public:
  TinyTmpfs(const std::string& dir, std::size_t size) : dir_(dir) {
    std::string opts = "size=" + std::to_string(size);
    mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, opts.c_str()) == 0;
  }
  ~TinyTmpfs() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  TinyTmpfs(const TinyTmpfs&) = delete;
  TinyTmpfs& operator=(const TinyTmpfs&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// While it lives, no file of this process grows beyond `limit` bytes: the
// soft RLIMIT_FSIZE of the whole process (every thread), with SIGXFSZ
// ignored so a write past it fails with EFBIG. For saves on other threads
// that a forked child cannot run (a window's event loop). ok() tells
// whether the limit is set.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    if (::getrlimit(RLIMIT_FSIZE, &old_) != 0) return;
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl {
      limit, old_.rlim_max
    };
    ok_ = limit <= old_.rlim_max && ::setrlimit(RLIMIT_FSIZE, &rl) == 0;
  }
  ~FileSizeLimit() {
    if (ok_) ::setrlimit(RLIMIT_FSIZE, &old_);
    if (old_handler_ != SIG_ERR) ::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool ok() const { return ok_; }

 private:
  struct rlimit old_ {};
  sighandler_t old_handler_ = SIG_ERR;
  bool ok_ = false;
};

// The folder `dir` (which exists) made read-only for the scope, also for
// root, whom folder permissions do not stop: a tmpfs mounted on it, filled
// by `fill` (given `dir`), then remounted read-only. Where this process may
// not mount, the folder is filled and its write permission taken away,
// which binds only a process that is not root. ok() tells whether a write
// into the folder now fails.
class ReadOnlyFolder {
 public:
  ReadOnlyFolder(const std::string& dir, const std::function<void(const std::string&)>& fill) : dir_(dir) {
    mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=8m") == 0;
    fill(dir);
    if (mounted_) {
      ok_ = ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    } else {
      ok_ = ::geteuid() != 0 && ::chmod(dir.c_str(), 0555) == 0;
    }
  }
  ~ReadOnlyFolder() {
    if (mounted_)
      ::umount2(dir_.c_str(), MNT_DETACH);
    else
      ::chmod(dir_.c_str(), 0755);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string dir_;
  bool mounted_ = false;
  bool ok_ = false;
};

}  // namespace mylo::testing
