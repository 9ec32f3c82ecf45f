// BasFileManage: moving a folder's entries, moving one file under a
// flattened name, and building an output path whose folder is created.
// Stateless. Moves rename within the file system and never replace an entry
// at the target: a taken target fails with OSError naming both paths before
// anything is moved.
#pragma once

#include <string>
#include <vector>

#include "mylo/utils/tramble/values/export.hpp"

namespace mylo::ostrel {

class MYLO_API BasFileManage {
 public:
  virtual ~BasFileManage();

  // Moves every entry that `file_format` (a pattern below in_dir; "**" spans
  // folder levels) matches to its path with every occurrence of the text
  // in_dir replaced by out_dir, printing "moving <path> ..." per entry.
  // AssertionError (no message) when nothing exists at in_dir; out_dir is
  // created when missing. Folders move whole.
  virtual void move_files_dir2dir(const std::string& in_dir, const std::string& out_dir,
                                  const std::string& file_format = "*");
  // Moves the file `path` into out_dir (created when missing) under its
  // flattened name: its folder part with every occurrence of root_dir
  // removed and "/" turned into "_", then "_" and the file name. With root
  // "/d", "/d/a/b/x.png" becomes "<out_dir>/_a_b_x.png". AssertionError when
  // nothing exists at `path`.
  virtual void move_file(const std::string& path, const std::string& root_dir, const std::string& out_dir);
  // The folders joined in order (created when missing) joined with
  // `filename`. The empty folder text cannot be created (an error).
  virtual std::string mkdir_and_mkfilepath(const std::string& filename,
                                           const std::vector<std::string>& folds);
};

}  // namespace mylo::ostrel
