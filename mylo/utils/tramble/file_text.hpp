// Whole-file reading and writing with the library's error kinds:
// FileNotFoundError when a path does not exist, OSError for every other
// failure ("[Errno 21] Is a directory: 'x'"), ValueError for a path holding
// a NUL character.
#pragma once

#include <string>
#include <string_view>

namespace mylo {

// The bytes of the file at `path`. A folder is an OSError.
std::string read_file_text(const std::string& path);

// Creates the file at `path`, or empties it when it exists, and writes `text`.
void write_file_text(const std::string& path, std::string_view text);

// A file open for writing: created, or emptied when it exists, on
// construction; closed by close() (which reports a failure) or, failing
// silently, by the destructor.
class OutFile {
 public:
  explicit OutFile(const std::string& path);
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  OutFile(OutFile&& other) noexcept;
  OutFile& operator=(OutFile&&) = delete;
  ~OutFile();

  void write(std::string_view text);
  void close();

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace mylo
