/*
 * Tests for the JSON reader and writer, driven only through json_parse, json_dumps, json_dump,
 * json_read_file and json_write_file. Writer tests compare exact output text, the shortest float
 * forms and each refused value, and check that a failed json_dump leaves its target string
 * unchanged. Reader tests cover number kinds, key order, repeated keys, arrays of mixed items and
 * packed number lists, parts kept after their document is released or used from other threads,
 * error positions and the nesting bound. File tests write into a scratch folder and check exact
 * content and the exception raised for each file-system failure.
 */
#include "mylo/utils/tramble/values/json.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <thread>

#include "mylo/testing/test_util.hpp"

namespace mylo {
namespace {

namespace fs = std::filesystem;

using mylo::testing::read_file;

// Wraps `inner` in `depth` opening and `depth` closing brackets, so nested(2, "7") gives "[[7]]"
// and nested(0) gives the empty string.
std::string nested(int depth, std::string_view inner = "") {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(inner) +
         std::string(static_cast<std::size_t>(depth), ']');
}

// ---- writing -------------------------------------------------------------------

struct DumpCase {
  const char* name;
  Value value;
  std::string text;
};

TEST(JsonDumps, ExactText) {
  const DumpCase cases[] = {
      {"null", Value(), "null"},
      {"true", Value(true), "true"},
      {"false", Value(false), "false"},
      {"int", Value(-42), "-42"},
      {"int64 max", Value(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
      {"bigint", Value(BigInt{true, "123456789012345678901234567890"}), "-123456789012345678901234567890"},
      {"floats", Value::list({1.0, 2.5}), "[1.0, 2.5]"},
      {"empty list", Value::list(), "[]"},
      {"empty dict", Value::dict(), "{}"},
      {"tuple as array", Value::tuple({1, Value::tuple({2, 3})}), "[1, [2, 3]]"},
      {"dict order", Value::dict({{"b", 1}, {"a", Value::list({"x"})}, {"c", Value()}}),
       "{\"b\": 1, \"a\": [\"x\"], \"c\": null}"},
      {"non-ASCII", Value("caf\xc3\xa9"), "\"caf\\u00e9\""},
      {"astral plane", Value("\xf0\x9f\x98\x80"), "\"\\ud83d\\ude00\""},
      {"CJK", Value("\xe4\xb8\xad"), "\"\\u4e2d\""},
      {"escapes", Value(std::string("\"\\/\b\f\n\r\t\x01\x1f\x7f", 11)),
       "\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\\u007f\""},
      {"NUL", Value(std::string("a\0b", 3)), "\"a\\u0000b\""},
      {"polygons",
       Value::list({Value::list({Value::tuple({1, 2}), Value::tuple({3, 4}), Value::tuple({5, 6})})}),
       "[[[1, 2], [3, 4], [5, 6]]]"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_dumps(c.value), c.text) << c.name;
}

// The switch to exponent form lies between 0.0001 (fixed) and 0.00001 ("1e-05"), and between
// 9999999999999998.0 (fixed) and 1e16 ("1e+16"); every fixed form keeps ".0" and exponents have at
// least two digits and a sign.
TEST(JsonDumps, ShortestFloatText) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {1.5, "1.5"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {100.0, "100.0"},
      {123456789.125, "123456789.125"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.000012345, "1.2345e-05"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {1e22, "1e+22"},
      {1e100, "1e+100"},
      {-1e-100, "-1e-100"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const auto& [d, text] : cases) {
    EXPECT_EQ(json_dumps(Value(d)), text);
    // Reading the text back must give the same float; the signbit check is needed because -0.0 ==
    // 0.0 holds, so equality alone would not catch a lost sign.
    Value back = json_parse(text);
    ASSERT_TRUE(back.is_float()) << text;
    EXPECT_EQ(std::signbit(back.as_float()), std::signbit(d)) << text;
    EXPECT_EQ(back.as_float(), d) << text;
  }
}

// Every byte must be printable ASCII, so the newline inside "line\nbreak" and the non-ASCII names
// must all come out escaped.
TEST(JsonDumps, OutputIsAsciiWithoutNewline) {
  Value v = Value::dict({{"Info", Value::dict({{"filename", "\xc3\xa9t\xc3\xa9.png"}})},
                         {"Classes", Value::list({"\xe7\x8c\xab", "line\nbreak"})}});
  std::string text = json_dumps(v);
  for (unsigned char c : text) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << int(c);
  EXPECT_NE(text.back(), '\n');
  // rfind with position 0 can only match at the start, so this checks that the text begins with
  // the first key inserted.
  EXPECT_EQ(text.rfind("{\"Info\": {", 0), 0u);
}

TEST(JsonDumps, RefusesValuesWithoutJsonText) {
  // The pushed item is the list itself, so writing it would recurse without end unless the cycle
  // is caught.
  Value self_list = Value::list();
  self_list.items().push_back(self_list);
  Value self_dict = Value::dict();
  // This cycle runs through a dict and then a list inside it, so cycle detection must follow both
  // kinds of container.
  self_dict.as_dict().set("me", Value::list({self_dict}));
  Value deep = Value::list();
  // Starting from one empty list and wrapping 1000 times gives 1001 levels, one past
  // kJsonMaxDepth.
  for (int i = 1; i < kJsonMaxDepth + 1; ++i) deep = Value::list({deep});  // 1001 levels

  struct Bad {
    const char* name;
    Value value;
    bool type_error;  // else ValueError
  };
  const Bad cases[] = {
      {"nan", Value(std::nan("")), false},
      {"inf", Value::list({std::numeric_limits<double>::infinity()}), false},
      {"-inf", Value(-std::numeric_limits<double>::infinity()), false},
      {"array", Value::dict({{"m", cv::Mat(cv::Mat::zeros(2, 2, CV_8U))}}), true},
      {"bytes", Value::bytes("ab"), true},
      {"int key", Value::dict({{1, "one"}}), true},
      {"callable", Value(Callable([](const std::vector<Value>&) { return Value(); })), true},
      {"invalid UTF-8", Value(std::string("a\xff")), false},
      {"truncated UTF-8", Value(std::string("\xc3")), false},
      {"encoded surrogate", Value(std::string("\xed\xa0\x80")), false},
      {"overlong", Value(std::string("\xc0\xaf")), false},
      {"cycle through list", self_list, false},
      {"cycle through dict", self_dict, false},
      {"too deep", deep, false},
  };
  for (const auto& c : cases) {
    // Preset so each failing call can be checked to leave the existing content of `out` untouched.
    std::string out = "kept";
    if (c.type_error) {
      EXPECT_THROW(json_dump(out, c.value), TypeError) << c.name;
    } else {
      EXPECT_THROW(json_dump(out, c.value), ValueError) << c.name;
    }
    EXPECT_EQ(out, "kept") << c.name;
  }
  self_list.items().clear();  // break the cycles so the values are freed
  self_dict.as_dict().clear();
}

// The same list held twice is no cycle and must be written twice; the loop wraps 999 times around
// one empty list, giving exactly kJsonMaxDepth levels, which is still accepted.
TEST(JsonDumps, SharedValueIsNoCycle) {
  Value shared = Value::list({1});
  EXPECT_EQ(json_dumps(Value::list({shared, shared})), "[[1], [1]]");
  Value deepest = Value::list();
  for (int i = 1; i < kJsonMaxDepth; ++i) deepest = Value::list({deepest});  // 1000 levels
  EXPECT_EQ(json_dumps(deepest), nested(kJsonMaxDepth));
}

// Texts longer than the writer's buffer, with escapes and long strings
// across its boundaries, come out as a plain character-by-character writer
// gives them; a failure at the end of a long text still leaves `out` alone.
TEST(JsonDumps, LongTextsAcrossTheWriteBuffer) {
  auto quoted = [](std::string_view s) {
    std::string q = "\"";
    for (unsigned char c : s) {
      if (c == '"')
        q += "\\\"";
      else if (c == '\\')
        q += "\\\\";
      else if (c == '\n')
        q += "\\n";
      else if (c < 0x20)
        q += fmt::format("\\u{:04x}", c);
      else
        q += static_cast<char>(c);
    }
    return q + "\"";
  };
  // A fixed seed makes the same strings on every run, so a failure can be reproduced.
  std::mt19937 rng(3);
  const std::string alphabet = "ab \"\\\n\x01xyz";
  Value list = Value::list();
  std::string want = "[";
  for (int i = 0; i < 3000; ++i) {
    // Item 1500 is 100000 characters long and every other string has fewer than 40, so both long
    // strings and many short items cross the writer's buffer.
    std::string s(i == 1500 ? 100000 : rng() % 40, 'a');
    for (auto& c : s) c = alphabet[rng() % alphabet.size()];
    list.items().push_back(Value(s));
    // i * 7919 reaches at most 2999 * 7919 = 23749081, well inside int.
    list.items().push_back(Value(i * 7919));
    // ", " goes before every item but the first, as the writer separates items.
    want += (i ? ", " : "") + quoted(s) + ", " + std::to_string(i * 7919);
  }
  want += "]";
  EXPECT_EQ(json_dumps(list), want);
  std::string out = "kept";
  // json_dump appends, so the whole text must follow the existing "kept".
  json_dump(out, list);
  EXPECT_EQ(out, "kept" + want);
  // The NaN is the last item, so the failure comes only after the long text has been produced, and
  // `out` must still hold just "kept".
  list.items().push_back(Value(std::nan("")));
  out = "kept";
  EXPECT_THROW(json_dump(out, list), ValueError);
  EXPECT_EQ(out, "kept");
}

// ---- reading -------------------------------------------------------------------

// A decoded document shares its nodes' memory; any part of it lives on
// after the document is gone, in this thread or another, and copies in
// depth are independent of it.
TEST(JsonParse, PartsOutliveTheirDocument) {
  // `first` and `info` are parts taken from the document and `copy` is an independent copy;
  // setting `doc` to null then drops the document's own handle.
  Value doc = json_parse(R"({"records": [{"name": "a", "counts": [1, 2, 3]}, {"name": "b", "counts": [4]}],)"
                         R"( "info": {"name": "set", "year": 2020}})");
  Value first = doc["records"][0];
  Value info = doc["info"];
  Value copy = doc.deepcopy();
  doc = Value();
  // The part is moved into the other thread and written and released there, while `first` is still
  // held by this thread.
  std::thread other([part = std::move(info)]() mutable {
    EXPECT_EQ(json_dumps(part), R"({"name": "set", "year": 2020})");
    part = Value();
  });
  other.join();
  EXPECT_EQ(json_dumps(first), R"({"name": "a", "counts": [1, 2, 3]})");
  // Changing the kept part must not show in the deep copy checked next.
  first["counts"].items().push_back(4);
  EXPECT_EQ(json_dumps(copy["records"][0]), R"({"name": "a", "counts": [1, 2, 3]})");
}

// A repeated key keeps its first place and takes the last value, also in
// objects large enough to be indexed.
TEST(JsonParse, RepeatedKeys) {
  // "a" stays first because it was seen first, but it holds 3, the last value given for it.
  EXPECT_EQ(json_dumps(json_parse(R"({"a": 1, "b": 2, "a": 3})")), R"({"a": 3, "b": 2})");
  // Twenty keys k0 to k19 in order, then k3 again with 99; the expected text has k3 in fourth
  // place with value 99.
  std::string text = "{", want = "{";
  for (int i = 0; i < 20; ++i) {
    text += fmt::format("\"k{}\": {}, ", i, i);
    want += fmt::format("{}\"k{}\": {}", i ? ", " : "", i, i == 3 ? 99 : i);
  }
  text += "\"k3\": 99}";
  EXPECT_EQ(json_dumps(json_parse(text)), want + "}");
}

TEST(JsonParse, KeepsKeyOrderAtEveryDepth) {
  Value v = json_parse(R"({"z": {"y": 1, "b": 2, "x": 3}, "a": [{"k": 1, "c": 2}], "m": null})");
  ASSERT_TRUE(v.is_dict());
  EXPECT_EQ(v.as_dict().keys(), (std::vector<Value>{"z", "a", "m"}));
  EXPECT_EQ(v["z"].as_dict().keys(), (std::vector<Value>{"y", "b", "x"}));
  EXPECT_EQ(v["a"][0].as_dict().keys(), (std::vector<Value>{"k", "c"}));
  EXPECT_TRUE(v["a"].is_list());
  EXPECT_TRUE(v["m"].is_none());
}

// "-0" is an integer and is written as "0", while "-0.0" stays a float and keeps its sign; the
// 64-bit bounds stay plain Int and one past either side becomes a BigInt.
TEST(JsonParse, NumberKinds) {
  struct Case {
    const char* text;
    Value::Kind kind;
    bool big;
    std::string dumped;
  };
  const Case cases[] = {
      {"0", Value::Kind::Int, false, "0"},
      {"-0", Value::Kind::Int, false, "0"},
      {"10", Value::Kind::Int, false, "10"},
      {"1.0", Value::Kind::Float, false, "1.0"},
      {"1e2", Value::Kind::Float, false, "100.0"},
      {"1E-2", Value::Kind::Float, false, "0.01"},
      {"-0.0", Value::Kind::Float, false, "-0.0"},
      {"9223372036854775807", Value::Kind::Int, false, "9223372036854775807"},
      {"-9223372036854775808", Value::Kind::Int, false, "-9223372036854775808"},
      {"9223372036854775808", Value::Kind::Int, true, "9223372036854775808"},
      {"18446744073709551616", Value::Kind::Int, true, "18446744073709551616"},
      {"-9223372036854775809", Value::Kind::Int, true, "-9223372036854775809"},
      {"123456789012345678901234567890123456789", Value::Kind::Int, true,
       "123456789012345678901234567890123456789"},
      {"true", Value::Kind::Bool, false, "true"},
  };
  for (const auto& c : cases) {
    Value v = json_parse(c.text);
    EXPECT_EQ(v.kind(), c.kind) << c.text;
    // The `big` flag is checked only for integer cases.
    if (c.kind == Value::Kind::Int) {
      EXPECT_EQ(v.is_bigint(), c.big) << c.text;
    }
    EXPECT_EQ(json_dumps(v), c.dumped) << c.text;
  }
}

// Integers of every length up to and past the 64-bit range, with and
// without a sign, followed by each character that may end them, inside an
// array and as the last bytes of the text.
TEST(JsonParse, IntegersOfEveryLength) {
  // The increment runs ++n before the append, so digits grows as "9", "92", "923" and so on up to
  // 20 digits; at 19 digits "9234567890123456789" passes INT64_MAX (9223372036854775807), and the
  // negative form passes INT64_MIN.
  std::string digits = "9";
  for (int n = 1; n <= 20; ++n, digits += static_cast<char>('0' + n % 10)) {
    for (const std::string sign : {"", "-"}) {
      const std::string number = sign + digits;
      // The number stands alone, in an array, before ", " or a bare ",", as an object value,
      // before a newline, and with an exponent or fraction appended.
      for (const std::string& text :
           {number, "[" + number + "]", "[" + number + ", 7]", "[" + number + ",7]",
            "{\"k\": " + number + "}", "[" + number + "\n]", "[" + number + "e1]", "[" + number + ".5]"}) {
        SCOPED_TRACE(text);
        const Value v = json_parse(text);
        // Takes the number out of whichever container the text form put it in.
        const Value& x = v.is_list() ? v[0] : v.is_dict() ? v["k"] : v;
        // Only the bracketed "e1" and ".5" forms contain 'e' or '.', so substr(1, size - 2) strips
        // exactly the two brackets before std::stod computes the expected float.
        if (text.find('e') != std::string::npos || text.find('.') != std::string::npos) {
          EXPECT_TRUE(x.is_float());
          EXPECT_EQ(x.as_float(), std::stod(text.substr(1, text.size() - 2)));
        } else {
          EXPECT_EQ(json_dumps(x), number);
          // As traced above, lengths up to 18 digits fit in 64 bits and longer ones are read as
          // BigInt, with or without the sign.
          EXPECT_EQ(x.is_bigint(), n > 18);
        }
      }
    }
  }
  // A leading zero, a lone minus and letters right after digits are refused, also when many digits
  // come before the letter.
  for (const char* bad : {"[01]", "[-]", "[1a]", "[12345678a]", "[-01]"})
    EXPECT_THROW(json_parse(bad), ValueError) << bad;
}

TEST(JsonParse, StringsAndDocuments) {
  EXPECT_EQ(json_parse(R"("caf\u00e9")").as_str(), "caf\xc3\xa9");
  EXPECT_EQ(json_parse("\"caf\xc3\xa9\"").as_str(), "caf\xc3\xa9");
  EXPECT_EQ(json_parse(R"("\ud83d\ude00")").as_str(), "\xf0\x9f\x98\x80");
  EXPECT_EQ(json_parse(R"("a\u0000b\/\"")").as_str(), std::string("a\0b/\"", 5));
  EXPECT_EQ(json_parse(" \n[1, 2.5, \"x\"]\t "), Value::list({1, 2.5, "x"}));
  // A repeated key keeps its first place and takes the last value.
  Value d = json_parse(R"({"a": 1, "b": 2, "a": 3})");
  EXPECT_EQ(d.as_dict().keys(), (std::vector<Value>{"a", "b"}));
  EXPECT_EQ(d["a"], Value(3));
}

// Values too small for a double read as zero and keep their sign; values past the double range
// (1e999, and 1000e306, which is 1e309) are refused, as are a lone low surrogate and a high
// surrogate followed by anything but a low one.
TEST(JsonParse, NumbersAndEscapesAtTheEdges) {
  EXPECT_EQ(json_parse("1e-400").as_float(), 0.0);  // too small: zero
  EXPECT_TRUE(std::signbit(json_parse("-1e-400").as_float()));
  // A long fraction whose exponent puts it far below the smallest double must still read as zero.
  EXPECT_EQ(json_parse("0.000000000000000000001e-330").as_float(), 0.0);
  EXPECT_EQ(json_parse("2.5E+3").as_float(), 2500.0);
  EXPECT_EQ(json_parse("123456789012345678").as_int(), 123456789012345678);
  EXPECT_EQ(json_parse("-9223372036854775808").as_int(), INT64_MIN);
  EXPECT_EQ(json_parse(R"("\b\f\n\r\t\u0041\u00E9")").as_str(), "\b\f\n\r\tA\xc3\xa9");
  // A leading UTF-8 byte-order mark is skipped.
  EXPECT_EQ(json_parse("\xEF\xBB\xBF[1]"), Value::list({1}));  // byte-order mark
  EXPECT_EQ(json_parse(R"({"a": {}, "b": [[], {}]})"),
            Value::dict({{"a", Value::dict()}, {"b", Value::list({Value::list(), Value::dict()})}}));
  for (const char* bad : {"-",
                          "1.",
                          "1e",
                          "1e+",
                          ".5",
                          "+1",
                          "[1 2]",
                          "{\"a\": 1 \"b\": 2}",
                          "{1: 2}",
                          R"("\x")",
                          R"("\u12G4")",
                          R"("\udc00")",
                          R"("\ud800\u0041")",
                          "\"abc",
                          "[",
                          "[1, ",
                          "{\"a\"",
                          "1e999",
                          "-1e999",
                          "1000e306"}) {
    EXPECT_THROW(json_parse(bad), ValueError) << bad;
  }
}

// Arrays of scalars are read in one go; arrays that turn out to hold
// containers (also behind brackets inside strings) read the same.
TEST(JsonParse, ArraysOfEveryMix) {
  // Brackets and commas inside strings, including after an escaped quote following 17 plain
  // integers, must not end or split an array early.
  const std::pair<const char*, Value> cases[] = {
      {"[1, 2, [3], 4]", Value::list({1, 2, Value::list({3}), 4})},
      {R"(["]", [1], "[", {"a": [2, "]"]}])",
       Value::list({"]", Value::list({1}), "[", Value::dict({{"a", Value::list({2, "]"})}})})},
      {R"([1, "x,y", true, null, -2.5, {}])", Value::list({1, "x,y", true, Value(), -2.5, Value::dict()})},
      {"[ ]", Value::list()},
      {"[[], [[]], [1,[2,[3]]]]", Value::list({Value::list(), Value::list({Value::list()}),
                                               Value::list({1, Value::list({2, Value::list({3})})})})},
      {R"([1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,"a\"]",18])",
       Value::list({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, "a\"]", 18})},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(json_parse(text), value) << text;
  // Trailing commas at any depth, items without a comma, a mismatched closing bracket and an
  // unclosed array are all refused.
  for (const char* bad : {"[1, 2,]", "[1 2]", "[1, [2,], 3]", "[\"]\", [}]", "[1, 2"}) {
    EXPECT_THROW(json_parse(bad), ValueError) << bad;
  }
  try {
    json_parse("[1, 2, [3,]]");
    ADD_FAILURE();
  } catch (const ValueError& e) {
    // Columns count from 1: in "[1, 2, [3,]]" the ']' right after the trailing comma is character
    // 11.
    EXPECT_NE(std::string(e.what()).find("column 11"), std::string::npos) << e.what();
  }
}

// Arrays of integers only or floats only are held packed until their items
// are asked for; they read, write, copy and change as any list does.
TEST(JsonParse, ListsOfNumbersReadAsLists) {
  // Cases cover integers at the 64-bit bounds, floats with -0.0 and the smallest subnormal, a
  // single item, ints and floats mixed in either order, an int next to a BigInt, and a bool before
  // an int.
  const std::pair<const char*, Value> cases[] = {
      {"[1, -2, 9223372036854775807, -9223372036854775808, 0]",
       Value::list({1, -2, INT64_MAX, INT64_MIN, 0})},
      {"[1.5, -0.0, 1e+300, 5e-324, 2.0]", Value::list({1.5, -0.0, 1e300, 5e-324, 2.0})},
      {"[7]", Value::list({7})},
      {"[1, 2.5]", Value::list({1, 2.5})},
      {"[2.5, 1]", Value::list({2.5, 1})},
      {"[1, 99999999999999999999]", Value::list({1, Value(BigInt{false, "99999999999999999999"})})},
      {"[true, 1]", Value::list({true, 1})},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    // The expected text comes from the list built item by item, so the parsed list must write
    // exactly as a plain list would.
    const std::string dumped = json_dumps(want);
    const Value v = json_parse(text);
    const Value copy = v.deepcopy();
    EXPECT_EQ(v.size(), want.size());
    EXPECT_TRUE(v.truthy());
    EXPECT_EQ(json_dumps(v), dumped);  // written from the packed numbers
    EXPECT_EQ(v, want);                // the items, unpacked
    for (std::size_t i = 0; i < want.size(); ++i) {
      // Each item keeps its own kind, so in "[1, 2.5]" the 1 stays an Int rather than being
      // widened to a float.
      EXPECT_EQ(v.items()[i].kind(), want.items()[i].kind());
      if (want.items()[i].is_float()) {
        EXPECT_EQ(std::signbit(v.items()[i].as_float()), std::signbit(want.items()[i].as_float()));
      }
    }
    // After the items have been read the list must still write the same text.
    EXPECT_EQ(json_dumps(v), dumped);
    // Appending must grow only this list; the deep copy taken earlier keeps the original items and
    // text.
    v.items().push_back(3);
    EXPECT_EQ(v.size(), want.size() + 1);
    // The expected text drops the final "]" and adds ", 3]".
    EXPECT_EQ(json_dumps(v), dumped.substr(0, dumped.size() - 1) + ", 3]");
    EXPECT_EQ(json_dumps(copy), dumped);
    EXPECT_EQ(copy, want);
  }
}

// The packed lists of a large document live in several blocks: parts kept
// after the document is gone stay whole, and threads may unpack, write and
// release one list at once.
TEST(JsonParse, PackedListsSharedAcrossThreads) {
  // 3000 inner lists of 300 integers each; list i holds i * 1000 up to i * 1000 + 299.
  std::string text = "[";
  for (int i = 0; i < 3000; ++i) {
    text += i ? ", [" : "[";
    for (int j = 0; j < 300; ++j) text += fmt::format("{}{}", j ? ", " : "", i * 1000 + j);
    text += "]";
  }
  // One more list starts with "0.5", then 200000 spaces, then 699999 more ", 0.5" items, giving
  // 700000 floats in one list.
  text += ", [" + std::string("0.5") + std::string(200000, ' ');
  for (int j = 1; j < 700000; ++j) text += ", 0.5";  // one list larger than a block
  text += "]]";
  Value doc = json_parse(text);
  // Index 3000 is the large float list; all four parts are kept while the document is released.
  const Value first = doc[0], middle = doc[1500], last = doc[2999], large = doc[3000];
  doc = Value();
  auto check = [](const Value& list, int i) {
    ASSERT_EQ(list.size(), 300u);
    std::int64_t sum = 0;
    for (const Value& x : list.items()) sum += x.as_int();
    // The sum is 300 * i * 1000 plus 0 + 1 + ... + 299 = 44850; for list 1500 that is 450000000 +
    // 44850 = 450044850.
    EXPECT_EQ(sum, 300LL * i * 1000 + 299 * 300 / 2);
  };
  const std::string written = json_dumps(middle);
  std::vector<std::thread> threads;
  // Four threads share `middle` and `large`; the odd ones also write `middle` while the others
  // read its items, so unpacking and writing happen at the same time.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      if (t % 2) {
        EXPECT_EQ(json_dumps(middle), written);
      }
      check(middle, 1500);
      EXPECT_EQ(large.size(), 700000u);
      EXPECT_EQ(large[699999].as_float(), 0.5);
    });
  for (auto& th : threads) th.join();
  // The first and last lists are checked only after every thread has joined and released nothing
  // of them.
  check(first, 0);
  check(last, 2999);
}

