/*
 * Checks CFG end to end against files in a temporary folder. It covers reading a file in flat or
 * sectioned shape with section filters, the three states absent, none and "None", which attribute
 * names count as keys, and the sharing rules of copy, merge_with and flatten. It also covers the
 * text form, reading that text back, and writing to disk. Each test gets a fresh TempDir through
 * the CFGTest fixture and creates its input with fixture() before building a CFG from it. Tests
 * that pass relative paths first move the working directory into that folder with ChangeDir.
 */
#include "mylo/utils/tramble/config/cfg.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "mylo/testing/test_util.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo::tramble {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Names = std::vector<std::string>;

// The rule line that rendered text puts right after each section header: a comment sign, a space,
// 50 plus signs and a line break; expected texts append it after each "[name]\n".
const std::string kRule = "; " + std::string(50, '+') + "\n";

// Fetches the nested CFG stored under section key `name` of a sectioned configuration.
std::shared_ptr<CFG> section_of(const CFG& cfg, const std::string& name) {
  return cfg.get<std::shared_ptr<CFG>>(name);
}

class CFGTest : public ::testing::Test {
 protected:
  // Joins `name` onto the temporary folder without creating anything there.
  std::string path(const std::string& name) const { return tmp / name; }
  // Writes `text` to a fixture file and returns its path.
  std::string fixture(const std::string& text, const std::string& name = "in.cfg") const {
    return tmp.write(name, text);
  }
  // Temporary folder owned by the fixture; gtest builds a new fixture for each test, so each test
  // starts with an empty folder.
  mylo::testing::TempDir tmp;
  // Both sections hold x: read flat, the later x = 3 replaces the earlier 1 but keeps x's first
  // position ahead of y.
  const std::string two_sections = "[a]\nx = 1\ny = 2\n[b]\nx = 3\n";
};

// ---- construction ----------------------------------------------------------

TEST_F(CFGTest, EmptyConfigurations) {
  // Neither a default-built CFG nor one given no path (even with separate) has keys, so the shape
  // is none, and flatten on a non-sectioned object held by shared_ptr hands back that same
  // pointer.
  for (auto cfg : {std::make_shared<CFG>(), std::make_shared<CFG>(std::nullopt, true)}) {
    EXPECT_TRUE(cfg->keys().empty());
    EXPECT_EQ(cfg->section_seperated(), std::nullopt);
    EXPECT_EQ(cfg->flatten(), cfg);
  }
}

// Stdout and stderr are captured around both constructions and must stay empty, so a missing file
// is not reported.
TEST_F(CFGTest, MissingFileGivesEmptyObjectSilently) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  CFG flat(path("missing.cfg"));
  CFG sectioned(path("missing.cfg"), true);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // attrs() rather than keys(), so hidden names would show up too.
  EXPECT_TRUE(flat.attrs().empty());
  EXPECT_TRUE(sectioned.attrs().empty());
}

TEST_F(CFGTest, FlatAndSectionedShapes) {
  const auto p = fixture(two_sections);
  // Flat reading pours every section into one object: x appears once, in its first position,
  // holding 3 from [b].
  CFG flat(p);
  EXPECT_THAT(flat.keys(), ElementsAre("x", "y"));
  EXPECT_EQ(flat.get("x"), Value(3));
  EXPECT_EQ(flat.get("y"), Value(2));
  EXPECT_EQ(flat.section_seperated(), false);

  // With separate, each section becomes a key whose value is a nested CFG, so section_seperated()
  // reports true.
  CFG sectioned(p, true);
  EXPECT_THAT(sectioned.keys(), ElementsAre("a", "b"));
  EXPECT_EQ(sectioned.section_seperated(), true);
  EXPECT_THAT(section_of(sectioned, "a")->keys(), ElementsAre("x", "y"));
  EXPECT_EQ(section_of(sectioned, "a")->get("x"), Value(1));
  EXPECT_EQ(section_of(sectioned, "b")->get("x"), Value(3));
}

