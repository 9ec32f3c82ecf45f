/*
 * Reads and writes whole files over POSIX descriptors, raising every failure through
 * throw_os_error with errno and the path. Reading holds its descriptor in the local Fd guard.
 * Writing goes through OutFile, and write_file_text closes explicitly so that a failed close is
 * reported.
 */
#include "mylo/utils/tramble/file_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "mylo/utils/tramble/path.hpp"

namespace mylo {

namespace {

class Fd {
 public:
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

std::string read_file_text(const std::string& path) {
  check_path_text(path);
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw_os_error(errno, path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw_os_error(errno, path);
  // Opening a directory read-only succeeds on POSIX, so fstat is needed to report EISDIR here.
  if (S_ISDIR(st.st_mode)) throw_os_error(EISDIR, path);
  std::string text;
  // st_size is only a hint: nothing is reserved for pipes or devices, and the loop reads to end of
  // file whatever the size.
  if (S_ISREG(st.st_mode) && st.st_size > 0) text.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_os_error(errno, path);
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

void write_file_text(const std::string& path, std::string_view text) {
  OutFile out(path);
  out.write(text);
  out.close();
}

OutFile::OutFile(const std::string& path) : path_(path) {
  check_path_text(path);
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) throw_os_error(errno, path);
}

OutFile::OutFile(OutFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

OutFile::~OutFile() {
  if (fd_ >= 0) ::close(fd_);
}

void OutFile::write(std::string_view text) {
  if (fd_ < 0) throw_os_error(EBADF, path_);
  while (!text.empty()) {
    ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_os_error(errno, path_);
    }
    // write may take fewer bytes than asked; the loop resends the rest.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void OutFile::close() {
  if (fd_ < 0) return;
  // fd_ is cleared before the result is checked, so after a failed close the destructor does not
  // close again and write throws EBADF.
  if (::close(std::exchange(fd_, -1)) != 0) throw_os_error(errno, path_);
}

}  // namespace mylo