// The text must come back identical; tuples read back as lists and the string "640" stays a
// string.
TEST(JsonParse, RoundTripsWhatItWrites) {
  Value v = Value::dict(
      {{"Info", Value::dict({{"filename", "a.png"}, {"width", "640"}})},
       {"Classes", Value::list({"caf\xc3\xa9", "\xf0\x9f\x90\x88"})},
       {"Polygons", Value::list({Value::list({Value::tuple({1.5, 2}), Value::tuple({3, -4e-7})})})},
       {"big", Value(BigInt{false, "99999999999999999999"})}});
  std::string text = json_dumps(v);
  Value back = json_parse(text);
  EXPECT_EQ(json_dumps(back), text);
  EXPECT_TRUE(back["Polygons"][0][0].is_list());
  EXPECT_TRUE(back["Info"]["width"].is_str());
}

TEST(JsonParse, MalformedTextNamesPosition) {
  struct Case {
    std::string text;
    const char* where;
  };
  const Case cases[] = {
      {"", "line 1, column 1"},
      {"   ", "line 1, column 4"},
      {"{", "line 1, column 2"},
      {"[1,]", "line 1, column 4"},
      {"[1]\n  x", "line 2, column 3"},
      {"{\"a\" 1}", "line 1, column 6"},
      {"{'a': 1}", "line 1, column 2"},
      {"tru", "line 1, column"},
      {"1 2", "line 1, column 3"},
      {"01", "line 1, column 2"},
      {"NaN", "line 1, column 1"},
      {"[1e400]", "line 1, column"},
      {"\"\\ud800\"", "line 1, column"},
      {"\"a\x01\"", "line 1, column"},
      {std::string("\"\xff\""), "line 1, column"},
      {std::string("[\0]", 3), "line 1, column 2"},
  };
  for (const auto& c : cases) {
    try {
      json_parse(c.text);
      ADD_FAILURE() << "parsed: " << c.text;
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(c.where), std::string::npos) << c.text << " -> " << e.what();
      // The message must not contain the "[json.exception" marker text.
      EXPECT_EQ(std::string(e.what()).find("[json.exception"), std::string::npos) << e.what();
    }
  }
}

