/*
 * Names an image kind from at most kImageHeadSize leading bytes, and reads those bytes from a file
 * without blocking on FIFOs. image_kind checks fixed signatures in turn, with extra structure
 * checks for BMP and the "P" family. image_kind_of_file only fills the buffer and hands it over.
 */
#include "mylo/utils/tramble/values/image_kind.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "mylo/utils/tramble/values/path.hpp"

namespace mylo {

namespace {

// substr clamps, so a head shorter than the magic compares unequal.
bool starts(std::string_view h, std::string_view magic) { return h.substr(0, magic.size()) == magic; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::uint32_t le32(std::string_view h, std::size_t at) {
  std::uint32_t v = 0;
  // Little-endian order: the byte at at+3 ends up highest.
  for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(h[at + static_cast<std::size_t>(k)]);
  return v;
}

}  // namespace

std::optional<std::string_view> image_kind(std::string_view h) {
  using namespace std::string_view_literals;
  if (starts(h, "\x89PNG\r\n\x1a\n"sv)) return "png";
  if (starts(h, "\xff\xd8\xff"sv)) return "jpeg";
  if (starts(h, "II*\0"sv) || starts(h, "MM\0*"sv)) return "tiff";
  if (starts(h, "RIFF"sv) && h.size() >= 12 && h.substr(8, 4) == "WEBP"sv) return "webp";
  // Eighteen bytes are needed to read the DIB header size at 14, and only the listed sizes count
  // as BMP.
  if (starts(h, "BM"sv) && h.size() >= 18) {
    // The DIB header that follows the 14-byte file header gives its own size.
    switch (le32(h, 14)) {
      case 12:
      case 40:
      case 52:
      case 56:
      case 64:
      case 108:
      case 124:
        return "bmp";
      default:
        break;
    }
  }
  // The third byte must be white space, so "P6\n" matches but "PNG" and "P65" do not.
  if (h.size() >= 3 && h[0] == 'P' && is_space(h[2])) {
    switch (h[1]) {
      case '1':
      case '4':
        return "pbm";
      case '2':
      case '5':
        return "pgm";
      case '3':
      case '6':
        return "ppm";
      case '7':
        return "pam";
      case 'F':
      case 'f':
        return "pfm";
      default:
        break;
    }
  }
  if (starts(h, "\x59\xa6\x6a\x95"sv)) return "rast";
  if (starts(h, "\x76\x2f\x31\x01"sv)) return "exr";
  if (starts(h, "#?RADIANCE\n"sv) || starts(h, "#?RGBE\n"sv)) return "hdr";
  if (starts(h, "\0\0\0\x0cjP  \r\n\x87\n"sv) || starts(h, "\xff\x4f\xff\x51"sv)) return "jp2";
  return std::nullopt;
}

std::optional<std::string_view> image_kind_of_file(const std::string& path) {
  check_path_text(path);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a FIFO must not block
  if (fd < 0) throw_os_error(errno, path);
  char buf[kImageHeadSize];
  std::size_t got = 0;
  // A short file ends at n == 0 with fewer bytes, which image_kind accepts.
  while (got < sizeof buf) {
    ssize_t n = ::read(fd, buf + got, sizeof buf - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Under O_NONBLOCK an empty FIFO gives EAGAIN; whatever was read so far is classified.
      if (errno == EAGAIN) break;
      int err = errno;
      ::close(fd);
      throw_os_error(err, path);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return image_kind(std::string_view(buf, got));
}

}  // namespace mylo
