// Helpers for tests of saves that fail part-way: a child process with a small
// file-size limit, a tiny tmpfs, and the names of the files in a folder.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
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

}  // namespace mylo::testing