TEST_F(CFGTest, OptionsStructNamesArguments) {
  // `.sections = {}` leaves the optional disengaged, so no include filter applies and only excepts
  // removes a; an engaged empty list would keep nothing, as in SectionFilters.
  CFG cfg({.cfg_path = fixture(two_sections), .separate = true, .sections = {}, .excepts = Names{"a"}});
  EXPECT_THAT(cfg.keys(), ElementsAre("b"));
}

TEST_F(CFGTest, EmptySection) {
  // Section a has no options: sectioned, it still becomes a key holding an empty CFG, while flat
  // reading gets nothing from it.
  const auto p = fixture("[a]\n[b]\nx = 1\n");
  CFG sectioned(p, true);
  EXPECT_THAT(sectioned.keys(), ElementsAre("a", "b"));
  EXPECT_TRUE(section_of(sectioned, "a")->keys().empty());
  EXPECT_THAT(CFG(p).keys(), ElementsAre("x"));
}

TEST_F(CFGTest, SectionFilters) {
  const auto p = fixture("[a]\nx = 1\n[b]\ny = 2\n[c]\nz = 3\n");
  struct Case {
    std::optional<Names> sections, excepts;
    Names keys;
  };
  // Each case gives the include list, the exclude list and the expected sectioned keys. Excludes
  // apply after includes, so {a, b} minus b leaves a. An empty include list keeps nothing, and "B"
  // matches no section because names are case sensitive.
  const Case cases[] = {
      {Names{"b"}, std::nullopt, {"b"}},    {std::nullopt, Names{"b"}, {"a", "c"}},
      {Names{"a", "b"}, Names{"b"}, {"a"}}, {Names{}, std::nullopt, {}},
      {Names{"B"}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CFG(p, true, c.sections, c.excepts).keys(), c.keys);
    Names flat_keys;
    // Sections a, b and c each hold one option x, y or z, so the flat keys follow from the section
    // letters: section c gives index 'c' - 'a' = 2, option z.
    for (const auto& s : c.keys) flat_keys.push_back(std::string(1, "xyz"[s[0] - 'a']));
    EXPECT_EQ(CFG(p, false, c.sections, c.excepts).keys(), flat_keys);
  }
}

TEST_F(CFGTest, RejectedFileFailsNamingThePath) {
  const auto p = fixture("x = 1\n");
  try {
    CFG cfg(p);
    // Reached only when construction did not throw.
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_THAT(e.what(), HasSubstr(p + ", line 1"));
  }
}

TEST_F(CFGTest, AbsentNoneAndTheStringNoneDiffer) {
  // Typed by the value rule: bare None and quoted 'None' both give none, while lower-case none
  // stays the text "none".
  CFG cfg(fixture("[a]\nn = None\nq = 'None'\ns = none\n"));
  EXPECT_FALSE(cfg.has("missing"));
  EXPECT_THROW(cfg.get("missing"), AttributeError);
  EXPECT_TRUE(cfg.get("n").is_none());
  EXPECT_TRUE(cfg.get("q").is_none());
  EXPECT_EQ(cfg.get("s"), Value("none"));
  // A value set directly is not retyped: the text "None" stays a string.
  cfg.set("t", "None");
  EXPECT_EQ(cfg.get<std::string>("t"), "None");
  // get of an optional type turns none into std::nullopt.
  EXPECT_EQ(cfg.get<std::optional<int>>("n"), std::nullopt);
}

// ---- keys, copy, merge, flatten -----------------------------------------------

