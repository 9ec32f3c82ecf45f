// Files written whole, and read only when they are regular files.
//
// Every save of the library goes through OutFile (or write_file_bytes /
// write_files_whole, path.hpp and below): the new content goes to a temporary
// file in the target's folder, which is flushed to the disk (fsync) and then
// renamed over the target. A save that fails at any point (disk full, a
// file-size limit, a folder that cannot be written) leaves the old file
// byte-identical and no temporary file behind. An existing target keeps its
// permission bits; a new one gets 0666 less the process's umask.
//
// Errors: FileNotFoundError when a folder on the path does not exist, OSError
// for every other failure (both name the target path), ValueError for a path
// holding a NUL character.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mylo/utils/tramble/values/export.hpp"

namespace mylo {

// A file being written whole: the temporary file is made on construction;
// close() puts it in place of the target (and reports a failure). Destroyed
// without a successful close(), it removes the temporary file and leaves the
// target as it was.
class MYLO_API OutFile {
 public:
  // Checks the target before anything is made: a folder, a device or a FIFO
  // at `path` is refused (OSError), as is an existing file the process may
  // not write. A symbolic link is followed: the file it names is replaced.
  // The temporary file's name ends in `temp_suffix`; a writer that picks the
  // format by the extension (a video library) is given one that keeps it.
  explicit OutFile(const std::string& path, std::string_view temp_suffix = ".tmp");
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  OutFile(OutFile&& other) noexcept;
  OutFile& operator=(OutFile&&) = delete;
  ~OutFile();

  void write(std::string_view text);
  // Flushes, fsyncs and renames over the target.
  void close();

  const std::string& path() const { return path_; }
  // The temporary file, for a writer that opens files by name (it is
  // replaced in place: the same file is synced and renamed by close()).
  // Empty once closed or discarded.
  const std::string& temp_path() const { return temp_; }

 private:
  friend MYLO_API void write_files_whole(const std::vector<std::pair<std::string, std::string>>& files);
  void finish();  // flush and fsync, close the temporary file
  void commit();  // rename over the target
  void discard() noexcept;

  std::string path_;    // as given, for messages
  std::string target_;  // the file replaced (a symbolic link resolved)
  std::string temp_;    // the temporary file, empty once renamed or removed
  int fd_ = -1;
};

// Writes several files, each whole: every target is checked and every
// temporary file written and synced before the first one is renamed, so a
// failure while writing changes none of them.
MYLO_API void write_files_whole(const std::vector<std::pair<std::string, std::string>>& files);

// The file descriptor of the regular file at `path`, open for reading. It is
// opened without blocking (a FIFO does not wait for a writer) and refused,
// with an OSError naming the path, when it is not a regular file (a folder
// gives "Is a directory"). *size receives the size found.
MYLO_API int open_regular_file(const std::string& path, std::size_t* size);

}  // namespace mylo