// The object counts as one level, so `depth - 1` brackets after the 6-character prefix `{"[": `
// make `depth` levels; bracket k stands at column 6 + k at level k + 1, so level 1001 is at column
// 1006 however deep the text goes, and the "[" inside the key must not be counted.
TEST(JsonParse, BoundsNesting) {
  EXPECT_EQ(json_parse(nested(kJsonMaxDepth, "7")).kind(), Value::Kind::List);
  for (int depth : {kJsonMaxDepth + 1, 1000000}) {
    std::string text = "{\"[\": " + nested(depth - 1) + "}";
    try {
      json_parse(text);
      ADD_FAILURE() << "parsed depth " << depth;
    } catch (const ValueError& e) {
      std::string msg = e.what();
      EXPECT_NE(msg.find("nesting deeper than 1000"), std::string::npos) << msg;
      EXPECT_NE(msg.find("column 1006"), std::string::npos) << msg;
    }
  }
}

// ---- files ---------------------------------------------------------------------

class JsonFile : public ::testing::Test {
 protected:
  // Joins the scratch folder with `name`; `dir_` is declared after `scratch_` so it is initialized
  // only once the scratch folder exists.
  std::string path(const std::string& name) const { return scratch_ / name; }
  mylo::testing::TempDir scratch_;
  const fs::path dir_{scratch_.path()};
};

