#include "mylo/utils/tramble/values/file_text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "mylo/utils/tramble/values/path.hpp"

namespace mylo {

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
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void OutFile::close() {
  if (fd_ < 0) return;
  if (::close(std::exchange(fd_, -1)) != 0) throw_os_error(errno, path_);
}

}  // namespace mylo
