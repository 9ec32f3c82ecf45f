/*
 * Checks the name matcher path_fnmatch, the filesystem search path_glob over a small temporary
 * tree, and the string helpers replace_all and path_pair, mostly as tables of inputs and expected
 * outputs. The PathGlob fixture writes its tree in SetUp before each test. Its glob helper
 * searches below that tree and strips the tree's own prefix, so the tables can list short relative
 * names.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mylo/testing/test_util.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo {
namespace {

using Names = std::vector<std::string>;
using mylo::testing::TempDir;

// '*' may match nothing but '?' needs exactly one character. A ']' right after '[' and a '-' just
// before ']' are literal, '^' does not negate, and an unclosed '[' is literal. A reversed range
// matches nothing, case counts, and a backslash is an ordinary character.
TEST(PathFnmatch, Components) {
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  };
  const std::vector<Case> cases{
      {"abc", "a*c", true},  {"ac", "a*c", true},   {"abd", "a*c", false},     {"aXbXc", "*X*X*", true},
      {"", "*", true},       {"", "?", false},      {"\xc3\xa9", "?", true},   {"\xc3\xa9x", "?", false},
      {"a]", "a[]]", true},  {"a-", "a[a-]", true}, {"b", "[!a]", true},       {"a", "[!a]", false},
      {"^", "[^]", true},    {"[", "[", true},      {"k[1", "k[1", true},      {"x", "[z-a]", false},
      {"m", "[a-z]", true},  {"M", "[a-z]", false}, {"a.PNG", "*.png", false}, {"a\\b", "a\\b", true},
      {"ab", "a\\b", false}, {"\xff", "?", true},  // a byte that starts no character is one character
  };
  for (const Case& c : cases)
    EXPECT_EQ(path_fnmatch(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
}

class PathGlob : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f : {"a.png", "b.jpg", ".hid.png", "Z.png", "sub/c.png", "sub/deep/d.png",
                          "sub/.hs/e.png", "\xc3\xa9.png", "k[1].png"})
      tmp.write(f, "x");
  }
  // The search below the temporary folder, with that folder's prefix removed.
  Names glob(const std::string& rel, bool recursive) {
    Names out;
    for (const std::string& p : path_glob(tmp.path() + "/" + rel, recursive)) {
      // rfind from position 0 returning 0 means the result starts with the folder and a slash,
      // which the substr below relies on to cut them off.
      EXPECT_EQ(p.rfind(tmp.path() + "/", 0), 0u) << p;
      out.push_back(p.substr(tmp.path().size() + 1));
    }
    return out;
  }
  TempDir tmp;
};

// Results come sorted by byte, so 'Z.png' precedes lowercase names. Names starting with a dot are
// left out unless the pattern part starts with a dot or names them. '**' recurses only when the
// flag is set and otherwise acts as '*'. The empty entry is the searched folder itself, and a
// trailing slash keeps only folders and adds the slash. '[1]' is a class, so a literal '[' is
// written '[[]'.
TEST_F(PathGlob, Table) {
  struct Case {
    const char* pattern;
    bool recursive;
    Names found;
  };
  const std::vector<Case> cases{
      {"*.png", false, {"Z.png", "a.png", "k[1].png", "\xc3\xa9.png"}},
      {"*", false, {"Z.png", "a.png", "b.jpg", "k[1].png", "sub", "\xc3\xa9.png"}},
      {".*", false, {".hid.png"}},
      {"?.png", false, {"Z.png", "a.png", "\xc3\xa9.png"}},
      {"[a-c].*", false, {"a.png", "b.jpg"}},
      {"[!a-c].png", false, {"Z.png", "\xc3\xa9.png"}},
      {"*/*.png", false, {"sub/c.png"}},
      {"**/*.png", true, {"Z.png", "a.png", "k[1].png", "\xc3\xa9.png", "sub/c.png", "sub/deep/d.png"}},
      {"**/*.png", false, {"sub/c.png"}},
      {"**",
       true,
       {"", "Z.png", "a.png", "b.jpg", "k[1].png", "sub", "sub/c.png", "sub/deep", "sub/deep/d.png",
        "\xc3\xa9.png"}},
      {"sub/**", true, {"sub/", "sub/c.png", "sub/deep", "sub/deep/d.png"}},
      {"sub/**/", true, {"sub/", "sub/deep/"}},
      {"k[1].png", false, {}},
      {"k[[]1].png", false, {"k[1].png"}},
      {"k[1*", false, {"k[1].png"}},
      {"a.png", false, {"a.png"}},
      {"nope.png", false, {}},
      {"sub/.hs/*", false, {"sub/.hs/e.png"}},
      {"*/.*/*.png", false, {"sub/.hs/e.png"}},
      {"*.PNG", false, {}},
      {"*/", false, {"sub/"}},
      {"s*/deep/*", false, {"sub/deep/d.png"}},
      {"nothere/*", false, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(glob(c.pattern, c.recursive), c.found) << c.pattern;
}

