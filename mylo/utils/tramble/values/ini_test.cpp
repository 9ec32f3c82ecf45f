/*
 * Tests read_ini_text, read_ini_file and write_ini_text through the IniFile they share, a list of
 * named sections holding ordered option pairs. Accepted texts are compared through a compact
 * layout string, and rejected ones through substrings of the ValueError message, which names the
 * source and the line. File reading runs against a temporary folder. Writing is checked to read
 * back to the same layout and to refuse line breaks.
 */
#include "mylo/utils/tramble/values/ini.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mylo/testing/test_util.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo::tramble {
namespace {

using Options = std::vector<std::pair<std::string, std::string>>;
using ::testing::HasSubstr;

// The file as "[name]{k=v,...}" pieces, for compact expectations.
std::string layout(const IniFile& f) {
  std::string out;
  for (const auto& s : f.sections) {
    out += "[" + s.name + "]{";
    // The comma goes only between options, so a section without options shows as "[name]{}" and an
    // empty file as "".
    for (std::size_t i = 0; i < s.options.size(); ++i)
      out += (i ? "," : "") + s.options[i].first + "=" + s.options[i].second;
    out += "}";
  }
  return out;
}

TEST(IniRead, AcceptedLines) {
  struct Case {
    const char* text;
    const char* layout;
  };
  // These cases pin down several rules: spaces around '=' and at line ends are trimmed, and a
  // value keeps everything after the first '='. A ';' starts a comment only at the start of a
  // line. Option names keep their case, and CRLF endings are taken as LF.
  const Case cases[] = {
      {"", ""},
      {"\n\n  \n", ""},
      {"; only a comment\n   ; indented comment\n", ""},
      {"[a]\nx = 1\ny=2\n", "[a]{x=1,y=2}"},
      {"[a]\n   x   =   1   \n", "[a]{x=1}"},
      {"[a]\nurl = a=b=c\n", "[a]{url=a=b=c}"},
      {"[a]\nempty =\nempty2 =   \n", "[a]{empty=,empty2=}"},
      {"[a]\nName = 1\nname = 2\n", "[a]{Name=1,name=2}"},
      {"[a]\nx = 1 ; not a comment\n", "[a]{x=1 ; not a comment}"},
      {"[a]\nx = %(y)s $z {w}\n", "[a]{x=%(y)s $z {w}}"},
      {"[a]\r\nx = 1\r\n", "[a]{x=1}"},
      {"  [ a b ]  \nx = 1", "[ a b ]{x=1}"},
      {"[a]b]\n", "[a]b]{}"},
      {"[]\n = v\n", "[]{=v}"},
      {"[a]\n[b]\nx = 1\n[c]\n", "[a]{}[b]{x=1}[c]{}"},
      {"[a]\nx = 1\n; ++++\n\n[b]\nx = 2\n", "[a]{x=1}[b]{x=2}"},
      {"[DEFAULT]\nx = 1\n[b]\n", "[DEFAULT]{x=1}[b]{}"},
      {"[a]\nx = caf\xc3\xa9\n", "[a]{x=caf\xc3\xa9}"},
  };
  // Streaming c.text names the failing case in the report.
  for (const auto& c : cases) EXPECT_EQ(layout(read_ini_text(c.text)), c.layout) << c.text;
}

TEST(IniRead, RejectedTextNamesSourceAndLine) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Messages are matched as substrings, so "the line is neither" covers whatever wording follows.
  // Line numbers count blank and comment lines too.
  const Case cases[] = {
      {"x = 1\n", "cfg.txt, line 1: option line before the first section header"},
      {"; c\n\n[a]\nx = 1\njunk\n", "cfg.txt, line 5: the line is neither"},
      {"[a]\nx: 1\n", "cfg.txt, line 2: the line is neither"},
      {"[a]\n# comment\n", "cfg.txt, line 2: the line is neither"},
      {"[a]\n[b]\n[a]\n", "cfg.txt, line 3: section 'a' appears twice"},
      {"[a]\nx = 1\nx = 2\n", "cfg.txt, line 3: option 'x' appears twice in section 'a'"},
      {"[a]\nx = \xff\n", "cfg.txt, line 2: the line is not UTF-8 text"},
  };
  for (const auto& c : cases) {
    try {
      read_ini_text(c.text, "cfg.txt");
      // ADD_FAILURE rather than FAIL, so the remaining cases still run.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const ValueError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.text;
    }
  }
}

TEST(IniRead, SameOptionInTwoSectionsIsFine) {
  EXPECT_EQ(layout(read_ini_text("[a]\nx = 1\n[b]\nx = 2\n")), "[a]{x=1}[b]{x=2}");
}

TEST(IniRead, LowerCaseNamesFoldOptionsOnly) {
  // With the third argument true, option names fold to lower case, including the two-byte UTF-8
  // letter, while the section name "Sec" keeps its case.
  EXPECT_EQ(layout(read_ini_text("[Sec]\nCrop_Poly = A\n\xc3\x84Z = 1\n", "f", true)),
            "[Sec]{crop_poly=A,\xc3\xa4z=1}");
  // After folding, Name and name collide as a duplicate option.
  EXPECT_THROW(read_ini_text("[a]\nName = 1\nname = 2\n", "f", true), ValueError);
}

class IniFileTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return tmp / name; }
  mylo::testing::TempDir tmp;
};

TEST_F(IniFileTest, MissingOrUnreadableFileReadsEmpty) {
  EXPECT_TRUE(read_ini_file(path("missing.cfg")).sections.empty());
  // The temporary folder itself, not a file in it.
  EXPECT_TRUE(read_ini_file(tmp.path()).sections.empty());  // a folder
  // A path with an embedded NUL (three bytes) is an error, not an empty read.
  EXPECT_THROW(read_ini_file(std::string("a\0b", 3)), ValueError);
}

TEST_F(IniFileTest, ErrorsNameThePath) {
  tmp.write("bad.cfg", "[a]\n[a]\n");
  try {
    read_ini_file(path("bad.cfg"));
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_THAT(e.what(), HasSubstr(path("bad.cfg") + ", line 2"));
  }
}

TEST(IniWrite, RewriteFormReadsBack) {
  IniFile f;
  f.sections.push_back({"Path", {{"root", "data/x"}, {"q", "'x'"}, {"e", ""}}});
  f.sections.push_back({"empty", {}});
  const std::string text = write_ini_text(f);
  // Options are written as "k = v", and each section ends with a blank line. An empty value still
  // leaves the space after '='.
  EXPECT_EQ(text, "[Path]\nroot = data/x\nq = 'x'\ne = \n\n[empty]\n\n");
  EXPECT_EQ(layout(read_ini_text(text)), layout(f));
  EXPECT_EQ(write_ini_text(IniFile{}), "");
}

TEST(IniWrite, LineBreaksAreRefused) {
  IniFile f;
  f.sections.push_back({"a", {{"x", "1\n[b]"}}});
  EXPECT_THROW(write_ini_text(f), ValueError);
  // A line break in a section name is refused just as one in a value.
  f.sections[0] = {"a\nb", {}};
  EXPECT_THROW(write_ini_text(f), ValueError);
}

}  // namespace
}  // namespace mylo::tramble