TEST_F(CFGTest, DunderNamesAreHeldButAreNotKeys) {
  CFG cfg;
  cfg.set("__hidden", 1);
  cfg.set("a__b", 2);
  cfg.set("_single", 3);
  cfg.set("fn", Value(Callable([](const std::vector<Value>&) { return Value(); })));
  // Of four attributes only _single is a key: __hidden and a__b contain "__" somewhere in the
  // name, and fn holds a callable; to_string renders keys only.
  EXPECT_THAT(cfg.keys(), ElementsAre("_single"));
  EXPECT_EQ(cfg.to_string(), "[cfg]\n" + kRule + "_single = 3\n");

  CFG target;
  // merge_with takes keys only, so none of the hidden attributes reach target.
  target.merge_with(cfg);
  EXPECT_THAT(target.attr_names(), ElementsAre("_single"));

  // copy() takes every attribute, hidden ones included, in their order.
  auto copy = cfg.copy();
  EXPECT_THAT(copy->attr_names(), ElementsAre("__hidden", "a__b", "_single", "fn"));
  EXPECT_EQ(copy->get("__hidden"), Value(1));

  auto sectioned = std::make_shared<CFG>();
  auto sec = std::make_shared<CFG>();
  sec->set("x__y", 1);
  sec->set("x", 2);
  sectioned->set("s", Value(sec));
  // flatten also leaves out a section's hidden names: x__y is not carried over.
  EXPECT_THAT(sectioned->flatten()->attr_names(), ElementsAre("x"));
}

TEST_F(CFGTest, FirstKeyDecidesTheShape) {
  auto cfg = std::make_shared<CFG>();
  // __x holds a CFG but is not a key, so plain is the first key and decides flat; the later sec is
  // never checked, and flatten returns the object itself.
  cfg->set("__x", Value(std::make_shared<CFG>()));  // not a key
  cfg->set("plain", 1);
  cfg->set("sec", Value(std::make_shared<CFG>()));
  EXPECT_EQ(cfg->section_seperated(), false);
  EXPECT_EQ(cfg->flatten(), cfg);

  // Reversed order: sec makes it sectioned, and then plain, holding an int, makes both flatten and
  // rendering throw TypeError.
  auto bad = std::make_shared<CFG>();
  bad->set("sec", Value(std::make_shared<CFG>()));
  bad->set("plain", 1);
  EXPECT_EQ(bad->section_seperated(), true);
  EXPECT_THROW(bad->flatten(), TypeError);
  EXPECT_THROW(bad->to_string(), TypeError);
}

TEST_F(CFGTest, FlattenSharesValuesButNotTheObject) {
  auto cfg = std::make_shared<CFG>(fixture("[a]\nx = 1\nl = [1, 2]\n[b]\nx = 3\ny = 4\n"), true);
  auto f1 = cfg->flatten();
  auto f2 = cfg->flatten();
  // Each flatten call builds a new flat CFG, distinct from the source and from the other call's.
  EXPECT_NE(f1, f2);
  EXPECT_NE(f1, cfg);
  // Keys keep first-seen order across sections: x and l from a, then y from b; x holds b's 3.
  EXPECT_THAT(f1->keys(), ElementsAre("x", "l", "y"));
  EXPECT_EQ(f1->get("x"), Value(3));

  // Setting an option on the flat object rebinds it there only; the section's y stays 4.
  f1->set("y", 40);
  EXPECT_EQ(section_of(*cfg, "b")->get("y"), Value(4));

  // Values are shared, though: the list is one object, so appending through the flat object grows
  // a's list to 3 items.
  f1->get("l").items().push_back(Value(3));
  EXPECT_TRUE(f1->get("l").is(section_of(*cfg, "a")->get("l")));
  EXPECT_EQ(section_of(*cfg, "a")->get("l").size(), 3u);
}

TEST_F(CFGTest, FlattenOfAFlatObjectNeedsSharedOwnership) {
  CFG on_stack;
  on_stack.set("x", 1);
  // An object on the stack has no shared_ptr owner for flatten to hand back, so it throws
  // ValueError.
  EXPECT_THROW(on_stack.flatten(), ValueError);
}