// The file must hold exactly the one-line text, with no trailing newline, and read back to the
// same value.
TEST_F(JsonFile, WritesExactTextAndReadsItBack) {
  Value v = Value::dict({{"Info", Value::dict({{"filename", "x.png"}, {"width", 4}})},
                         {"Classes", Value::list({"caf\xc3\xa9"})},
                         {"Polygons", Value::list({Value::list({Value::tuple({1.0, 2.5})})})}});
  json_write_file(path("a.json"), v);
  EXPECT_EQ(read_file(path("a.json")),
            "{\"Info\": {\"filename\": \"x.png\", \"width\": 4}, \"Classes\": [\"caf\\u00e9\"], "
            "\"Polygons\": [[[1.0, 2.5]]]}");
  Value back = json_read_file(path("a.json"));
  EXPECT_EQ(json_dumps(back), json_dumps(v));
  EXPECT_EQ(back["Classes"][0].as_str(), "caf\xc3\xa9");
  // A second write replaces the whole content.
  json_write_file(path("a.json"), Value::list());
  EXPECT_EQ(read_file(path("a.json")), "[]");
}

// Failed writes leave the earlier content as it was, and a failed write to a new name creates no
// file.
TEST_F(JsonFile, UnwritableValueLeavesFileAlone) {
  json_write_file(path("keep.json"), Value::dict({{"a", 1}}));
  EXPECT_THROW(json_write_file(path("keep.json"), Value::list({std::nan("")})), ValueError);
  EXPECT_THROW(json_write_file(path("keep.json"), Value::list({cv::Mat(cv::Mat::ones(1, 1, CV_8U))})),
               TypeError);
  EXPECT_EQ(read_file(path("keep.json")), "{\"a\": 1}");
  EXPECT_THROW(json_write_file(path("new.json"), Value(INFINITY)), ValueError);
  EXPECT_FALSE(fs::exists(path("new.json")));
}

