/*
 * Checks the path string helpers (join, split, extension split, normalisation, absolute paths)
 * against tables of expected results. Then it checks the helpers that touch the filesystem and the
 * mapping of errno values to exception types, using a temporary folder and a changed working
 * directory where needed.
 */
#include "mylo/utils/tramble/values/path.hpp"

#include <gtest/gtest.h>

#include "mylo/testing/test_util.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo {
namespace {

using Pair = std::pair<std::string, std::string>;

// A later absolute part drops everything before it. An empty middle part is skipped, but an empty
// last part leaves a trailing slash. One trailing slash is not doubled, while two are kept.
TEST(Path, Join) {
  EXPECT_EQ(path_join("a", "b"), "a/b");
  EXPECT_EQ(path_join("a/", "b"), "a/b");
  EXPECT_EQ(path_join("a//", "b"), "a//b");
  EXPECT_EQ(path_join("", "b"), "b");
  EXPECT_EQ(path_join("a", ""), "a/");
  EXPECT_EQ(path_join("a", "/b"), "/b");
  EXPECT_EQ(path_join("a", "/b", "c"), "/b/c");
  EXPECT_EQ(path_join("/", "x"), "/x");
  EXPECT_EQ(path_join("a", "b", "", "c"), "a/b/c");
  EXPECT_EQ(path_join(std::vector<std::string>{"x", "y", "z.png"}), "x/y/z.png");
  EXPECT_EQ(path_join(std::vector<std::string>{}), "");
}

TEST(Path, SplitDirnameBasename) {
  struct Case {
    const char* p;
    Pair split;
  };
  // Trailing slashes are stripped from the folder part unless it is only slashes, so 'a//b' gives
  // 'a' but '//b' keeps '//'.
  for (auto c : {Case{"a/b", {"a", "b"}}, Case{"a/b/", {"a/b", ""}}, Case{"b", {"", "b"}},
                 Case{"/b", {"/", "b"}}, Case{"//b", {"//", "b"}}, Case{"a//b", {"a", "b"}},
                 Case{"/a/b//c", {"/a/b", "c"}}, Case{"", {"", ""}}, Case{"/", {"/", ""}}}) {
    EXPECT_EQ(path_split(c.p), c.split) << c.p;
    EXPECT_EQ(path_dirname(c.p), c.split.first) << c.p;
    EXPECT_EQ(path_basename(c.p), c.split.second) << c.p;
  }
}

TEST(Path, Splitext) {
  struct Case {
    const char* p;
    Pair want;
  };
  // Leading dots never start an extension, so '.bashrc' and '..x' have none while '..x.y' splits
  // at its last dot. A dot in a folder name is ignored.
  for (auto c : {Case{"a.png", {"a", ".png"}}, Case{"a.tar.gz", {"a.tar", ".gz"}},
                 Case{".bashrc", {".bashrc", ""}}, Case{"..x", {"..x", ""}}, Case{"..x.y", {"..x", ".y"}},
                 Case{"dir.d/file", {"dir.d/file", ""}}, Case{"dir/.hidden", {"dir/.hidden", ""}},
                 Case{"a.", {"a", "."}}, Case{"", {"", ""}}, Case{"/x/y.avi", {"/x/y", ".avi"}}}) {
    EXPECT_EQ(path_splitext(c.p), c.want) << c.p;
  }
}

TEST(Path, NormpathAndAbspath) {
  struct Case {
    const char* p;
    const char* want;
  };
  // '..' past a relative start is kept, but past the root it is dropped. Two leading slashes are
  // kept, while three or more become one.
  for (auto c : {Case{"", "."}, Case{"a/./b/", "a/b"}, Case{"a/../..", ".."}, Case{"/../a", "/a"},
                 Case{"//a//b", "//a/b"}, Case{"///a", "/a"}, Case{"a/b/../../..", ".."}, Case{"./", "."}}) {
    EXPECT_EQ(path_normpath(c.p), c.want) << c.p;
  }
  EXPECT_TRUE(path_isabs("/x"));
  EXPECT_FALSE(path_isabs("x/"));
  testing::TempDir tmp;
  testing::ChangeDir cd(tmp.path());
  std::string real = std::filesystem::current_path().string();
  EXPECT_EQ(path_abspath("x/../y"), real + "/y");
  EXPECT_EQ(path_abspath("/a/./b"), "/a/b");
}

TEST(Path, ExistsIsdirIsfile) {
  testing::TempDir tmp;
  std::string f = tmp.write("f.txt", "x");
  EXPECT_TRUE(path_exists(f));
  EXPECT_TRUE(path_isfile(f));
  EXPECT_FALSE(path_isdir(f));
  EXPECT_TRUE(path_isdir(tmp.path()));
  EXPECT_FALSE(path_exists(tmp / "missing"));
  EXPECT_FALSE(path_exists(""));
  EXPECT_FALSE(path_exists(std::string("f.txt\0zzz", 9)));
}

TEST(Path, Makedirs) {
  testing::TempDir tmp;
  std::string deep = tmp / "a/b/c";
  path_makedirs(deep);
  EXPECT_TRUE(path_isdir(deep));
  // A second call on an existing folder fails unless the second argument is true. A file in the
  // way fails either way, and an embedded NUL is a ValueError rather than an OSError.
  EXPECT_THROW(path_makedirs(deep), OSError);
  EXPECT_NO_THROW(path_makedirs(deep + "/", true));
  std::string f = tmp.write("file", "");
  EXPECT_THROW(path_makedirs(f, true), OSError);
  EXPECT_THROW(path_makedirs(f + "/sub"), OSError);
  EXPECT_THROW(path_makedirs(std::string("a\0b", 3)), ValueError);
}

TEST(Path, OsErrorKinds) {
  EXPECT_THROW(throw_os_error(ENOENT, "x"), FileNotFoundError);
  try {
    throw_os_error(EACCES, "x");
    FAIL();
  } catch (const OSError& e) {
    // The message gives the errno number, its system text and the quoted name.
    EXPECT_STREQ(e.what(), "[Errno 13] Permission denied: 'x'");
  }
}

}  // namespace
}  // namespace mylo
