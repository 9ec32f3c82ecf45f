/*
 * Moves files by renaming. Every source and target pair is planned first and checked as a whole
 * before anything moves. Target names come from plain text replacement on the paths, not from path
 * logic.
 */
#include "mylo/basic/ostrel/filemanage.hpp"

#include <algorithm>
#include <iostream>

#include "mylo/basic/ostrel/internal/moves.hpp"
#include "mylo/omnivel.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo::ostrel {

BasFileManage::~BasFileManage() = default;

void BasFileManage::move_files_dir2dir(const std::string& in_dir, const std::string& out_dir,
                                       const std::string& file_format) {
  MYLO_ASSERT(omnivel::Tramble().isexists(in_dir));
  if (!path_exists(out_dir)) path_makedirs(out_dir, true);
  // All moves are collected before any rename, so check_targets_free can fail on a taken target
  // before anything has moved.
  std::vector<internal::Move> moves;
  for (std::string& p : path_glob(path_join(in_dir, file_format), true)) {
    // Every occurrence of in_dir is replaced, so with in_dir "data" and out_dir "x",
    // "data/data1.png" becomes "x/x1.png".
    std::string target = replace_all(p, in_dir, out_dir);
    moves.emplace_back(std::move(p), std::move(target));
  }
  internal::check_targets_free(moves);
  for (const auto& [src, dst] : moves) {
    std::cout << "moving " << src << " ...\n";
    internal::rename_no_replace(src, dst);
  }
}

void BasFileManage::move_file(const std::string& path, const std::string& root_dir,
                              const std::string& out_dir) {
  MYLO_ASSERT(omnivel::Tramble().isexists(path));
  if (!path_exists(out_dir)) path_makedirs(out_dir, true);
  // With root "/d", the folder "/d/a/b" leaves "/a/b", which becomes "_a_b".
  std::string flat = replace_all(path_dirname(path), root_dir, "");
  std::replace(flat.begin(), flat.end(), '/', '_');
  const std::string target = path_join(out_dir, flat + "_" + path_basename(path));
  internal::check_targets_free({{path, target}});
  internal::rename_no_replace(path, target);
}

std::string BasFileManage::mkdir_and_mkfilepath(const std::string& filename,
                                                const std::vector<std::string>& folds) {
  std::string fold;
  // An absolute element restarts the join, and with no folders, or an empty one, fold stays empty
  // and creating it fails.
  for (const std::string& f : folds) fold = path_join(fold, f);
  if (!path_exists(fold)) path_makedirs(fold, true);
  return path_join(fold, filename);
}

}  // namespace mylo::ostrel
