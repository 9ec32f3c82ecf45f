/*
 * Tests the key tables that Tramble builds, all through stdout capture. get_command_keys numbers a
 * command list, prints one "key: \t name" line per entry and returns a dict keyed by text.
 * change_cmd_dict rewrites that dict's values in place. get_key_dict and cls2colordict map class
 * names to records holding a class and a colour tuple, with a "0" entry added last.
 */
#include <gtest/gtest.h>

#include "mylo/testing/test_util.hpp"
#include "mylo/utils/tramble/tramble.hpp"

namespace mylo::tramble {
namespace {

using testing::capture_stdout;

// Gives n distinct names "c0", "c1", … so the tests can build lists of any length without caring
// about their content.
std::vector<std::string> names(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("c" + std::to_string(i));
  return out;
}

// Returns the keys in the dict's own order, so the tests check key order as well as key content.
std::vector<std::string> keys_of(const Value& table) {
  std::vector<std::string> out;
  for (const auto& k : table.as_dict().keys()) out.push_back(k.as_str());
  return out;
}

const std::vector<std::string> kViewer = {"show_annotation", "switch_imshow", "show_roi",
                                          "90_rot",          "crop_roi",      "measure"};

TEST(CommandKeys, ViewerCommands) {
  Value table;
  std::string out = capture_stdout([&] { table = Tramble().get_command_keys(kViewer); });
  EXPECT_EQ(keys_of(table), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
  EXPECT_EQ(table["1"], Value("show_annotation"));
  EXPECT_EQ(table["6"], Value("measure"));
  EXPECT_EQ(out,
            "1: \t show_annotation\n2: \t switch_imshow\n3: \t show_roi\n"
            "4: \t 90_rot\n5: \t crop_roi\n6: \t measure\n");
}

TEST(CommandKeys, EmptyListPrintsNothing) {
  Value table;
  EXPECT_EQ(capture_stdout([&] { table = Tramble().get_command_keys({}); }), "");
  EXPECT_EQ(table.size(), 0u);
}

// Pins only some positions in the 34-key sequence: index 8 is "9", 9 is "q", 18 is "p", 19 is "a"
// and 33 is "n".
TEST(CommandKeys, KeySequence) {
  Value table;
  capture_stdout([&] { table = Tramble().get_command_keys(names(34)); });
  auto keys = keys_of(table);
  ASSERT_EQ(keys.size(), 34u);
  EXPECT_EQ(keys[8], "9");
  EXPECT_EQ(keys[9], "q");
  EXPECT_EQ(keys[18], "p");
  EXPECT_EQ(keys[19], "a");
  EXPECT_EQ(keys[33], "n");
}

// Captures stdout directly rather than through capture_stdout, because the IndexError leaves the
// call. This way the 34 lines printed before the failure can still be read and counted.
TEST(CommandKeys, ThirtyFiveCommandsPrint34LinesThenFail) {
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(Tramble().get_command_keys(names(35)), IndexError);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 34);
  EXPECT_NE(out.find("n: \t c33\n"), std::string::npos);
}

// A repeated name is not merged: each occurrence gets its own key.
TEST(CommandKeys, RepeatedCommandGetsTwoKeys) {
  Value table;
  capture_stdout([&] { table = Tramble().get_command_keys({"a", "a"}); });
  EXPECT_EQ(keys_of(table), (std::vector<std::string>{"1", "2"}));
}

// change_cmd_dict prints nothing, returns the very dict it was given and keeps each key in place.
// Applying it twice with the names swapped restores the original.
TEST(ChangeCmdDict, InPlaceToggles) {
  Tramble tr;
  Value table;
  capture_stdout([&] { table = tr.get_command_keys(kViewer); });
  Value same;
  EXPECT_EQ(
      capture_stdout([&] { same = tr.change_cmd_dict(table, "show_annotation", "stop_show_annotation"); }),
      "");
  EXPECT_TRUE(same.is(table));
  EXPECT_EQ(table["1"], Value("stop_show_annotation"));
  EXPECT_EQ(keys_of(table)[0], "1");
  tr.change_cmd_dict(table, "stop_show_annotation", "show_annotation");
  EXPECT_EQ(table["1"], Value("show_annotation"));

  // Takes a deep copy first, so that the no-op edit for an absent name is compared against an
  // independent snapshot rather than against the same object.
  Value before = table.deepcopy();
  tr.change_cmd_dict(table, "absent", "x");
  EXPECT_EQ(table, before);

  Value twice;
  capture_stdout([&] { twice = tr.get_command_keys({"a", "b", "a"}); });
  // Every entry equal to the old name is replaced, not just the first one: keys "1" and "3" both
  // become "z".
  tr.change_cmd_dict(twice, "a", "z");
  EXPECT_EQ(twice["1"], Value("z"));
  EXPECT_EQ(twice["2"], Value("b"));
  EXPECT_EQ(twice["3"], Value("z"));
}

// Builds an expected record; the colour tuple keeps the order of the b, g, r arguments.
Value rec(Value cls, std::int64_t b, std::int64_t g, std::int64_t r) {
  return Value::dict({{"cls", cls}, {"color", Value::tuple({b, g, r})}});
}

TEST(KeyDict, EmptyAndThreeClasses) {
  Tramble tr;
  Value empty;
  EXPECT_EQ(capture_stdout([&] { empty = tr.get_key_dict({}); }), "");
  EXPECT_EQ(keys_of(empty), std::vector<std::string>{"0"});
  // Even with no classes, the "0" entry exists, with a None class and colour (0, 0, 0).
  EXPECT_EQ(empty["0"], rec(Value(), 0, 0, 0));

  Value three = tr.get_key_dict({"cup", "box", "can"});
  EXPECT_EQ(keys_of(three), (std::vector<std::string>{"1", "2", "3", "0"}));
  EXPECT_EQ(three["1"], rec("cup", 0, 0, 255));
  EXPECT_EQ(three["2"], rec("box", 0, 255, 0));
  EXPECT_EQ(three["3"], rec("can", 255, 0, 0));
  EXPECT_EQ(three["0"], rec(Value(), 0, 0, 0));
  EXPECT_EQ(tr.cls2colordict({"cup", "box", "can"}), three);
}

// With seven classes, entries "1" to "6" and "0" match cls2colordict exactly. For "7" the test
// checks only its class and that its colour is a 3-tuple.
TEST(KeyDict, SevenClassesBlendTheSeventh) {
  Tramble tr;
  auto classes = names(7);
  Value a = tr.get_key_dict(classes);
  Value b = tr.cls2colordict(classes);
  EXPECT_EQ(keys_of(a), (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "0"}));
  for (const char* k : {"1", "2", "3", "4", "5", "6", "0"}) EXPECT_EQ(a[k], b[k]) << k;
  Value c7 = a["7"]["color"];
  ASSERT_TRUE(c7.is_tuple());
  ASSERT_EQ(c7.size(), 3u);
  EXPECT_EQ(a["7"]["cls"], Value("c6"));
}

TEST(KeyDict, ThirtyFiveClassesFail) {
  // 34 classes give 35 entries because of the extra "0"; a 35th class throws IndexError.
  EXPECT_EQ(Tramble().get_key_dict(names(34)).size(), 35u);
  EXPECT_THROW(Tramble().get_key_dict(names(35)), IndexError);
}

}  // namespace
}  // namespace mylo::tramble