// A missing file, a folder read as a file, a missing parent folder and a folder as write target
// each raise their own error, and the failed read creates nothing.
TEST_F(JsonFile, FileSystemErrors) {
  EXPECT_THROW(json_read_file(path("missing.json")), FileNotFoundError);
  EXPECT_THROW(json_read_file(dir_.string()), OSError);
  EXPECT_THROW(json_write_file(path("no/such/folder.json"), Value(1)), FileNotFoundError);
  EXPECT_THROW(json_write_file(dir_.string(), Value(1)), OSError);
  EXPECT_FALSE(fs::exists(path("missing.json")));
}

// Each bad text is written in binary mode so the bytes land as given, including the empty text and
// the trailing comma before a newline.
TEST_F(JsonFile, MalformedFileNamesFileAndPosition) {
  for (const std::string text : {"", "{\"a\": [1, 2,\n ]}"}) {
    std::ofstream(path("bad.json"), std::ios::binary) << text;
    try {
      json_read_file(path("bad.json"));
      ADD_FAILURE() << "parsed: " << text;
    } catch (const ValueError& e) {
      std::string msg = e.what();
      // The message must start with the file's path followed by ": invalid JSON at line ".
      EXPECT_EQ(msg.rfind(path("bad.json") + ": invalid JSON at line ", 0), 0u) << msg;
    }
  }
}

}  // namespace
}  // namespace mylo
