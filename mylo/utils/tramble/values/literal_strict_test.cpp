// The strict profile of the literal reader: the forms the writer writes and
// a few tolerances, nothing more.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "mylo/utils/tramble/values/literal.hpp"

namespace mylo {
namespace {

constexpr LiteralProfile kStrict{.strict = true};
const std::string kRefused = "<refused>";

std::string strict(std::string_view text) {
  auto v = parse_literal(text, kStrict);
  return v ? to_literal(*v) : kRefused;
}

struct Case {
  std::string text;
  std::string want;  // literal text of the result, or "<refused>"
};

void PrintTo(const Case& c, std::ostream* os) { *os << '[' << c.text << ']'; }

class StrictReader : public ::testing::TestWithParam<Case> {};

TEST_P(StrictReader, ReadsOrRefuses) {
  const Case& c = GetParam();
  EXPECT_EQ(strict(c.text), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Accepted, StrictReader,
    ::testing::Values(
        Case{"{}", "{}"}, Case{" \t\r\n{ 'a' :\n1 , }\r\n", "{'a': 1}"}, Case{"{'a': 1, 'a': 2}", "{'a': 2}"},
        Case{"[1, 2,]", "[1, 2]"}, Case{"[]", "[]"}, Case{"()", "()"}, Case{"(640,)", "(640,)"},
        Case{"(1, 2,)", "(1, 2)"}, Case{"( 1 , 2 )", "(1, 2)"}, Case{"{(1, 'a'): None}", "{(1, 'a'): None}"},
        Case{"True", "True"}, Case{"False", "False"}, Case{"None", "None"}, Case{"0", "0"}, Case{"-0", "0"},
        Case{"+5", "5"}, Case{"- 5", "-5"}, Case{"12345678901234567890123", "12345678901234567890123"},
        Case{"1.", "1.0"}, Case{".5", "0.5"}, Case{"-.5", "-0.5"}, Case{"1e5", "100000.0"},
        Case{"1E+5", "100000.0"}, Case{"1e-5", "1e-05"}, Case{"00.5", "0.5"}, Case{"1e-400", "0.0"},
        Case{"-0.0", "-0.0"}, Case{"'a'", "'a'"}, Case{"\"a\"", "'a'"}, Case{"\"a'b\"", "\"a'b\""},
        Case{"'a\\'b\"c'", "'a\\'b\"c'"}, Case{"'\\x41\\u00e9\\U0001F600'", "'A\xc3\xa9\xf0\x9f\x98\x80'"},
        Case{"'\\t\\n\\r\\\\\\\"'", "'\\t\\n\\r\\\\\"'"}, Case{"'tab\there'", "'tab\\there'"},
        Case{"'\xc3\xa9'", "'\xc3\xa9'"}, Case{"b''", "b''"}, Case{"b\"'\"", "b\"'\""},
        Case{"b'\\x00\\xFF\\t\\n\\r\\\\\\''", "b\"\\x00\\xff\\t\\n\\r\\\\'\""}, Case{"b'~ !'", "b'~ !'"}));

INSTANTIATE_TEST_SUITE_P(
    Refused, StrictReader,
    ::testing::Values(
        Case{"", kRefused}, Case{" ", kRefused}, Case{"x", kRefused}, Case{"inf", kRefused},
        Case{"-inf", kRefused}, Case{"nan", kRefused}, Case{"1e999", kRefused}, Case{"-1e999", kRefused},
        Case{"0x10", kRefused}, Case{"0o7", kRefused}, Case{"0b1", kRefused}, Case{"1_000", kRefused},
        Case{"1.0_0", kRefused}, Case{"00", kRefused}, Case{"007", kRefused}, Case{"--5", kRefused},
        Case{"5j", kRefused}, Case{"1 + 2", kRefused}, Case{"abs(1)", kRefused}, Case{"'a' 'b'", kRefused},
        Case{"'a''b'", kRefused}, Case{"'''a'''", kRefused}, Case{"r'a'", kRefused}, Case{"u'a'", kRefused},
        Case{"B'a'", kRefused}, Case{"rb'a'", kRefused}, Case{"br'a'", kRefused}, Case{"bb'a'", kRefused},
        Case{"1, 2", kRefused}, Case{"(5)", kRefused}, Case{"((1, 2))", kRefused}, Case{"# c\n1", kRefused},
        Case{"1 # c", kRefused}, Case{"\f1", kRefused}, Case{"[1,\\\n2]", kRefused}, Case{"'\\a'", kRefused},
        Case{"'\\q'", kRefused}, Case{"'\\0'", kRefused}, Case{"'\\N{BULLET}'", kRefused},
        Case{"'a\\\nb'", kRefused}, Case{"'a\nb'", kRefused}, Case{"'\\ud800'", kRefused},
        Case{"'\\U00110000'", kRefused}, Case{"'\\x4'", kRefused}, Case{"b'\\a'", kRefused},
        Case{"b'\\v'", kRefused}, Case{"b'\\u0041'", kRefused}, Case{"b'\\q'", kRefused},
        Case{"b'\\1'", kRefused}, Case{"b'\t'", kRefused}, Case{"b'\x7f'", kRefused},
        Case{"b'\xc3\xa9'", kRefused}, Case{"b'\\xg0'", kRefused}, Case{"[1,,]", kRefused},
        Case{"[,]", kRefused}, Case{"{,}", kRefused}, Case{"(,)", kRefused}, Case{"{'a': 1,,}", kRefused},
        Case{"{[1]: 2}", kRefused}, Case{"{'a' 1}", kRefused}, Case{"[1 2]", kRefused},
        Case{"{1: 2", kRefused}, Case{"'a", kRefused}, Case{"{'a': 1}}", kRefused}, Case{"'\xff'", kRefused},
        Case{std::string("'a\0b'", 5), kRefused}));

TEST(StrictReaderTest, NestingBoundStays) {
  EXPECT_NE(strict(std::string(kLiteralMaxDepth, '[') + std::string(kLiteralMaxDepth, ']')), kRefused);
  EXPECT_EQ(strict(std::string(kLiteralMaxDepth + 1, '[') + std::string(kLiteralMaxDepth + 1, ']')),
            kRefused);
  EXPECT_EQ(strict(std::string(10000, '[')), kRefused);
}

// The general profile keeps its tolerances.
TEST(StrictReaderTest, GeneralProfileUnchanged) {
  EXPECT_EQ(to_literal(*parse_literal("1, 2")), "(1, 2)");
  EXPECT_EQ(to_literal(*parse_literal("0x10")), "16");
  EXPECT_EQ(to_literal(*parse_literal("b'\\a' b'\t'")), "b'\\x07\\t'");
  EXPECT_EQ(to_literal(*parse_literal("1e999")), "inf");
}

// Long byte strings are checked in blocks: a refused escape or character is
// found wherever it stands, an escaped backslash before an allowed letter is
// fine, whatever the block boundaries.
TEST(StrictReaderTest, LongByteStringsAnywhere) {
  std::mt19937 rng(3);
  std::string bytes(5000, '\0');
  for (auto& c : bytes) c = static_cast<char>(rng());
  const std::string text = to_literal(Value::bytes(bytes));
  auto v = parse_literal(text, kStrict);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->as_bytes(), bytes);

  const std::string plain(300, 'a');
  for (std::size_t at = 50; at < 140; ++at) {
    std::string body = plain;
    body.insert(at, "\\a");
    EXPECT_EQ(strict("b'" + body + "'"), kRefused) << at;
    body = plain;
    body.insert(at, "\\\\a");
    EXPECT_EQ(strict("b'" + body + "'"), "b'" + body + "'") << at;
    body = plain;
    body.insert(at, "\\\\\\\\\\t");  // \\ \\ \t
    EXPECT_NE(strict("b'" + body + "'"), kRefused) << at;
    body = plain;
    body.insert(at, "\\\\\\\\\\b");  // \\ \\ \b
    EXPECT_EQ(strict("b'" + body + "'"), kRefused) << at;
    body = plain;
    body[at] = '\x1f';
    EXPECT_EQ(strict("b'" + body + "'"), kRefused) << at;
  }
}

// Byte strings of a megabyte and more read in parts at once read as they
// do in one piece; a fault in any part refuses the whole.
TEST(StrictReaderTest, LongByteStringsInParts) {
  std::mt19937 rng(9);
  std::string bytes(3 << 20, '\0');
  for (auto& c : bytes) c = static_cast<char>(rng() % 4 ? rng() : '\\');
  const std::string text = "{'a': " + to_literal(Value::bytes(bytes)) + ", 'b': b'x'}";
  for (bool strict_profile : {false, true}) {
    auto v = parse_literal(text, {.strict = strict_profile, .threads = 4});
    ASSERT_TRUE(v);
    EXPECT_TRUE((*v)["a"].as_bytes() == bytes);
  }
  for (double at : {0.1, 0.5, 0.9}) {
    std::string bad = text;
    const std::size_t i = bad.find("\\x", static_cast<std::size_t>(static_cast<double>(text.size()) * at));
    bad[i + 1] = 'a';  // \a: not in the strict profile
    EXPECT_FALSE(parse_literal(bad, {.strict = true, .threads = 4})) << at;
    EXPECT_TRUE(parse_literal(bad, {.threads = 4})) << at;
    bad[i + 2] = 'g';
    bad[i] = 'g';
    bad[i + 1] = '\n';  // a line break inside one-quote text
    EXPECT_FALSE(parse_literal(bad, {.threads = 4})) << at;
  }
}

// A raw character the strict profile refuses in a byte string is found in
// a long one too, wherever it stands, on one thread and in parts.
TEST(StrictReaderTest, LongByteStringsRefuseRawCharacters) {
  std::mt19937 rng(5);
  std::string bytes(1 << 20, '\0');
  for (auto& c : bytes) c = static_cast<char>(rng());
  const std::string text = to_literal(Value::bytes(bytes));
  for (unsigned threads : {1u, 4u}) ASSERT_TRUE(parse_literal(text, {.strict = true, .threads = threads}));
  for (char raw : {'\0', '\t', '\n', '\x1f', '\x7f', '\x80', '\xff'}) {
    for (double at : {0.0001, 0.3, 0.61, 0.9999}) {
      std::string bad = text;
      std::size_t i = static_cast<std::size_t>(static_cast<double>(text.size()) * at);
      while (!(bad[i] == '\\' && bad[i - 1] != '\\')) ++i;  // between two escapes
      bad.insert(i, 1, raw);
      for (unsigned threads : {1u, 4u})
        EXPECT_FALSE(parse_literal(bad, {.strict = true, .threads = threads}))
            << static_cast<int>(raw) << ' ' << at << ' ' << threads;
    }
  }
}

// Text fed to a LiteralStreamReader in random steps (from a buffer that
// moves as it grows) reads as parse_literal reads the whole.
// A size told in advance, right or wrong, changes nothing read.
std::optional<Value> read_in_steps(const std::string& text, unsigned threads, std::mt19937& rng) {
  LiteralStreamReader reader({.strict = true, .threads = threads});
  if (const auto told = rng() % 3) reader.expect_size(told == 1 ? text.size() : text.size() / 3);
  std::string received;
  for (std::size_t have = 0; have < text.size();) {
    have = std::min(text.size(), have + 1 + rng() % 150000);
    received.assign(text, 0, have);
    received.shrink_to_fit();
    reader.advance(received);
  }
  return reader.finish(received);
}

std::string text_of(const std::optional<Value>& v) { return v ? to_literal(*v) : kRefused; }

TEST(StreamReaderTest, ReadsAsTheWholeText) {
  std::mt19937 rng(21);
  auto random_bytes = [&](std::size_t n, bool backslashes) {
    std::string b(n, '\0');
    for (auto& c : b) c = static_cast<char>(backslashes && rng() % 3 ? '\\' : rng());
    return b;
  };
  const std::string a = to_literal(Value::bytes(random_bytes(300000, false)));
  const std::string slashes = to_literal(Value::bytes(random_bytes(200000, true)));
  const std::string plain = "b'" + std::string(150000, 'x') + "'";
  // A long text holding what looks like byte strings.
  const std::string look_alike = "'" + std::string(70000, 'b') + "b\\'\\\\" + std::string(70000, 'y') + "'";
  const std::string good = "{'a': " + a + ", 'txt': " + look_alike + ", 's': " + slashes + ", 'p': " + plain +
                           ", 'short': b'\\x00', 'n': [1, 2.5, None]}";
  // Escaped backslashes only: no point between escapes can be told from a
  // few characters, so the piece is decoded once complete.
  std::string run = "b'";
  for (int i = 0; i < 200000; ++i) run += "\\\\";
  run += "'";
  std::vector<std::string> texts = {good, a, run, "", "{", "b'" + std::string(100000, 'z')};
  // Faults inside the long byte strings, early, in the middle and late.
  for (double at : {0.01, 0.4, 0.97}) {
    const std::size_t i = good.find("\\x", static_cast<std::size_t>(static_cast<double>(good.size()) * at));
    std::string bad = good;
    bad[i + 1] = 'a';  // \a
    texts.push_back(bad);
    bad = good;
    bad.insert(i, 1, '\x1f');
    texts.push_back(bad);
    bad = good;
    bad.insert(i, 1, '\'');  // the string ends early
    texts.push_back(bad);
    texts.push_back(good.substr(0, i));  // cut short
  }
  for (const std::string& text : texts) {
    const std::string want = text_of(parse_literal(text, kStrict));
    for (unsigned threads : {1u, 4u}) EXPECT_EQ(text_of(read_in_steps(text, threads, rng)), want) << threads;
  }
  EXPECT_NE(text_of(parse_literal(good, kStrict)), kRefused);
}

// A reader dropped before the text is complete leaves nothing behind.
TEST(StreamReaderTest, DroppedHalfWay) {
  std::mt19937 rng(4);
  std::string b(400000, '\0');
  for (auto& c : b) c = static_cast<char>(rng());
  const std::string text = to_literal(Value::bytes(b));
  LiteralStreamReader reader({.strict = true, .threads = 2});
  reader.advance(std::string_view(text).substr(0, text.size() / 2));
}

}  // namespace
}  // namespace mylo