TEST_F(CFGTest, MergeWithSharesValuesAndKeepsPositions) {
  CFG mine, args;
  mine.set("a", 1);
  mine.set("b", 2);
  args.set("c", Value::list({Value(1)}));
  args.set("b", 20);
  args.set("d", 4);
  // b keeps its place in mine but takes 20; c and d are appended in args' order; c's list is the
  // same object; args keeps its own order.
  mine.merge_with(args);
  EXPECT_THAT(mine.keys(), ElementsAre("a", "b", "c", "d"));
  EXPECT_EQ(mine.get("b"), Value(20));
  EXPECT_TRUE(mine.get("c").is(args.get("c")));
  EXPECT_THAT(args.keys(), ElementsAre("c", "b", "d"));
}

TEST_F(CFGTest, MergeWithOnSectionsReplacesWholeSections) {
  CFG mine(fixture(two_sections), true);
  CFG args(fixture("[b]\nz = 9\n", "other.cfg"), true);
  // Sections merge as whole values: mine's b becomes args' b object, so b's x is gone, and a set
  // made through either side shows on both.
  mine.merge_with(args);
  auto b = section_of(mine, "b");
  EXPECT_EQ(b, section_of(args, "b"));
  EXPECT_THAT(b->keys(), ElementsAre("z"));
  b->set("w", 1);
  EXPECT_TRUE(section_of(args, "b")->has("w"));
}

TEST_F(CFGTest, CopyIsDeepAndKeepsSharingInside) {
  // A nested list and a dict show whether copy descends into containers.
  CFG cfg(fixture("[a]\nl = [1, [2]]\nd = {'k': 1}\n[b]\nx = 3\n"), true);
  Value shared = Value::list({Value(7)});
  auto a = section_of(cfg, "a");
  a->set("s1", shared);
  a->set("s2", shared);
  cfg.set("__meta", shared);
  cv::Mat m(2, 2, CV_8U, cv::Scalar(5));
  // One list is stored under s1, s2 and the hidden __meta, plus a matrix, to show that sharing
  // inside the object survives the copy while nothing is shared with the source.
  a->set("img", m);

  auto copy = cfg.copy();
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->class_name(), "CFG");
  EXPECT_EQ(copy->section_seperated(), true);
  auto ca = section_of(*copy, "a");  // a CFG, not a plain attribute object
  EXPECT_NE(ca, a);
  // At every level the copy holds equal but distinct objects, inner list element included; s1, s2
  // and __meta share one list in the copy, distinct from `shared`; the matrix has its own pixel
  // buffer.
  EXPECT_EQ(ca->get("l"), a->get("l"));
  EXPECT_FALSE(ca->get("l").is(a->get("l")));
  EXPECT_FALSE(ca->get("l")[1].is(a->get("l")[1]));
  EXPECT_FALSE(ca->get("d").is(a->get("d")));
  EXPECT_TRUE(ca->get("s1").is(ca->get("s2")));
  EXPECT_TRUE(ca->get("s1").is(copy->get("__meta")));
  EXPECT_FALSE(ca->get("s1").is(shared));
  EXPECT_NE(ca->get("img").as_array().data, m.data);

  // Changes on either side stay there.
  ca->get("l").items().push_back(Value(0));
  ca->set("x", 1);
  a->get("d")["k"] = Value(2);
  ca->get("img").as_array().setTo(0);
  // Each change made above on one side is checked on the other, which must not see it.
  EXPECT_EQ(a->get("l").size(), 2u);
  EXPECT_FALSE(a->has("x"));
  EXPECT_EQ(ca->get("d")["k"], Value(1));
  EXPECT_EQ(m.at<unsigned char>(0, 0), 5);
}

// ---- text --------------------------------------------------------------------