TEST_F(PathGlob, RelativeAndRootPrefixes) {
  // With a relative pattern the results stay relative, a doubled slash is written once, and the
  // working directory itself is not listed.
  mylo::testing::ChangeDir cd(tmp.path());
  EXPECT_EQ(path_glob("*.jpg"), Names{"b.jpg"});
  EXPECT_EQ(path_glob("sub//*.png"), Names{"sub/c.png"});
  EXPECT_EQ(path_glob("**/d.png", true), Names{"sub/deep/d.png"});
  EXPECT_EQ(path_glob("**", true).front(), "Z.png") << "no entry for the working directory itself";
}

TEST_F(PathGlob, LinkedFolderCycleEnds) {
  // The link points back to the tree's top, so following it would repeat the search at every
  // depth.
  ASSERT_EQ(::symlink("..", (tmp / "sub/loop").c_str()), 0);
  // The link counts as a folder but is not descended into: a.png is found
  // through it once, not at every depth.
  EXPECT_EQ(glob("**/a.png", true), (Names{"a.png", "sub/loop/a.png"}));
}

}  // namespace
}  // namespace mylo

namespace mylo {
namespace {

// Matches are replaced left to right without overlap, so 'aaa' with 'aa' gives 'ba'. An empty
// pattern inserts the replacement before each character and at the end.
TEST(PathReplaceAll, EveryOccurrence) {
  struct Case {
    const char* s;
    const char* from;
    const char* to;
    const char* out;
  };
  const std::vector<Case> cases{
      {"aXbXc", "X", "YY", "aYYbYYc"}, {"aaa", "aa", "b", "ba"}, {"abc", "", "-", "-a-b-c-"},
      {"abc", "", "", "abc"},          {"", "", "x", "x"},       {"abc", "z", "y", "abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(replace_all(c.s, c.from, c.to), c.out) << c.s;
}

TEST(PathPair, Table) {
  struct Case {
    const char* path;
    const char* root;
    const char* colour;
    const char* depth;
    const char* paired;
  };
  const std::vector<Case> cases{
      {"/d/image/0001.png", "/d", "image/*", "depth/*", "/d/depth/0001.png"},
      {"/d/image/0001.png", "/d/", "image/*", "depth/*", "/d/depth/0001.png"},
      // The root's own name is not rewritten.
      {"/data/image/image/1.png", "/data/image", "image/*", "depth/*", "/data/image/depth/1.png"},
      {"/d/image/set/image/x.png", "/d/image/set", "image/*", "depth/*", "/d/image/set/depth/x.png"},
      // Every occurrence below the root.
      {"/d/image/a/image/x.png", "/d", "image/*", "depth/*", "/d/depth/a/depth/x.png"},
      {"/d/a/b_rgb.png", "/d", "*_rgb.png", "*_depth.png", "/d/a/b_depth.png"},
      // Pieces paired up to the shorter list.
      {"/d/ab", "/d", "a*b", "c*d*e", "/d/cd"},
      // An empty colour piece against a non-empty one inserts it everywhere.
      {"/d/x", "/d", "*", "depth/*", "/d/depth/xdepth/"},
      // Empty root: the whole (relative) path.
      {"image/1.png", "", "image/*", "depth/*", "depth/1.png"},
      // An absolute colour pattern stands alone: the whole path.
      {"/r/image/1.png", "/elsewhere", "/r/image/*", "/r/depth/*", "/r/depth/1.png"},
  };
  for (const Case& c : cases) EXPECT_EQ(path_pair(c.path, c.root, c.colour, c.depth), c.paired) << c.path;
}

}  // namespace
}  // namespace mylo
