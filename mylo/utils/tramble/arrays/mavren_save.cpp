// Saved image files.
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <iostream>
#include <vector>

#include "mylo/utils/tramble/arrays/mavren.hpp"
#include "mylo/utils/tramble/tramble.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/file_text.hpp"
#include "mylo/utils/tramble/values/image_file.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo::tramble {

// Checks the path text and encodes before touching the disk, then makes fold if it is missing,
// then writes the bytes.
void save_image_file(const cv::Mat& array, const std::string& path, std::string_view fold,
                     ChannelOrder order) {
  check_path_text(path);
  // An array the format cannot take fails before any folder is made.
  const std::string encoded = encode_image_on_demand(array, path, order);
  if (!fold.empty() && !path_exists(fold)) path_makedirs(fold, true);
  write_file_bytes(path, encoded);
}

// Checks every path and encodes every array first, so a bad path or image throws before any folder
// is made or any file is written.
void save_image_files(const std::vector<std::pair<cv::Mat, std::string>>& images) {
  std::vector<std::pair<std::string, std::string>> files;
  files.reserve(images.size());
  for (const auto& [array, path] : images) {
    check_path_text(path);
    files.emplace_back(path, encode_image_on_demand(array, path));
  }
  // Folders come from each path's own directory part; an empty directory means the current one and
  // is skipped.
  for (const auto& [path, bytes] : files) {
    const std::string fold = path_dirname(path);
    if (!fold.empty() && !path_exists(fold)) path_makedirs(fold, true);
  }
  write_files_whole(files);
}

// Without a filename, a current-time string becomes the name. The returned name has no extension.
std::string Mavren::save_array(const cv::Mat& array, const std::optional<std::vector<std::string>>& folds,
                               const std::optional<std::string>& filename, std::string_view ext) const {
  const std::string name = filename ? *filename : Tramble().get_current_time_str();
  const std::string file = name + std::string(ext);
  // The folds are joined into one folder path. When they are absent, the file goes to a bare
  // relative path and no folder is made.
  const std::string fold = folds ? path_join(*folds) : std::string();
  save_image_file(array, folds ? path_join(fold, file) : file, fold);
  return name;
}

std::string Mavren::save_array_v2(const cv::Mat& array, const std::optional<std::string>& fold,
                                  const std::optional<std::string>& filename, std::string_view ext) const {
  const std::string name = filename ? *filename : Tramble().get_current_time_str();
  const std::string file = name + std::string(ext);
  // An absent fold becomes an empty string, so save_image_file creates no folder.
  save_image_file(array, fold ? path_join(*fold, file) : file, fold.value_or(""));
  return name;
}

void Mavren::save_array_v3(const std::optional<cv::Mat>& array, const std::optional<std::string>& filepath,
                           bool open_dir, ChannelOrder order) const {
  // A missing array saves nothing, prints nothing and opens nothing.
  if (!array) return;
  // The default path is a time-based name with .png in the current directory.
  const std::string path = filepath ? *filepath : Tramble().get_time_name() + ".png";
  const std::string fold = path_dirname(path);
  save_image_file(*array, path, fold, order);
  std::cout << "image saved at " << path << '\n';
  // Opens the directory part of the final path, which may be empty for a bare file name.
  if (open_dir) Tramble().open_dir(fold);
}

void Mavren::copyfile(const std::string& src_path, const std::string& dst_path) const {
  // Only identical strings return early; other spellings of the same file are caught by the stat
  // check below.
  if (src_path == dst_path) return;
  check_path_text(src_path);
  check_path_text(dst_path);
  const std::string fold = path_dirname(dst_path);
  // The destination folder is made before the source is checked, so it can remain even when the
  // copy then fails.
  if (!fold.empty()) path_makedirs(fold, true);
  struct stat src {
  }, dst{};
  if (::stat(src_path.c_str(), &src) != 0) throw_os_error(errno, src_path);
  // Matching device and inode mean both paths reach one file, for example through a hard link, and
  // copying would read and overwrite the same data.
  if (::stat(dst_path.c_str(), &dst) == 0 && src.st_dev == dst.st_dev && src.st_ino == dst.st_ino)
    throw OSError(fmt::format("'{}' and '{}' are the same file", src_path, dst_path));
  // The whole source is read into memory before the destination is written.
  write_file_bytes(dst_path, read_file_bytes(src_path));
}

}  // namespace mylo::tramble