std::shared_ptr<CFG> example_sections() {
  // Two sections built in code with a string, a float, a bool and a tuple; the text tests use
  // them.
  auto cfg = std::make_shared<CFG>();
  auto path = std::make_shared<CFG>();
  path->set("im_suffixes", "image/*");
  auto disp = std::make_shared<CFG>();
  disp->set("text_scale", 0.8);
  disp->set("up2down", true);
  disp->set("window_size", Value::tuple({Value(800), Value(1200)}));
  cfg->set("path", Value(path));
  cfg->set("disp", Value(disp));
  return cfg;
}

TEST_F(CFGTest, WrittenTextOfTheExample) {
  // Sectioned text: each section's header, the rule line and its options, then one blank line; the
  // bool and the tuple are written in literal form.
  const std::string expected =
      "[path]\n"
      "; ++++++++++++++++++++++++++++++++++++++++++++++++++\n"
      "im_suffixes = image/*\n"
      "\n"
      "[disp]\n"
      "; ++++++++++++++++++++++++++++++++++++++++++++++++++\n"
      "text_scale = 0.8\n"
      "up2down = True\n"
      "window_size = (800, 1200)\n"
      "\n";
  EXPECT_EQ(example_sections()->to_string(), expected);
  // Flattened, the same options go under the default header cfg, with no blank line at the end.
  EXPECT_EQ(example_sections()->flatten()->to_string(),
            "[cfg]\n" + kRule +
                "im_suffixes = image/*\ntext_scale = 0.8\nup2down = True\n"
                "window_size = (800, 1200)\n");
}

TEST_F(CFGTest, OptionLinesOfFurtherKinds) {
  CFG cfg;
  cfg.set("count", 5);
  cfg.set("ratio", 2.0);
  cfg.set("tiny", 1e-05);
  cfg.set("nothing", Value());
  cfg.set("pair", Value::tuple({Value(3)}));
  cfg.set("items", Value::list({Value(1), Value("a")}));
  cfg.set("table", Value::dict({{Value("k"), Value::tuple({Value(1), Value(2)})}}));
  // Literal forms: ints plain, 2.0 keeps its decimal point, 1e-05 in exponent form, none as None,
  // a one-item tuple with a trailing comma, strings quoted inside containers.
  EXPECT_EQ(cfg.to_string("opts"), "[opts]\n" + kRule +
                                       "count = 5\nratio = 2.0\ntiny = 1e-05\nnothing = None\npair = (3,)\n"
                                       "items = [1, 'a']\ntable = {'k': (1, 2)}\n");
  // Every kind here has a literal form, so reading the text back gives equal values.
  auto back = cfg.from_string(cfg.to_string());
  EXPECT_EQ(back->todict(), cfg.todict());
}

TEST_F(CFGTest, EmptyAndEmptySectionTexts) {
  // An empty flat object still writes the default header and rule; an empty section writes its
  // header, rule and blank line.
  EXPECT_EQ(CFG().to_string(), "[cfg]\n" + kRule);
  CFG cfg;
  cfg.set("s", Value(std::make_shared<CFG>()));
  EXPECT_EQ(cfg.to_string(), "[s]\n" + kRule + "\n");
}

TEST_F(CFGTest, ValuesWithoutLiteralTextStillGiveText) {
  CFG cfg;
  cfg.set("img", cv::Mat(2, 3, CV_8UC3));
  cfg.set("nested", Value(std::make_shared<CFG>()));
  // A matrix and a nested CFG inside a flat object have no literal form, yet rendering does not
  // throw.
  EXPECT_NO_THROW(cfg.to_string());
}

