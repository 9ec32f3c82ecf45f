/*
 * Checks the Tramble tools that work on configuration file text directly. replace_confile_value,
 * remove_confile_section and select_confile_section rewrite a file, while confile2singleValue,
 * cfgfile2text and get_cfg_from_file only read. The rewriting tools lower-case option names, drop
 * comment lines and end each section with a blank line, so expected outputs differ from inputs in
 * just those ways. Each test works in its own TempDir through ConfileTest.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mylo/testing/test_util.hpp"
#include "mylo/utils/tramble/config/cfg.hpp"
#include "mylo/utils/tramble/tramble.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo::tramble {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Names = std::vector<std::string>;

class ConfileTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return tmp / name; }
  std::string fixture(const std::string& text, const std::string& name = "in.cfg") const {
    return tmp.write(name, text);
  }
  mylo::testing::TempDir tmp;
  const Tramble t{};
  // Three sections: upper-case A with a comment line and a mixed-case option, b with no spaces
  // around =, and c whose value itself contains =.
  const std::string three = "[A]\n; note\nx = 1\nMixed_Case = 'x'\n\n[b]\ny=2\n[c]\nz = a = b\n";
};

// ---- rewriting tools -----------------------------------------------------------

TEST_F(ConfileTest, ReplaceOnWrittenTextLowerCasesAndDropsComments) {
  CFG cfg;
  auto pre = std::make_shared<CFG>();
  pre->set("Crop_Poly", Value::list({Value(1), Value(2)}));
  pre->set("Name", "cam");
  cfg.set("preprocess", Value(pre));
  const auto p = path("viewer.cfg");
  // A file written by CFG::write, with mixed-case option names and the rule comment line.
  cfg.write(p);

  // Replacing one option rewrites the whole file: the rule comment disappears, every option name
  // is lower-cased, and a blank line ends the section.
  t.replace_confile_value(p, "preprocess", "Name", "other");
  EXPECT_EQ(mylo::testing::read_file(p), "[preprocess]\ncrop_poly = [1, 2]\nname = other\n\n");
  // Read back, only the lower-case crop_poly exists.
  auto back = CFG(p, true).get<std::shared_ptr<CFG>>("preprocess");
  EXPECT_FALSE(back->has("Crop_Poly"));
  EXPECT_TRUE(back->has("crop_poly"));
}

TEST_F(ConfileTest, ReplaceSetsOrAddsTheLowerCaseOption) {
  const auto p = fixture("[ws]\ncrop_poly = 1\nb = 'x'\n");
  // Crop_Poly matches the present crop_poly after lower-casing and is replaced in place; New_One
  // is absent and is appended as new_one.
  t.replace_confile_value(p, "ws", "Crop_Poly", 5);
  EXPECT_EQ(mylo::testing::read_file(p), "[ws]\ncrop_poly = 5\nb = 'x'\n\n");
  t.replace_confile_value(p, "ws", "New_One", "text");
  EXPECT_EQ(mylo::testing::read_file(p), "[ws]\ncrop_poly = 5\nb = 'x'\nnew_one = text\n\n");
}

TEST_F(ConfileTest, ReplaceWritesPlainText) {
  const auto p = fixture("[s]\na = 0\n");
  struct Case {
    Value value;
    const char* text;
  };
  // Values are written as plain text: containers and None in literal form, a string as it stands
  // with no quotes added, a float as written.
  const Case cases[] = {
      {Value::list({Value(1), Value(2)}), "[1, 2]"},
      {Value(), "None"},
      {Value("'q'"), "'q'"},
      {Value(2.5), "2.5"},
  };
  for (const auto& c : cases) {
    t.replace_confile_value(p, "s", "a", c.value);
    EXPECT_EQ(mylo::testing::read_file(p), std::string("[s]\na = ") + c.text + "\n\n");
  }
}

TEST_F(ConfileTest, ReplaceFailuresLeaveTheFileUntouched) {
  const auto p = fixture(three);
  try {
    t.replace_confile_value(p, "a", "x", 1);  // section names keep their case
    FAIL();
  } catch (const KeyError& e) {
    EXPECT_THAT(e.what(), HasSubstr("'a'"));
  }
  // A value holding a line break is refused with ValueError; after both failures the file is
  // exactly as before, comment included.
  EXPECT_THROW(t.replace_confile_value(p, "A", "x", "two\nlines"), ValueError);
  EXPECT_EQ(mylo::testing::read_file(p), three);

  // A missing file reads as empty, so the section is not found, and no file is created.
  EXPECT_THROW(t.replace_confile_value(path("missing.cfg"), "A", "x", 1), KeyError);
  EXPECT_FALSE(path_exists(path("missing.cfg")));

  const std::string clash = "[s]\nName = 1\nname = 2\n";
  const auto q = fixture(clash, "clash.cfg");
  // Two options that are equal after lower-casing are refused with ValueError, and the file keeps
  // its text.
  EXPECT_THROW(t.replace_confile_value(q, "s", "x", 1), ValueError);
  EXPECT_EQ(mylo::testing::read_file(q), clash);
}

TEST_F(ConfileTest, RemoveSections) {
  const auto p = fixture(three);
  // Unknown names are ignored; a list that matches no section copies the whole file in rewrite
  // form.
  t.remove_confile_section(p, {"b", "nope"}, path("out.cfg"));
  EXPECT_EQ(mylo::testing::read_file(path("out.cfg")), "[A]\nx = 1\nmixed_case = 'x'\n\n[c]\nz = a = b\n\n");
  t.remove_confile_section(p, {"nope"}, path("copy.cfg"));
  EXPECT_EQ(mylo::testing::read_file(path("copy.cfg")),
            "[A]\nx = 1\nmixed_case = 'x'\n\n[b]\ny = 2\n\n[c]\nz = a = b\n\n");
  // Input and output may be the same file, since the whole text is built before the output is
  // opened.
  t.remove_confile_section(p, {"A", "c"}, p);  // in place
  EXPECT_EQ(mylo::testing::read_file(p), "[b]\ny = 2\n\n");
}

TEST_F(ConfileTest, SelectSections) {
  const auto p = fixture(three);
  // Chosen sections keep file order, not list order; an empty list keeps nothing, yet the output
  // file is still created, empty.
  t.select_confile_section(p, {"c", "A", "nope"}, path("out.cfg"));
  EXPECT_EQ(mylo::testing::read_file(path("out.cfg")), "[A]\nx = 1\nmixed_case = 'x'\n\n[c]\nz = a = b\n\n");
  t.select_confile_section(p, {}, path("none.cfg"));
  EXPECT_TRUE(path_exists(path("none.cfg")));
  EXPECT_EQ(mylo::testing::read_file(path("none.cfg")), "");
}

TEST_F(ConfileTest, RewritingAMissingFileWritesAnEmptyOne) {
  // A missing input reads as empty, so each tool writes an empty file.
  t.remove_confile_section(path("missing.cfg"), {"a"}, path("r.cfg"));
  t.select_confile_section(path("missing.cfg"), {"a"}, path("s.cfg"));
  EXPECT_EQ(mylo::testing::read_file(path("r.cfg")), "");
  EXPECT_EQ(mylo::testing::read_file(path("s.cfg")), "");
}

TEST_F(ConfileTest, RewritingFailures) {
  const auto p = fixture(three);
  // A missing output folder is not created, so FileNotFoundError follows.
  EXPECT_THROW(t.remove_confile_section(p, {}, path("no/folder/out.cfg")), FileNotFoundError);
  EXPECT_THROW(t.select_confile_section(p, {}, path("no/folder/out.cfg")), FileNotFoundError);

  // An option before any header: the ValueError names the input path, and no output file is
  // written.
  const auto bad = fixture("x = 1\n", "bad.cfg");
  try {
    t.remove_confile_section(bad, {}, path("out.cfg"));
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_THAT(e.what(), HasSubstr(bad));
  }
  EXPECT_THROW(t.select_confile_section(bad, {}, path("out.cfg")), ValueError);
  EXPECT_FALSE(path_exists(path("out.cfg")));
}

// ---- reading tools -------------------------------------------------------------

TEST_F(ConfileTest, SingleValueIsRawText) {
  const auto p = fixture("[s]\na = 5\nMixed = 'x'\n");
  // The raw text comes back, quotes included; section and option names are matched case
  // sensitively, and any absence, a missing file included, gives nullopt.
  EXPECT_EQ(t.confile2singleValue(p, "s", "a"), "5");
  EXPECT_EQ(t.confile2singleValue(p, "s", "Mixed"), "'x'");
  EXPECT_EQ(t.confile2singleValue(p, "s", "mixed"), std::nullopt);
  EXPECT_EQ(t.confile2singleValue(p, "S", "a"), std::nullopt);
  EXPECT_EQ(t.confile2singleValue(p, "s", "nope"), std::nullopt);
  EXPECT_EQ(t.confile2singleValue(path("missing.cfg"), "s", "a"), std::nullopt);
}

TEST_F(ConfileTest, FileAsText) {
  const auto p = fixture("[s]\na = 1\nb = 'x'\n");
  // Each option becomes "name = value" plus a blank line, names keeping their case; excepts apply
  // after sections, so b and c minus c leaves only y.
  EXPECT_EQ(t.cfgfile2text(p), "a = 1\n\nb = 'x'\n\n");
  EXPECT_EQ(t.cfgfile2text(p, std::nullopt, Names{"s"}), "");
  EXPECT_EQ(t.cfgfile2text(path("missing.cfg")), "");

  const auto q = fixture(three, "three.cfg");
  EXPECT_EQ(t.cfgfile2text(q, Names{"b", "c"}, Names{"c"}), "y = 2\n\n");
  EXPECT_EQ(t.cfgfile2text(q, Names{"A"}), "x = 1\n\nMixed_Case = 'x'\n\n");
}

TEST_F(ConfileTest, CfgFromFileIsAPlainTypedObject) {
  const auto p = fixture("[a]\nx = 1\nName = 'None'\n[b]\ny = [1, '2']\nx = path/to\n");
  // The result is a plain BasDataObj, not a CFG, holding the flat reading: b's x = path/to
  // replaces 1 but keeps x's first place, and quoted 'None' reads as none.
  auto obj = t.get_cfg_from_file(p);
  ASSERT_TRUE(obj);
  EXPECT_EQ(std::dynamic_pointer_cast<CFG>(obj), nullptr);
  EXPECT_THAT(obj->attr_names(), ElementsAre("x", "Name", "y"));
  EXPECT_EQ(obj->get("x"), Value("path/to"));
  EXPECT_TRUE(obj->get("Name").is_none());
  EXPECT_EQ(obj->get("y"), Value::list({Value(1), Value(2)}));
  EXPECT_TRUE(t.get_cfg_from_file(path("missing.cfg"))->attrs().empty());
}

TEST_F(ConfileTest, ToolsPrintNothing) {
  const auto p = fixture(three);
  ::testing::internal::CaptureStdout();
  t.replace_confile_value(p, "b", "y", 3);
  t.remove_confile_section(p, {"c"}, path("o.cfg"));
  t.select_confile_section(p, {"c"}, path("o.cfg"));
  t.confile2singleValue(p, "b", "y");
  t.cfgfile2text(p);
  t.get_cfg_from_file(path("missing.cfg"));
  // Stdout is captured around every tool, a missing file included, and must stay empty.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace mylo::tramble
