/*
 * Exercises BasFileManage inside temporary folders: flattened names for different root texts,
 * failures that leave files in place, folder moves with patterns and text replacement, and built
 * output paths. ChangeDir lets relative paths show the exact text replacement.
 */
#include "mylo/basic/ostrel/filemanage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "mylo/testing/test_util.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace {

using mylo::ostrel::BasFileManage;
using mylo::testing::capture_stdout;
using mylo::testing::ChangeDir;
using mylo::testing::TempDir;
namespace fs = std::filesystem;

// Mirrors move_file's "/"-to-"_" step, building expected names from absolute paths.
std::string flat(std::string s) {
  std::replace(s.begin(), s.end(), '/', '_');
  return s;
}

TEST(BasFileManageMoveFile, RootTexts) {
  TempDir tmp;
  const std::string t = tmp.path();
  struct Case {
    std::string file;  // below the temporary folder
    std::string root;
    std::string name;  // expected name in out
  };
  // Root "<t>/d" leaves "/a/b", so the name starts with "_"; root "<t>/d/" leaves "a/b". For
  // d/w.png the folder "<t>/d" does not contain "<t>/d/", so the whole folder is flattened, and
  // the e/f case does not contain the root at all.
  const std::vector<Case> cases{
      {"d/a/b/x.png", t + "/d", "_a_b_x.png"},
      {"d/a/b/y.png", t + "/d/", "a_b_y.png"},
      {"d/z.png", t + "/d", "_z.png"},
      {"d/w.png", t + "/d/", flat(t + "/d") + "_w.png"},  // "<t>/d" does not hold "<t>/d/"
      {"e/f/v.png", t + "/d", flat(t + "/e/f") + "_v.png"},
  };
  for (const Case& c : cases) {
    tmp.write(c.file, c.file);
    // Neither "out" nor "out/new" exists, so both folders get created.
    const std::string out = tmp / "out/new";  // missing: made with its parent
    // move_file prints nothing.
    EXPECT_EQ(capture_stdout([&] { BasFileManage().move_file(tmp / c.file, c.root, out); }), "");
    EXPECT_EQ(mylo::testing::read_file(out + "/" + c.name), c.file) << c.file;
    EXPECT_FALSE(fs::exists(tmp / c.file));
  }
  // Every occurrence of the root text goes.
  ChangeDir cd(t);
  tmp.write("d/dd/x.png", "x");
  // The folder "d/dd" loses both "d" texts, leaving "/", which becomes "_"; the joining "_" then
  // gives "__x.png".
  BasFileManage().move_file("d/dd/x.png", "d", "o");
  EXPECT_TRUE(fs::exists(tmp / "o/__x.png"));
}

TEST(BasFileManageMoveFile, Failures) {
  TempDir tmp;
  EXPECT_THROW(BasFileManage().move_file(tmp / "none.png", tmp.path(), tmp / "out"), mylo::AssertionError);
  // The assertion comes before the folder is created.
  EXPECT_FALSE(fs::exists(tmp / "out")) << "asserted before the folder is made";
  // A taken target: both paths named, nothing moved, nothing replaced.
  tmp.write("d/x.png", "new");
  tmp.write("out/_x.png", "old");
  try {
    // The target out/_x.png is already taken, so the move must fail.
    BasFileManage().move_file(tmp / "d/x.png", tmp / "d", tmp / "out");
    ADD_FAILURE() << "no error";
  } catch (const mylo::OSError& e) {
    EXPECT_NE(std::string(e.what()).find(tmp / "d/x.png"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find(tmp / "out/_x.png"), std::string::npos);
  }
  // Both files keep their contents after the failure.
  EXPECT_EQ(mylo::testing::read_file(tmp / "out/_x.png"), "old");
  EXPECT_EQ(mylo::testing::read_file(tmp / "d/x.png"), "new");
}

TEST(BasFileManageDir2Dir, Cases) {
  TempDir tmp;
  ChangeDir cd(tmp.path());
  for (const char* f : {"in/1.png", "in/2.png", "in/s/3.png", "in/.h"}) tmp.write(f, f);
  // "*" matches 1.png, 2.png and the folder s, which moves whole with 3.png inside; ".h" is not
  // matched.
  EXPECT_EQ(capture_stdout([] { BasFileManage().move_files_dir2dir("in", "out"); }),
            "moving in/1.png ...\nmoving in/2.png ...\nmoving in/s ...\n");
  EXPECT_TRUE(fs::exists("out/1.png") && fs::exists("out/2.png") && fs::exists("out/s/3.png"));
  EXPECT_TRUE(fs::exists("in/.h")) << "dot-names are not matched";

  // The in_dir text is replaced wherever it occurs.
  tmp.write("data/data1.png", "x");
  capture_stdout([] { BasFileManage().move_files_dir2dir("data", "x"); });
  // Both "data" texts were replaced by "x".
  EXPECT_TRUE(fs::exists("x/x1.png"));
  // A trailing "/" on in_dir only: the names are glued to out_dir's name.
  tmp.write("in2/1.png", "x");
  capture_stdout([] { BasFileManage().move_files_dir2dir("in2/", "o2"); });
  // "in2/" is replaced including its slash, so "in2/1.png" becomes "o21.png".
  EXPECT_TRUE(fs::exists("o21.png"));
  // A pattern.
  for (const char* f : {"src/a.png", "src/b.txt"}) tmp.write(f, f);
  capture_stdout([] { BasFileManage().move_files_dir2dir("src", "dst", "*.png"); });
  EXPECT_TRUE(fs::exists("dst/a.png"));
  EXPECT_TRUE(fs::exists("src/b.txt"));

  // A taken target: nothing moved at all, nothing printed.
  for (const char* f : {"m/1.png", "m/2.png", "n/2.png"}) tmp.write(f, f);
  std::string out = "unset";
  // n/2.png is taken, so the check throws before any move or print, and capture_stdout never
  // returns, leaving out as "unset".
  EXPECT_THROW(out = capture_stdout([] { BasFileManage().move_files_dir2dir("m", "n"); }), mylo::OSError);
  EXPECT_EQ(out, "unset");
  EXPECT_TRUE(fs::exists("m/1.png") && fs::exists("m/2.png"));
  EXPECT_EQ(mylo::testing::read_file("n/2.png"), "n/2.png");

  // Asserts before the output folder would be created.
  EXPECT_THROW(BasFileManage().move_files_dir2dir("missing", "z"), mylo::AssertionError);
  EXPECT_FALSE(fs::exists("z"));
}

TEST(BasFileManagePath, MkdirAndFilePath) {
  TempDir tmp;
  ChangeDir cd(tmp.path());
  // Only the folders are created; the file itself is not.
  EXPECT_EQ(BasFileManage().mkdir_and_mkfilepath("a.json", {"out", "ann"}), "out/ann/a.json");
  EXPECT_TRUE(fs::is_directory("out/ann"));
  EXPECT_FALSE(fs::exists("out/ann/a.json"));
  // The absolute element restarts the join, discarding "x".
  EXPECT_EQ(BasFileManage().mkdir_and_mkfilepath("b.json", {"x", tmp / "abs", "y"}), tmp / "abs/y/b.json");
  // An empty folder text and an empty list both leave nothing that can be created.
  EXPECT_THROW(BasFileManage().mkdir_and_mkfilepath("c.json", {""}), mylo::FileNotFoundError);
  EXPECT_THROW(BasFileManage().mkdir_and_mkfilepath("c.json", {}), mylo::FileNotFoundError);
}

}  // namespace