TEST_F(CFGTest, FromStringReading) {
  const CFG host;
  // Empty text gives an object with no attributes.
  EXPECT_TRUE(host.from_string("")->attrs().empty());
  // Option names keep their case, so x and X are two keys, and only the first = splits name from
  // value, which leaves url as a=b.
  auto cfg = host.from_string("[a]\nx=1\nX = 2\nurl = a=b\n");
  EXPECT_THAT(cfg->keys(), ElementsAre("x", "X", "url"));
  EXPECT_EQ(cfg->get("x"), Value(1));
  EXPECT_EQ(cfg->get("X"), Value(2));
  EXPECT_EQ(cfg->get("url"), Value("a=b"));
  // The host object only serves to call from_string and stays empty.
  EXPECT_TRUE(host.attrs().empty());
  // separate defaults to false
  EXPECT_EQ(host.from_string("[a]\nx = 1\n")->section_seperated(), false);
  EXPECT_EQ(host.from_string("[a]\nx = 1\n", true)->section_seperated(), true);
}

TEST_F(CFGTest, FromStringTouchesNoFile) {
  // In the temporary folder beside an existing args.cfg, from_string must create no file and leave
  // args.cfg's content as it was.
  mylo::testing::ChangeDir cd(tmp.path());
  tmp.write("args.cfg", "keep");
  auto cfg = CFG().from_string("[a]\nx = 1\n", true);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(".")) names.push_back(e.path().filename());
  EXPECT_THAT(names, ElementsAre("args.cfg"));
  EXPECT_EQ(mylo::testing::read_file("args.cfg"), "keep");
}

TEST_F(CFGTest, FromStringRejectsBadText) {
  try {
    CFG().from_string("[a]\nnonsense\n");
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_THAT(e.what(), HasSubstr("<string>, line 2"));
  }
}

TEST_F(CFGTest, StringsThatDoNotReadBackAsStrings) {
  CFG cfg;
  cfg.set("digit", "1");
  cfg.set("padded", "  a  ");
  cfg.set("a=b", 1);
  // These values change on the way back: "1" is written unquoted and reads back as an int, padding
  // is trimmed, and a key holding = splits at its first =, giving key a with value "b = 1".
  auto back = cfg.from_string(cfg.to_string());
  EXPECT_EQ(back->get("digit"), Value(1));
  EXPECT_EQ(back->get("padded"), Value("a"));
  EXPECT_FALSE(back->has("a=b"));
  EXPECT_EQ(back->get("a"), Value("b = 1"));

  CFG broken;
  broken.set("s", "line one\nline two");
  // to_string itself accepts a line break and writes the second half as a line of its own, which
  // the reader then rejects.
  EXPECT_EQ(broken.to_string(), "[cfg]\n" + kRule + "s = line one\nline two\n");
  EXPECT_THROW(broken.from_string(broken.to_string()), ValueError);
}

TEST_F(CFGTest, FlatTextReadBackSectionedHasOneSectionCfg) {
  // Flat text read with separate gives a single section named after the default header.
  auto back = CFG().from_string(example_sections()->flatten()->to_string(), true);
  EXPECT_THAT(back->keys(), ElementsAre("cfg"));
  EXPECT_THAT(section_of(*back, "cfg")->keys(),
              ElementsAre("im_suffixes", "text_scale", "up2down", "window_size"));
}

TEST_F(CFGTest, SectionedTextReadsBack) {
  auto cfg = example_sections();
  // Sectioned text read back sectioned gives the same sections with equal values.
  auto back = cfg->from_string(cfg->to_string(), true);
  EXPECT_THAT(back->keys(), ElementsAre("path", "disp"));
  for (const auto& s : {"path", "disp"})
    EXPECT_EQ(section_of(*back, s)->todict(), section_of(*cfg, s)->todict()) << s;
}

// ---- write -------------------------------------------------------------------

TEST_F(CFGTest, WriteDefaultPathInWorkingDirectory) {
  // The default path is relative, so the working directory moves into the temporary folder first.
  mylo::testing::ChangeDir cd(tmp.path());
  CFG().write();
  EXPECT_EQ(mylo::testing::read_file("args.cfg"), "[cfg]\n" + kRule);
}

