/*
 * Implements whole-file saving and the checked opening of files for reading, on POSIX calls.
 * OutFile resolves and checks the target, then creates an exclusive temporary file beside it.
 * After that, write appends, finish syncs and closes, and commit renames over the target. Every
 * failure before commit, and the destructor, go through discard. write_files_whole runs the same
 * steps for several files and commits only after all are synced.
 */
#include "mylo/utils/tramble/values/file_text.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <utility>

#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo {

namespace {

// The file a save replaces: `path` itself, or the file a symbolic link at
// `path` names (a dangling link names a file still to be made).
std::string resolve_target(const std::string& path) {
  struct stat st {};
  // lstat does not follow the link, so a plain file, a missing path or an lstat failure returns
  // the path unchanged.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  // realpath resolves the whole chain when the final file exists and gives null for a dangling
  // link.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (real) return real.get();
  // A dangling link: follow it one step at a time, as open(O_CREAT) would.
  std::string target = path;
  // After 40 links without reaching a non-link, ELOOP is raised.
  for (int hops = 0; hops < 40; ++hops) {
    std::string buf(PATH_MAX, '\0');
    ssize_t n = ::readlink(target.c_str(), buf.data(), buf.size());
    if (n < 0) return target;
    buf.resize(static_cast<std::size_t>(n));
    // A relative link target is read against the folder of the link holding it: a/l pointing to
    // b.txt gives a/b.txt.
    target = path_isabs(buf) ? buf : path_join(path_dirname(target), buf);
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
  }
  throw_os_error(ELOOP, path);
}

// A name for a temporary file beside `target`, hidden and unlikely to be taken.
std::string temp_name(const std::string& target, std::string_view suffix) {
  static std::atomic<unsigned long long> counter{0};
  unsigned long long r = 0;
  // If getrandom cannot fill all eight bytes without blocking, the pid in the high bits XOR a
  // counter still changes with every call.
  if (::getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r))
    r = (static_cast<unsigned long long>(::getpid()) << 32) ^ counter.fetch_add(1);
  auto [folder, name] = path_split(target);
  // Keep the name within the usual 255-byte limit of a file name.
  if (name.size() > 200) name.resize(200);
  return path_join(folder, fmt::format(".{}.{:016x}{}", name, r, suffix));
}

}  // namespace

OutFile::OutFile(const std::string& path, std::string_view temp_suffix) : path_(path) {
  check_path_text(path);
  if (path.empty()) throw_os_error(ENOENT, path);
  target_ = resolve_target(path);
  struct stat st {};
  const bool exists = ::stat(target_.c_str(), &st) == 0;
  if (exists) {
    if (S_ISDIR(st.st_mode)) throw_os_error(EISDIR, path);
    if (!S_ISREG(st.st_mode)) throw OSError(fmt::format("not a regular file, not replaced: '{}'", path));
    if (::access(target_.c_str(), W_OK) != 0) throw_os_error(errno, path);
  }
  // O_EXCL refuses a name already taken; each EEXIST retries with a fresh name, up to 100 times,
  // while any other error is raised.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = temp_name(target_, temp_suffix);
    fd_ = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      temp_ = std::move(temp);
      break;
    }
    if (errno != EEXIST) throw_os_error(errno, path);
  }
  if (fd_ < 0) throw_os_error(EEXIST, path);
  // Copying the old permission bits onto the temporary file keeps the mode through the rename.
  if (exists && ::fchmod(fd_, st.st_mode & 07777) != 0) {
    int err = errno;
    discard();
    throw_os_error(err, path);
  }
}

OutFile::OutFile(OutFile&& other) noexcept
    : path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      temp_(std::exchange(other.temp_, std::string())),
      fd_(std::exchange(other.fd_, -1)) {}

OutFile::~OutFile() { discard(); }

void OutFile::discard() noexcept {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  // Each member is cleared as it is released, so a repeated call does nothing.
  if (!temp_.empty()) ::unlink(std::exchange(temp_, std::string()).c_str());
}

void OutFile::write(std::string_view text) {
  if (fd_ < 0) throw_os_error(EBADF, path_);
  // write may take fewer bytes than asked, so the loop advances by what was written and retries
  // after EINTR.
  while (!text.empty()) {
    ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      discard();
      throw_os_error(err, path_);
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void OutFile::finish() {
  if (fd_ < 0) throw_os_error(EBADF, path_);
  int err = 0;
  // An fsync error takes precedence over a close error, and the descriptor is closed either way.
  if (::fsync(fd_) != 0) err = errno;
  if (::close(std::exchange(fd_, -1)) != 0 && err == 0) err = errno;
  if (err != 0) {
    discard();
    throw_os_error(err, path_);
  }
}

void OutFile::commit() {
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    int err = errno;
    discard();
    throw_os_error(err, path_);
  }
  // Cleared so that the destructor's discard does not unlink the file that now bears the target's
  // name.
  temp_.clear();
  // The rename itself is made durable with the folder (best effort).
  std::string folder = path_dirname(target_);
  int dfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
}

void OutFile::close() {
  if (fd_ < 0 && temp_.empty()) return;
  finish();
  commit();
}

void write_files_whole(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<OutFile> outs;
  outs.reserve(files.size());
  // A throw here destroys the OutFiles made so far, removing their temporary files before any
  // target is touched.
  for (const auto& [path, data] : files) outs.emplace_back(path);
  for (std::size_t i = 0; i < files.size(); ++i) {
    outs[i].write(files[i].second);
    outs[i].finish();
  }
  for (auto& out : outs) out.commit();
}

int open_regular_file(const std::string& path, std::size_t* size) {
  check_path_text(path);
  // O_NONBLOCK makes opening a FIFO return at once; the type is then checked on the open
  // descriptor, not on the path.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw_os_error(errno, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    throw_os_error(err, path);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) throw_os_error(EISDIR, path);
    throw OSError(fmt::format("not a regular file: '{}'", path));
  }
  if (size) *size = static_cast<std::size_t>(st.st_size);
  return fd;
}

}  // namespace mylo
