// A file written piece by piece, with the library's error kinds:
// FileNotFoundError when a folder on the path does not exist, OSError for
// every other failure, ValueError for a path holding a NUL character. Whole
// files are read and written with read_file_bytes / write_file_bytes
// (path.hpp).
#pragma once

#include <string>
#include <string_view>

#include "mylo/utils/tramble/values/export.hpp"

namespace mylo {

// A file open for writing: created, or emptied when it exists, on
// construction; closed by close() (which reports a failure) or, failing
// silently, by the destructor.
class MYLO_API OutFile {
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