TEST_F(CFGTest, WriteRefusesOtherExtensions) {
  mylo::testing::ChangeDir cd(tmp.path());
  // Every refused name must leave the folder empty, new/x.txt included, so the extension check
  // comes before any folder is made; ".CFG" is refused, so the check is case sensitive.
  for (const char* p : {"x.CFG", ".cfg", "dir/.cfg", "sub/", "x.cfg.bak", "x", "..cfg", "new/x.txt"}) {
    EXPECT_THROW(CFG().write(p), AssertionError) << p;
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << p;
  }
  // Several dots or a one-letter stem are fine as long as the extension is .cfg.
  EXPECT_NO_THROW(CFG().write("a.b.cfg"));
  EXPECT_NO_THROW(CFG().write("_.cfg"));
}

TEST_F(CFGTest, WriteCreatesFoldersAndReplacesFiles) {
  // Missing folders one/two are created; the second write replaces the whole content.
  const auto target = path("one/two/x.cfg");
  example_sections()->write(target);
  EXPECT_EQ(mylo::testing::read_file(target), example_sections()->to_string());
  CFG().write(target);
  EXPECT_EQ(mylo::testing::read_file(target), "[cfg]\n" + kRule);
  mylo::testing::ChangeDir cd(tmp.path());
  // The doubled separator still resolves to one/y.cfg.
  CFG().write("one//y.cfg");
  EXPECT_TRUE(path_exists("one/y.cfg"));
}

TEST_F(CFGTest, WriteFailuresLeaveTheFileAlone) {
  const auto target = tmp.write("x.cfg", "old");
  CFG bad;
  bad.set("s", Value(std::make_shared<CFG>()));
  bad.set("v", 1);
  // Rendering fails because a later key of this sectioned object holds an int, so the existing
  // file keeps "old".
  EXPECT_THROW(bad.write(target), TypeError);
  EXPECT_EQ(mylo::testing::read_file(target), "old");

  // A plain file named "file" sits where a folder is needed, so writing below it throws OSError.
  tmp.write("file", "");
  EXPECT_THROW(CFG().write(path("file/x.cfg")), OSError);
}

TEST_F(CFGTest, WriteRefusesALineBreakBeforeAnythingIsWritten) {
  const auto target = tmp.write("x.cfg", "old");
  auto section = std::make_shared<CFG>();
  section->set("ok", 1);
  struct Case {
    const char* what;
    std::function<CFG()> make;
  };
  // Each case puts a line break in a different place: a top-level value forming a new section, a
  // value, an option name, a section name, and a value inside a section.
  const std::vector<Case> cases = {
      {"injected section",
       [] {
         CFG c;
         c.set("x", Value("x\n[injected]\nadmin = True"));
         return c;
       }},
      {"broken value",
       [] {
         CFG c;
         c.set("v", Value("a\nb"));
         return c;
       }},
      {"option name",
       [] {
         CFG c;
         c.set("a\nb", 1);
         return c;
       }},
      {"section name",
       [section] {
         CFG c;
         c.set("s\n[t]", Value(section));
         return c;
       }},
      {"value in a section",
       [] {
         auto s = std::make_shared<CFG>();
         s->set("v", Value("1\n[x]"));
         CFG c;
         c.set("s", Value(s));
         return c;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CFG cfg = c.make();
    // Each case must throw ValueError both over an existing file, which keeps "old", and at a new
    // path, whose folder must not be created.
    EXPECT_THROW(cfg.write(target), ValueError);
    EXPECT_EQ(mylo::testing::read_file(target), "old");
    EXPECT_THROW(cfg.write(path("new/y.cfg")), ValueError);
    EXPECT_FALSE(path_exists(path("new")));
  }
  // Inside a list the break is written as an escape and reads back.
  CFG listed;
  listed.set("l", Value::list({Value("a\nb")}));
  listed.write(target);
  EXPECT_EQ(CFG(target).get("l"), Value::list({Value("a\nb")}));
}

}  // namespace
}  // namespace mylo::tramble
