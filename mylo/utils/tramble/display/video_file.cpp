// Videos written whole (video_file.hpp), and the video paths that
// Tramble::init_vid_writer shares with them.
#include "mylo/utils/tramble/display/video_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "mylo/utils/tramble/display/internal/gui_module.hpp"
#include "mylo/utils/tramble/display/internal/video_path.hpp"
#include "mylo/utils/tramble/tramble.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo::tramble {

namespace internal {

std::string video_target(const std::optional<std::string>& fold, const std::string& file) {
  std::string path = file;
  if (fold && !fold->empty()) {
    if (!path_exists(*fold)) path_makedirs(*fold);
    path = path_join(*fold, file);
  }
  check_path_text(path);
  return path;
}

std::string video_library_path(const std::string& path) {
  // The video library reads "name:" at the start of a path as a protocol
  // ("pipe:1.avi" would write to standard output, "tcp:..." connect): a
  // relative path is given with "./" in front, which names the same file.
  return path_isabs(path) ? path : "./" + path;
}

}  // namespace internal

namespace {

// Why the RIFF file (AVI) open as `fd` is not whole, or "" when it is or
// is no RIFF file. Its top-level chunks ("RIFF" <size> <form>, one or more
// for a large AVI) must follow each other up to the file's end exactly: a
// write that failed leaves the sizes the muxer patched in afterwards
// pointing past the end, or the file ending inside a chunk.
std::string riff_shortfall(int fd) {
  const off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) return std::strerror(errno);
  off_t at = 0;
  for (int chunk = 0; at < end; ++chunk) {
    std::array<unsigned char, 8> head{};
    if (end - at < static_cast<off_t>(head.size()) ||
        ::pread(fd, head.data(), head.size(), at) != static_cast<ssize_t>(head.size()))
      return chunk == 0 ? "" : fmt::format("it ends inside a chunk header at byte {}", at);
    if (std::memcmp(head.data(), "RIFF", 4) != 0)
      return chunk == 0 ? "" : fmt::format("no RIFF chunk at byte {}", at);
    const std::uint32_t size =
        static_cast<std::uint32_t>(head[4]) | static_cast<std::uint32_t>(head[5]) << 8 |
        static_cast<std::uint32_t>(head[6]) << 16 | static_cast<std::uint32_t>(head[7]) << 24;
    at += 8 + static_cast<off_t>(size) + static_cast<off_t>(size & 1);
  }
  if (at != end) return fmt::format("its chunks reach byte {} of {}", at, end);
  return "";
}

}  // namespace

VideoFile::VideoFile(cv::Size size, const std::optional<std::string>& fold,
                     const std::optional<std::string>& name, double fps, bool isColor) {
  const std::string file = name ? *name : Tramble().get_time_name() + ".avi";
  try {
    path_ = internal::video_target(fold, file);
  } catch (const Error& e) {
    throw OSError(fmt::format("cannot open a video writer on '{}': {}",
                              fold && !fold->empty() ? path_join(*fold, file) : file, e.what()));
  }
  try {
    // The temporary name keeps the extension: it picks the container.
    out_.emplace(path_, ".tmp" + path_splitext(path_).second);
  } catch (const Error& e) {
    throw OSError(fmt::format("cannot open a video writer on '{}': {}", path_, e.what()));
  }
  const gui::GuiModule& lib = gui::gui_module();
  writer_ =
      lib.open_video_writer(internal::video_library_path(out_->temp_path()), "XVID", fps, size, isColor);
  if (!writer_ || !lib.video_writer_opened(*writer_)) {
    writer_.reset();
    out_.reset();
    throw OSError(fmt::format("cannot open a video writer on '{}'", path_));
  }
}

VideoFile::~VideoFile() { drop(); }

void VideoFile::drop() noexcept {
  if (writer_) {
    try {
      gui::gui_module().release_video_writer(*writer_);
    } catch (...) {
      // The temporary file goes below all the same.
    }
    writer_.reset();
  }
  out_.reset();
}

void VideoFile::fail(const std::string& why) {
  drop();
  finished_ = true;
  throw OSError(fmt::format("cannot write the video '{}': {}", path_, why));
}

void VideoFile::write(const cv::Mat& frame) {
  if (!writer_ || finished_) throw OSError(fmt::format("the video '{}' is no longer open", path_));
  gui::gui_module().write_video_frame(*writer_, frame);
  ++frames_;
}

void VideoFile::finish() {
  if (finished_) {
    if (!out_ && !committed_) throw OSError(fmt::format("the video '{}' was not written", path_));
    return;
  }
  const gui::GuiModule& lib = gui::gui_module();
  try {
    lib.release_video_writer(*writer_);
  } catch (const std::exception& e) {
    fail(e.what());
  }
  writer_.reset();
  const std::string temp = out_->temp_path();
  // The container first: it is read without decoding anything.
  const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(std::strerror(errno));
  const std::string shortfall = riff_shortfall(fd);
  ::close(fd);
  if (!shortfall.empty()) fail("the file is cut off (" + shortfall + "); is the disk full?");
  if (frames_ > 0) {
    const std::int64_t n = lib.count_video_frames(internal::video_library_path(temp), frames_);
    if (n != frames_)
      fail(fmt::format("the file holds {} of its {} frames; is the disk full?", n < 0 ? 0 : n, frames_));
  }
  finished_ = true;
}

void VideoFile::commit() {
  if (committed_) return;
  finish();
  try {
    out_->close();
  } catch (const Error& e) {
    out_.reset();
    throw OSError(fmt::format("cannot write the video '{}': {}", path_, e.what()));
  }
  out_.reset();
  committed_ = true;
}

void VideoFile::close() { commit(); }

}  // namespace mylo::tramble
