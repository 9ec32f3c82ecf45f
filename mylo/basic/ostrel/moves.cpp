#include "mylo/basic/ostrel/internal/moves.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo::ostrel::internal {

namespace {

bool lexists(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

[[noreturn]] void move_error(int err, const std::string& src, const std::string& dst) {
  throw OSError(fmt::format("[Errno {}] {}: '{}' -> '{}'", err, std::strerror(err), src, dst));
}

}  // namespace

void check_targets_free(const std::vector<Move>& moves) {
  std::set<std::string> taken;
  for (const auto& [src, dst] : moves) {
    check_path_text(src);
    check_path_text(dst);
    if (lexists(dst) || !taken.insert(dst).second) move_error(EEXIST, src, dst);
  }
}

void rename_no_replace(const std::string& src, const std::string& dst) {
  check_path_text(src);
  check_path_text(dst);
  if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return;
  int err = errno;
  if (err != EINVAL && err != ENOSYS) move_error(err, src, dst);
  // A file system without the no-replace flag: a file is linked to its new
  // name (which fails when the name is taken) and then unlinked; a folder is
  // renamed after a check.
  struct stat st {};
  if (::lstat(src.c_str(), &st) != 0) move_error(errno, src, dst);
  if (!S_ISDIR(st.st_mode)) {
    if (::link(src.c_str(), dst.c_str()) != 0) move_error(errno, src, dst);
    if (::unlink(src.c_str()) != 0) move_error(errno, src, dst);
    return;
  }
  if (lexists(dst)) move_error(EEXIST, src, dst);
  if (::rename(src.c_str(), dst.c_str()) != 0) move_error(errno, src, dst);
}

}  // namespace mylo::ostrel::internal
