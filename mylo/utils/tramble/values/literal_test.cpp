/*
 * Tests the literal reader `parse_literal`, the writers `to_literal`, `append_literal`,
 * `plain_text` and `BytesLiteralWriter`, and the value rule `Tramble::get_value_from_express`.
 * Most tests are tables of `Case` rows: an input text and the literal text its result is written
 * as, with "<refused>" standing for no value. Two helpers act as independent references for the
 * long inputs. `power_of_two` gives decimal digits to check base conversion, and
 * `decode_bytes_slowly` decodes a byte-string body one character at a time. `Generator` builds
 * random nested values whose written text must read back to an equal value and then rewrite to the
 * same text.
 */
#include "mylo/utils/tramble/values/literal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "mylo/utils/tramble/tramble.hpp"
#include "mylo/utils/tramble/values/basdataobj.hpp"

namespace mylo {
namespace {

using tramble::Tramble;

// The literal text of what `text` reads as, or "<refused>".
std::string reread(std::string_view text) {
  // Uses the general profile (no options), so every tolerance the reader has is in play; a missing
  // value maps to the same sentinel text as `kRefused`, which tables compare against.
  auto v = parse_literal(text);
  return v ? to_literal(*v) : "<refused>";
}

// One table row; `want` is compared with the written form, so it is in the writer's canonical
// spelling (single quotes by default, ".0" on integral floats), not in the input's spelling.
struct Case {
  std::string text;
  std::string want;  // literal text of the result, or "<refused>"
};

// Lets gtest name a failing parameter by its input text, in brackets so leading or trailing blanks
// stay visible.
void PrintTo(const Case& c, std::ostream* os) { *os << '[' << c.text << ']'; }

// Must match the literal used in `reread`, or refusals would never compare equal.
const std::string kRefused = "<refused>";

// ---- the value rule -----------------------------------------------------------

class ValueRule : public ::testing::TestWithParam<Case> {};

// The option text is wrapped as a string `Value`, so each row checks what a string becomes under
// the value rule, shown through the writer.
TEST_P(ValueRule, OptionTextGivesValue) {
  const Case& c = GetParam();
  EXPECT_EQ(to_literal(Tramble().get_value_from_express(Value(c.text))), c.want);
}

// A string that reads as a literal becomes that value; one the reader refuses stays the string it
// was. For example, "007" and "none" stay text while "00" reads as 0. Strings inside lists and
// tuples are read again at every level, but values inside a dict are left as strings. In "{1: 'a',
// True: 'b', 1.0: 'c'}" the three keys are equal, so one entry remains, keeping the first key and
// the last value.
INSTANTIATE_TEST_SUITE_P(
    Table, ValueRule,
    ::testing::Values(Case{"", "''"}, Case{"None", "None"}, Case{"'None'", "None"}, Case{"none", "'none'"},
                      Case{"true", "'true'"}, Case{"True", "True"}, Case{"007", "'007'"}, Case{"00", "0"},
                      Case{"0x1F", "31"}, Case{"1_000", "1000"}, Case{"-0", "0"}, Case{"- 5", "-5"},
                      Case{"--5", "'--5'"}, Case{"1e5", "100000.0"}, Case{"1e400", "inf"},
                      Case{"5 # five", "5"}, Case{"abc # five", "'abc # five'"},
                      Case{"640, 480", "(640, 480)"}, Case{"(5)", "5"}, Case{"(5,)", "(5,)"},
                      Case{"[1, '2', 'x', '3.5']", "[1, 2, 'x', 3.5]"},
                      Case{"('1', ['2', 'None'])", "(1, [2, None])"},
                      Case{"['[1, 2]', '(3,)']", "[[1, 2], (3,)]"}, Case{"[b'7', b'x']", "[7, b'x']"},
                      Case{"{'a': '1', 'b': ['2']}", "{'a': '1', 'b': ['2']}"},
                      Case{"[{'a': '1'}]", "[{'a': '1'}]"}, Case{"'5'", "'5'"}, Case{"'a' 'b'", "'ab'"},
                      Case{"{1: 'a', True: 'b', 1.0: 'c'}", "{1: 'c'}"}, Case{"{1, 2}", "'{1, 2}'"},
                      Case{"{[1]: 2}", "'{[1]: 2}'"}, Case{"1/2", "'1/2'"}, Case{"data/test", "'data/test'"},
                      Case{"1j", "'1j'"}, Case{"[1,\n2]", "[1, 2]"}, Case{"1\n2", "'1\\n2'"},
                      // every level of nesting is read again
                      Case{"['[\"5\", \"None\"]']", "[[5, None]]"}));

// Bytes that read as a literal are read ("5" gives 5); bytes that do not stay bytes. Lists are
// rebuilt, so the result is a new object and the input keeps its strings, while a dict comes back
// as the very same object.
TEST(ValueRuleTest, NonTextValuesAndBytes) {
  Tramble t;
  EXPECT_EQ(to_literal(t.get_value_from_express(Value::bytes("5"))), "5");
  EXPECT_EQ(to_literal(t.get_value_from_express(Value::bytes("\xff"))), "b'\\xff'");
  EXPECT_EQ(to_literal(t.get_value_from_express(Value(5))), "5");
  EXPECT_EQ(to_literal(t.get_value_from_express(Value("None"))), "None");
  Value in = Value::list({Value("5"), Value::bytes("x"), Value::tuple({Value("None")})});
  Value out = t.get_value_from_express(in);
  EXPECT_EQ(to_literal(out), "[5, b'x', (None,)]");
  EXPECT_FALSE(out.is(in));                             // a new list
  EXPECT_EQ(to_literal(in), "['5', b'x', ('None',)]");  // the input is untouched
  Value d = Value::dict({{Value("k"), Value("5")}});
  EXPECT_TRUE(t.get_value_from_express(d).is(d));  // dicts stay exactly as they are
}

// ---- the reader ---------------------------------------------------------------

class Reader : public ::testing::TestWithParam<Case> {};

// Each row goes through the general-profile reader and back through the writer.
TEST_P(Reader, ReadsOrRefuses) {
  const Case& c = GetParam();
  EXPECT_EQ(reread(c.text), c.want);
}

// The numeric grammar of the general profile. Underscores may stand only singly between digits,
// also after a base prefix. Leading zeros are allowed for a zero integer and inside floats
// ("09.5") but not for other integers. A sign may be followed by blanks, but only one sign is
// taken. Complex suffixes are refused. Overflow gives inf and underflow gives 0.0. Rounding is to
// nearest: the smallest subnormal is about 4.94e-324, so 2.5e-324, above half of it, rounds up to
// 5e-324, while 2e-324 rounds to 0.0.
INSTANTIATE_TEST_SUITE_P(
    Numbers, Reader,
    ::testing::Values(
        Case{"0", "0"}, Case{"00", "0"}, Case{"0_0", "0"}, Case{"007", kRefused}, Case{"0_7", kRefused},
        Case{"1_000", "1000"}, Case{"1__0", kRefused}, Case{"1_", kRefused}, Case{"_1", kRefused},
        Case{"0xFF", "255"}, Case{"0XfF", "255"}, Case{"0x_ff", "255"}, Case{"0x", kRefused},
        Case{"0x_", kRefused}, Case{"0x__f", kRefused}, Case{"0x000001", "1"}, Case{"0o17", "15"},
        Case{"0O8", kRefused}, Case{"0b101", "5"}, Case{"0b1_0", "2"}, Case{"0b2", kRefused},
        Case{"0b_0", "0"}, Case{"1.5", "1.5"}, Case{"1.", "1.0"}, Case{".5", "0.5"}, Case{".", kRefused},
        Case{"1e5", "100000.0"}, Case{"1E-2", "0.01"}, Case{"1e", kRefused}, Case{"1e+", kRefused},
        Case{"1e_5", kRefused}, Case{"1.e1", "10.0"}, Case{"00.5", "0.5"}, Case{"09.5", "9.5"},
        Case{"09e1", "90.0"}, Case{"0_9.5", "9.5"}, Case{"1_0.5", "10.5"}, Case{"1.2_5", "1.25"},
        Case{"1e1_0", "10000000000.0"}, Case{"1._5", kRefused}, Case{"1_.5", kRefused}, Case{"1j", kRefused},
        Case{"1.5J", kRefused}, Case{"1e5j", kRefused}, Case{"0x1j", kRefused}, Case{"+5", "5"},
        Case{"- 5", "-5"}, Case{"--5", kRefused}, Case{"+-5", kRefused}, Case{"-", kRefused},
        Case{"-.", kRefused}, Case{"-.5", "-0.5"}, Case{"-0", "0"}, Case{"-0.0", "-0.0"},
        Case{"- 0x10", "-16"}, Case{"-True", kRefused}, Case{"-(5)", kRefused}, Case{"-'a'", kRefused},
        Case{"1 2", kRefused}, Case{"5.5.5", kRefused}, Case{"1+2", kRefused}, Case{"1e400", "inf"},
        Case{"-1e400", "-inf"}, Case{"1e-400", "0.0"}, Case{"-1e-400", "-0.0"}, Case{"4.9e-324", "5e-324"},
        Case{"2.5e-324", "5e-324"}, Case{"2e-324", "0.0"},
        Case{"1.7976931348623157e308", "1.7976931348623157e+308"}, Case{"1.7976931348623159e308", "inf"},
        Case{std::string(400, '9') + ".0", "inf"}, Case{"0." + std::string(400, '0') + "1", "0.0"},
        Case{"1e99999999999999999999", "inf"}, Case{"0e99999999999999999999", "0.0"}, Case{"0.1", "0.1"},
        // ties to even: 2**53 + 1 rounds down to 2**53
        Case{"9007199254740993.0", "9007199254740992.0"}));

// Prefixes u, r and b combine case-insensitively, but only as r with b. Adjacent pieces
// concatenate unless text and bytes are mixed. A one-quote string refuses a raw CR or LF, and
// backslash-newline is dropped except in raw strings. Octal escapes take up to three digits:
// "\1234" is \123 (83, 'S') then "4". In text, \777 is U+01FF; in bytes it is masked to one byte,
// so \400 (256) becomes 0x00. Surrogates are refused, \N{...} works only in text, and unknown
// escapes keep their backslash.
INSTANTIATE_TEST_SUITE_P(
    Strings, Reader,
    ::testing::Values(
        Case{"'a'", "'a'"}, Case{"\"a\"", "'a'"}, Case{"''", "''"}, Case{"''''''", "''"},
        Case{"'a' 'b'", "'ab'"}, Case{"'a' \"b\" u'c'", "'abc'"}, Case{"'a' b'b'", kRefused},
        Case{"b'a' 'b'", kRefused}, Case{"b'a' B'b'", "b'ab'"}, Case{"u'x'", "'x'"}, Case{"U'x'", "'x'"},
        Case{"r'\\d'", "'\\\\d'"}, Case{"R'x'", "'x'"}, Case{"rb'\\x'", "b'\\\\x'"}, Case{"Br'x'", "b'x'"},
        Case{"bR'x'", "b'x'"}, Case{"ur'x'", kRefused}, Case{"ub'x'", kRefused}, Case{"f'x'", kRefused},
        Case{"rr'x'", kRefused}, Case{"b1'x'", kRefused}, Case{"abc'x'", kRefused}, Case{"'abc", kRefused},
        Case{"'a\nb'", kRefused}, Case{"'a\rb'", kRefused}, Case{"'''a\nb'''", "'a\\nb'"},
        Case{"\"\"\"a\r\nb\"\"\"", "'a\\r\\nb'"}, Case{"'''a'b''c'''", "\"a'b''c\""},
        Case{"'''a''''", kRefused}, Case{"'''a", kRefused}, Case{"'a\\\nb'", "'ab'"},
        Case{"'a\\\r\nb'", "'ab'"}, Case{"'a\\\rb'", "'ab'"}, Case{"r'a\\\nb'", "'a\\\\\\nb'"},
        Case{"'\\''", "\"'\""}, Case{"r'\\''", "\"\\\\'\""}, Case{"r'\\'", kRefused},
        Case{"'\\\\'", "'\\\\'"}, Case{"'\\\"'", "'\"'"},
        Case{"'\\a\\b\\f\\n\\r\\t\\v'", "'\\x07\\x08\\x0c\\n\\r\\t\\x0b'"}, Case{"'\\101'", "'A'"},
        Case{"'\\0'", "'\\x00'"}, Case{"'\\1234'", "'S4'"}, Case{"'\\777'", "'\u01ff'"},
        Case{"b'\\777'", "b'\\xff'"}, Case{"b'\\400'", "b'\\x00'"}, Case{"'\\x41'", "'A'"},
        Case{"'\\xe9'", "'\u00e9'"}, Case{"'\\x4'", kRefused}, Case{"'\\xg0'", kRefused},
        Case{"'\\u00e9'", "'\u00e9'"}, Case{"'\\u00e'", kRefused}, Case{"'\\U0001F600'", "'\U0001F600'"},
        Case{"'\\U00110000'", kRefused}, Case{"'\\ud800'", kRefused}, Case{"'\\uDFFF'", kRefused},
        Case{"'\\U0000dc00'", kRefused}, Case{"'\\N{LATIN SMALL LETTER E WITH ACUTE}'", "'\u00e9'"},
        Case{"'\\N{NO SUCH CHARACTER NAME}'", kRefused}, Case{"'\\N'", kRefused}, Case{"'\\N{}'", kRefused},
        Case{"'\\N{LATIN SMALL LETTER A'", kRefused}, Case{"b'\\N{DIGIT ONE}'", "b'\\\\N{DIGIT ONE}'"},
        Case{"b'\\u0041'", "b'\\\\u0041'"}, Case{"b'\\xff\\x00'", "b'\\xff\\x00'"}, Case{"'\\d'", "'\\\\d'"},
        Case{"'\\\u00e9'", "'\\\\\u00e9'"}, Case{"b'\u00e9'", kRefused}, Case{"b'\\\u00e9'", kRefused},
        Case{"rb'\u00e9'", kRefused}, Case{"'\u00e9'", "'\u00e9'"}, Case{"\"it's\"", "\"it's\""},
        Case{"'a#b'", "'a#b'"}));

// A top-level comma makes a tuple, and parentheses around a single value only group it. Dict keys
// must be hashable, which also rules out a list nested inside a tuple key. Equal keys 0, -0.0 and
// False collapse into the first key with the last value. A line break ends the input outside
// brackets, so "1\n2" is refused while "[1,\n2]" is read. Backslash continuation joins lines, form
// feed and tab are blanks but vertical tab is not, and NUL or invalid UTF-8 is refused anywhere,
// comments included.
INSTANTIATE_TEST_SUITE_P(
    Structure, Reader,
    ::testing::Values(
        Case{"640, 480", "(640, 480)"}, Case{"5,", "(5,)"}, Case{"5,,", kRefused}, Case{",5", kRefused},
        Case{"1,,2", kRefused}, Case{"(,)", kRefused}, Case{"()", "()"}, Case{"(5)", "5"}, Case{"((5))", "5"},
        Case{"(5,)", "(5,)"}, Case{"(1, 2,)", "(1, 2)"}, Case{"[]", "[]"}, Case{"[1, 2,]", "[1, 2]"},
        Case{"[,]", kRefused}, Case{"[1 2]", kRefused}, Case{"[1,,2]", kRefused}, Case{"[1", kRefused},
        Case{"[1)", kRefused}, Case{"{}", "{}"}, Case{"{1: 2,}", "{1: 2}"}, Case{"{1, 2}", kRefused},
        Case{"{1}", kRefused}, Case{"{1: 2, 3}", kRefused}, Case{"{1: }", kRefused},
        Case{"{[1]: 2}", kRefused}, Case{"{{}: 1}", kRefused}, Case{"{(1, [2]): 3}", kRefused},
        Case{"{(1, (2,)): 3}", "{(1, (2,)): 3}"}, Case{"{0: 1, -0.0: 2, False: 3}", "{0: 3}"},
        Case{"{'a': 1, b'a': 2}", "{'a': 1, b'a': 2}"},
        Case{"{'k': [1, {2: (3,)}]}", "{'k': [1, {2: (3,)}]}"}, Case{"None", "None"}, Case{"True", "True"},
        Case{"False", "False"}, Case{"none", kRefused}, Case{"TRUE", kRefused}, Case{"Nonex", kRefused},
        Case{"True1", kRefused}, Case{"[True, None]", "[True, None]"},
        // comments
        Case{"5 # five", "5"}, Case{"# c\n5", "5"}, Case{"# only", kRefused}, Case{"", kRefused},
        Case{"   ", kRefused}, Case{"[1, # c\n 2]", "[1, 2]"}, Case{"5 # c \\\n", "5"},
        Case{"5 # c \\\n6", kRefused},
        // line breaks and blanks
        Case{"\n\n5\n\n", "5"}, Case{"5\r\n", "5"}, Case{"\r\r5\r", "5"}, Case{"1\n2", kRefused},
        Case{"1,\n2", kRefused}, Case{"1\n,2", kRefused}, Case{"1\r2", kRefused}, Case{"[1,\r\n2]", "[1, 2]"},
        Case{"(1\n,2)", "(1, 2)"}, Case{"{1\n:\n2}", "{1: 2}"}, Case{"5,\n", "(5,)"},
        Case{"5, # c\n\n", "(5,)"}, Case{"-\n5", kRefused}, Case{"[-\n5]", "[-5]"},
        Case{"'a'\n'b'", kRefused}, Case{"['a'\n'b']", "['ab']"}, Case{"['a' # c\n 'b']", "['ab']"},
        Case{"1,\\\n2", "(1, 2)"}, Case{"1,\\\r\n2", "(1, 2)"}, Case{"\\\n5", "5"}, Case{"5\\\n", "5"},
        Case{"- \\\n 5", "-5"}, Case{"5 \\", kRefused}, Case{"5 \\ 6", kRefused}, Case{"\f\t 5 \t", "5"},
        Case{"\v5", kRefused},
        // NUL and invalid UTF-8
        Case{std::string("5\0", 2), kRefused}, Case{std::string("'a\0'", 4), kRefused},
        Case{std::string("# \0\n5", 5), kRefused}, Case{"'\xff'", kRefused}, Case{"'\xc3'", kRefused},
        Case{"'\xed\xa0\x80'", kRefused}, Case{"'\xc0\x80'", kRefused},
        Case{std::string("b'a\0'", 5), kRefused}, Case{std::string("rb'a\0'", 6), kRefused},
        Case{std::string("r'a\0'", 5), kRefused}, Case{std::string("b'\\\0'", 5), kRefused},
        Case{std::string("b'''\0'''", 8), kRefused}, Case{"5 # \xff", kRefused}, Case{"r'\xff'", kRefused},
        Case{"[1, # \xc3\n 2]", kRefused}, Case{"'a' # \xe9\n", kRefused}, Case{"\xc3\xa9", kRefused},
        Case{"b'" + std::string(300, 'a') + "\xff'", kRefused},
        Case{"b'" + std::string(300, 'a') + std::string(1, '\0') + "'", kRefused},
        Case{"b'" + std::string(300, 'a') + "\\x00'", "b'" + std::string(300, 'a') + "\\x00'"},
        Case{"'" + std::string(300, 'a') + "\xff'", kRefused},
        // nothing is evaluated
        Case{"1/2", kRefused}, Case{"data/test", kRefused}, Case{"[1][0]", kRefused}, Case{"x", kRefused},
        Case{"[*a]", kRefused}, Case{"{**a}", kRefused}, Case{"__import__('os')", kRefused},
        Case{"(1)(2)", kRefused}, Case{"5;6", kRefused}));

// Character names in \N{...} are matched without regard to case.
TEST(ReaderTest, NameEscapesIgnoreCase) {
  EXPECT_EQ(reread("'\\N{latin small letter e with acute}'"), "'\u00e9'");
}

// Exactly `kLiteralMaxDepth` levels are accepted and one more is refused. With parentheses, the
// innermost pair reads as an empty tuple and every outer pair only groups it, yet each pair still
// counts as a level. Each "{1: " opens one level, so wrapping the accepted dict in one more pair
// crosses the bound.
TEST(ReaderTest, DepthBound) {
  auto nested = [](int n, char open, char close) {
    return std::string(static_cast<std::size_t>(n), open) + std::string(static_cast<std::size_t>(n), close);
  };
  EXPECT_NE(reread(nested(kLiteralMaxDepth, '[', ']')), kRefused);
  EXPECT_EQ(reread(nested(kLiteralMaxDepth + 1, '[', ']')), kRefused);
  EXPECT_EQ(reread(nested(kLiteralMaxDepth, '(', ')')), "()");  // grouping parentheses count too
  EXPECT_EQ(reread(nested(kLiteralMaxDepth + 1, '(', ')')), kRefused);
  std::string dicts;
  for (int i = 0; i < kLiteralMaxDepth; ++i) dicts += "{1: ";
  dicts += "2" + std::string(kLiteralMaxDepth, '}');
  EXPECT_NE(reread(dicts), kRefused);
  EXPECT_EQ(reread("{1: " + dicts + "}"), kRefused);
  // Hostile depth is refused without exhausting the stack.
  EXPECT_EQ(reread(std::string(100000, '[')), kRefused);
  EXPECT_EQ(reread(nested(100000, '(', ')')), kRefused);
}

// Decimal digits of 2**k, by doubling.
std::string power_of_two(int k) {
  // The digit string is doubled k times from the last digit to the first, with the carry moving
  // left and a final carry prepended. For k = 4 it goes 1, 2, 4, 8, 16: doubling 8 gives x = 16,
  // writes 6 and prepends the carry 1.
  std::string d = "1";
  for (int i = 0; i < k; ++i) {
    int carry = 0;
    for (auto it = d.rbegin(); it != d.rend(); ++it) {
      int x = (*it - '0') * 2 + carry;
      *it = static_cast<char>('0' + x % 10);
      carry = x / 10;
    }
    if (carry) d.insert(d.begin(), static_cast<char>('0' + carry));
  }
  return d;
}

// Integers outside the int64 range read as big integers, and those inside it as plain ints. The
// bound holds at both ends: int64 min reads as a plain int in decimal and as
// "-0x8000000000000000", while one past either end is big.
TEST(ReaderTest, BigIntegers) {
  const std::string two100 = "1267650600228229401496703205376";
  ASSERT_EQ(power_of_two(100), two100);
  auto v = parse_literal(two100);
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->is_bigint());
  EXPECT_EQ(to_literal(*v), two100);
  EXPECT_EQ(reread("-" + two100), "-" + two100);

  auto min = parse_literal("-9223372036854775808");
  ASSERT_TRUE(min);
  EXPECT_FALSE(min->is_bigint());
  EXPECT_EQ(min->as_int(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(to_literal(Value(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_TRUE(parse_literal("9223372036854775808")->is_bigint());
  EXPECT_TRUE(parse_literal("-9223372036854775809")->is_bigint());
  EXPECT_EQ(parse_literal("9223372036854775807")->as_int(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(reread("000000000000000000000000"), "0");
  EXPECT_EQ(reread("1_000_000_000_000_000_000_000"), "1000000000000000000000");

  EXPECT_EQ(reread("0xFFFFFFFFFFFFFFFFFFFF"), "1208925819614629174706175");  // 2**80 - 1
  EXPECT_EQ(reread("0x8000000000000000"), "9223372036854775808");
  EXPECT_EQ(parse_literal("-0x8000000000000000")->as_int(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(reread("0xFFFFFFFFFFFFFFFF"), "18446744073709551615");
  EXPECT_EQ(reread("-0x1_0000_0000_0000_0000"), "-18446744073709551616");
  // Binary, hex and octal forms of 2**k are a 1 followed by k, k/4 or k/3 zeros, so only the
  // exponents that divide evenly are tried for hex and octal.
  for (int k : {64, 100, 333, 1000, 4000}) {
    const std::string want = power_of_two(k);
    EXPECT_EQ(reread("0b1" + std::string(static_cast<std::size_t>(k), '0')), want) << k;
    if (k % 4 == 0) {
      EXPECT_EQ(reread("0x1" + std::string(static_cast<std::size_t>(k / 4), '0')), want) << k;
    }
    if (k % 3 == 0) {
      EXPECT_EQ(reread("0o1" + std::string(static_cast<std::size_t>(k / 3), '0')), want) << k;
    }
  }
  // Conversion to decimal is bounded; a decimal integer of any length is read.
  EXPECT_EQ(reread("0x" + std::string(4000, 'f')), kRefused);
  // The conversion bound lies between 3000 and 4000 hex digits (12000 to 16000 bits); decimal
  // input has no such bound, as 20000 digits are read back whole.
  EXPECT_NE(reread("0x" + std::string(3000, 'f')), kRefused);
  EXPECT_EQ(reread(std::string(20000, '7')), std::string(20000, '7'));
}

// True, 1 and 1.0 are one key: the entry keeps True, the first key written, with 'c', the last
// value, and stays at the first key's position ahead of 'x'.
TEST(ReaderTest, DictKeepsFirstKeyAndLastValue) {
  auto v = parse_literal("{True: 'a', 1: 'b', 'x': 1, 1.0: 'c'}");
  ASSERT_TRUE(v);
  const auto& items = v->as_dict().items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(items[0].first.is_bool());
  EXPECT_EQ(items[0].second, Value("c"));
  EXPECT_EQ(items[1].first, Value("x"));
}

// Long byte pieces are decoded in several interleaved parts; results and
// refusals must not depend on where the parts are cut.
TEST(ReaderTest, LongBytePieces) {
  std::mt19937 rng(99);
  auto random_bytes = [&](std::size_t n, const std::string& alphabet) {
    std::string b(n, '\0');
    for (auto& c : b) {
      c = alphabet.empty() ? static_cast<char>(rng() & 0xFF) : alphabet[rng() % alphabet.size()];
    }
    return b;
  };
  // An empty alphabet means any of the 256 byte values; the others are crowded with backslashes,
  // quotes and control characters so escapes fall on every possible boundary.
  const std::vector<std::string> alphabets = {"", "a", "\\", "\\\\a'", "\x00\\'\"\t\n\rx7"};
  for (const auto& alphabet : alphabets) {
    for (std::size_t n : {std::size_t{16383}, std::size_t{70001}}) {
      // Appending "z" gives each non-empty alphabet an ordinary letter besides its special
      // characters.
      std::string b = random_bytes(n, alphabet.empty() ? alphabet : alphabet + "z");
      std::string text = to_literal(Value::bytes(b));
      auto back = parse_literal(text);
      ASSERT_TRUE(back) << n;
      EXPECT_EQ(back->as_bytes(), b);
      // The same piece written with octal escapes and line continuations.
      std::string other = "b'";
      // Every byte is written as a three-digit octal escape, top two bits first: 0xff gives \377.
      // After each byte divisible by 7, a backslash-newline is added, which the reader drops.
      for (unsigned char c : b) {
        other += "\\" + std::to_string(c >> 6) + std::to_string((c >> 3) & 7) + std::to_string(c & 7);
        if (c % 7 == 0) other += "\\\n";
      }
      other += "'";
      back = parse_literal(other);
      ASSERT_TRUE(back);
      EXPECT_EQ(back->as_bytes(), b);
    }
  }
  // A fault anywhere in a long piece refuses the whole text.
  const std::string good = to_literal(Value::bytes(random_bytes(40000, "")));
  ASSERT_TRUE(parse_literal(good));
  for (const char* fault : {"\\x4", "\\xg0", "\n", "\xc3\xa9"}) {
    // Faults are tried about every 991 characters across the 40000-byte piece.
    for (std::size_t at = 2; at + 1 < good.size(); at += 991) {
      // Insert before an escape so the text around stays well-formed.
      std::size_t pos = good.find('\\', at);
      // When the backslash found is preceded by another one, it is the second half of an escaped
      // backslash, and inserting there would split that pair, so the spot is skipped.
      if (pos == std::string::npos || good[pos - 1] == '\\') continue;
      std::string bad = good.substr(0, pos) + fault + good.substr(pos);
      EXPECT_FALSE(parse_literal(bad)) << fault << " at " << pos;
    }
  }
}

// Byte pieces built from every kind of escape, valid and not, at every
// offset of long pieces, read as a plain one-character-at-a-time decoder
// reads them.
std::optional<std::string> decode_bytes_slowly(std::string_view body, bool single) {
  std::string out;
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Each step consumes either one plain character or one whole escape. NUL and non-ASCII
  // characters are always refused, and raw CR or LF are refused only in one-quote strings.
  for (std::size_t i = 0; i < body.size();) {
    const auto c = static_cast<unsigned char>(body[i]);
    if (c >= 0x80 || c == 0 || (single && (c == '\n' || c == '\r'))) return std::nullopt;
    if (c != '\\') {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // A backslash as the last character of the body has nothing to escape, so it is refused.
    if (i + 1 >= body.size()) return std::nullopt;
    const char n = body[i + 1];
    // The two strings line up position by position: the letter at index k of `simple` decodes to
    // the byte at index k of `codes`.
    const std::string_view simple = "\\'\"abfnrtv", codes = "\\'\"\a\b\f\n\r\t\v";
    if (const auto k = simple.find(n); k != std::string_view::npos) {
      out.push_back(codes[k]);
      i += 2;
    } else if (n == '\n') {
      i += 2;
    } else if (n == '\r') {
      // A backslash followed by CR LF is one continuation and consumes three characters; a lone CR
      // consumes two.
      i += i + 2 < body.size() && body[i + 2] == '\n' ? 3 : 2;
    } else if (n == 'x') {
      // \x needs exactly two hex digits, so "\x4" followed by a quote, or "\xg1", is refused.
      if (i + 3 >= body.size() || hex(body[i + 2]) < 0 || hex(body[i + 3]) < 0) return std::nullopt;
      out.push_back(static_cast<char>(hex(body[i + 2]) * 16 + hex(body[i + 3])));
      i += 4;
    } else if (n >= '0' && n <= '7') {
      unsigned v = 0;
      std::size_t j = i + 1;
      // Up to three octal digits are taken, starting at the digit after the backslash, and the
      // value is masked to a byte: \777 is 511, which gives 0xff.
      for (; j < body.size() && j < i + 4 && body[j] >= '0' && body[j] <= '7'; ++j)
        v = v * 8 + static_cast<unsigned>(body[j] - '0');
      out.push_back(static_cast<char>(v & 0xFF));
      i = j;
    } else {
      out.push_back('\\');  // an unknown escape keeps its backslash
      ++i;
    }
  }
  return out;
}

TEST(ReaderTest, LongBytePiecesOfEveryEscape) {
  std::mt19937 rng(5);
  // Mostly what the writer makes, some of everything else; the last six
  // are faults.
  const std::vector<std::pair<std::string, int>> tokens = {
      {"a", 30},  {"\\x7f", 30}, {"\\xA0", 5}, {"\\\\", 8},     {"\\'", 3},        {"\\\"", 3}, {"\\n", 4},
      {"\\t", 2}, {"\\a", 1},    {"\\v", 1},   {"\\f", 1},      {"\\b", 1},        {"\\r", 1},  {"x", 2},
      {"\\q", 1}, {"\\0", 1},    {"\\17", 1},  {"\\777", 1},    {"\\\n", 1},       {"\"", 1},   {"\\\r\n", 1},
      {"\\x", 0}, {"\\xg1", 0},  {"\n", 0},    {"\xc3\xa9", 0}, {"\\\xc3\xa9", 0}, {"\\x4'", 0}};
  // The tokens from index 21 on have weight 0, so the weighted pick never chooses them; they enter
  // a body only in fault rounds, about once per 3000 steps.
  constexpr std::size_t kFirstFault = 21;
  int total = 0;
  for (const auto& t : tokens) total += t.second;
  for (int round = 0; round < 60; ++round) {
    // Rounds alternate between one and three quotes, every third round may contain faults, and
    // every fourth is 70000 long, while the others are 300 to 5299 long.
    const bool faults = round % 3 == 2;
    const bool single = round % 2 == 0;
    const std::size_t length = round % 4 == 0 ? 70000 : 300 + static_cast<std::size_t>(rng() % 5000);
    std::string body;
    while (body.size() < length) {
      if (faults && rng() % 3000 == 0) {
        body += tokens[kFirstFault + rng() % (tokens.size() - kFirstFault)].first;
        continue;
      }
      int pick = static_cast<int>(rng() % static_cast<unsigned>(total));
      std::size_t k = 0;
      while (pick >= tokens[k].second) pick -= tokens[k++].second;
      body += tokens[k].first;
    }
    body += "a";  // never an open escape before the closing quote
    const std::string quote = single ? "'" : "'''";
    const std::string text = "b" + quote + body + quote;
    const auto want = decode_bytes_slowly(body, single);
    const auto got = parse_literal(text);
    // The reader and the slow decoder must agree both on refusing and on the decoded bytes.
    ASSERT_EQ(got.has_value(), want.has_value()) << "round " << round;
    if (want) {
      ASSERT_TRUE(got->is_bytes());
      EXPECT_EQ(got->as_bytes(), *want) << "round " << round;
    }
  }
}

// ---- the writer ---------------------------------------------------------------

TEST(WriterTest, FloatTable) {
  // Floats are written with the shortest digits that read back exactly. Exponents from -4 up to 15
  // are written in fixed notation, and all others in scientific notation with a signed exponent of
  // at least two digits. This is why 0.0001 stays fixed while 0.00009999 becomes 9.999e-05, and
  // why 1e15 is fixed while 1e16 is not. An integral value always keeps ".0".
  const std::vector<std::pair<double, std::string>> table = {
      {1.0, "1.0"},
      {100.0, "100.0"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {0.00009999, "9.999e-05"},
      {0.00001, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.2345e20, "1.2345e+20"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {0.3, "0.3"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-2.5, "-2.5"},
      {123456.789, "123456.789"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e100, "1e+100"},
      {-1.5e-300, "-1.5e-300"},
  };
  for (const auto& [d, want] : table) EXPECT_EQ(to_literal(Value(d)), want) << want;
}

TEST(WriterTest, Scalars) {
  EXPECT_EQ(to_literal(Value()), "None");
  EXPECT_EQ(to_literal(Value(true)), "True");
  EXPECT_EQ(to_literal(Value(false)), "False");
  EXPECT_EQ(to_literal(Value(-42)), "-42");
  // The first field of `BigInt` set to true gives the minus sign, and the digits are written as
  // given.
  EXPECT_EQ(to_literal(Value(BigInt{true, "123456789012345678901234567890"})),
            "-123456789012345678901234567890");
}

TEST(WriterTest, StringsAndQuotes) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"it's", "\"it's\""},
      {"a'b\"c", "'a\\'b\"c'"},
      {"a\"b", "'a\"b'"},
      {"back\\slash", "'back\\\\slash'"},
      {"\t\n\r\x01\x1f\x7f", "'\\t\\n\\r\\x01\\x1f\\x7f'"},
      {std::string("\0", 1), "'\\x00'"},
      {" ", "' '"},
      {"\u00e9t\u00e9", "'\u00e9t\u00e9'"},  // printable letters stand as themselves
      {"\u00a0", "'\\xa0'"},                 // no-break space (Zs)
      {"\u00ad", "'\\xad'"},                 // soft hyphen (Cf)
      {"\u0085", "'\\x85'"},                 // Cc
      {"\u2028", "'\\u2028'"},               // line separator (Zl)
      {"\u2029", "'\\u2029'"},               // Zp
      {"\u3000", "'\\u3000'"},               // ideographic space (Zs)
      {"\ue000", "'\\ue000'"},               // private use (Co)
      {"\u0378", "'\\u0378'"},               // unassigned (Cn)
      {"\U000e0001", "'\\U000e0001'"},       // language tag (Cf)
      {"\U0010ffff", "'\\U0010ffff'"},       // noncharacter (Cn)
      {"\U0001F600", "'\U0001F600'"},
      {"\u4e2d", "'\u4e2d'"},
  };
  for (const auto& [s, want] : table) {
    EXPECT_EQ(to_literal(Value(s)), want) << want;
    auto back = parse_literal(want);
    ASSERT_TRUE(back) << want;
    EXPECT_EQ(back->as_str(), s);
  }
}

TEST(WriterTest, TextThatIsNotUtf8IsWrittenSoItIsRefused) {
  std::string text = to_literal(Value(std::string("a\xff")));
  EXPECT_EQ(text, "'a\\udcff'");
  EXPECT_FALSE(parse_literal(text));
}

// Printable ASCII stands as itself, tab, newline, carriage return and backslash get short escapes,
// and every other byte gets a lowercase \xNN. Quotes are chosen as for text, and all 256 byte
// values round-trip.
TEST(WriterTest, Bytes) {
  EXPECT_EQ(to_literal(Value::bytes(std::string("\x00\x7f\xff", 3))), "b'\\x00\\x7f\\xff'");
  EXPECT_EQ(to_literal(Value::bytes("it's")), "b\"it's\"");
  EXPECT_EQ(to_literal(Value::bytes("a'b\"")), "b'a\\'b\"'");
  EXPECT_EQ(to_literal(Value::bytes("\\\t\n\r ~")), "b'\\\\\\t\\n\\r ~'");
  EXPECT_EQ(to_literal(Value::bytes("")), "b''");
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  auto back = parse_literal(to_literal(Value::bytes(all)));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->as_bytes(), all);
}

// The escape a byte has in a byte string written with `quote`: the one it
// has written alone, the quote itself escaped.
std::string escape_alone(unsigned char c, char quote) {
  // A one-byte string holding a quote would be written between the other quote, so that escape is
  // built here. For other bytes, the two-character prefix b plus quote and the closing quote are
  // stripped: byte 0 gives "b'\x00'", and its four middle characters are kept.
  if (c == static_cast<unsigned char>(quote)) return std::string("\\") + quote;
  const std::string t = to_literal(Value::bytes(std::string(1, static_cast<char>(c))));
  return t.substr(2, t.size() - 3);
}

// Long byte strings are written many bytes a step: every byte still gets
// the escape it has alone, at any length and with either quote.
TEST(WriterTest, LongBytesEscapeEveryByteAsAlone) {
  std::mt19937 rng(17);
  // The lengths lie on either side of 16, 64 and 128 and include one long odd length, so any step
  // size of the writer ends at every kind of boundary.
  for (std::size_t n : {15, 16, 17, 63, 64, 65, 127, 200, 4099}) {
    for (bool single_quoted : {true, false}) {
      std::string b(n, '\0');
      for (auto& c : b) c = static_cast<char>(rng());
      // Both quotes together force single quotes. With every double quote removed and one single
      // quote placed, double quotes are chosen.
      if (single_quoted) {  // both quotes: written between single quotes
        b[n / 3] = '\'';
        b[n / 2] = '"';
      } else {  // a quote but no double quote: written between double quotes
        for (auto& c : b)
          if (c == '"') c = 'q';
        b[n / 2] = '\'';
      }
      const char quote = single_quoted ? '\'' : '"';
      std::string want = std::string("b") + quote;
      for (unsigned char c : b) want += escape_alone(c, quote);
      want += quote;
      EXPECT_EQ(to_literal(Value::bytes(b)), want) << n << ' ' << single_quoted;
      // In pieces of any size, with its length known first.
      for (std::size_t room : {4, 5, 7, 64, 100, 1 << 16}) {
        // `size()` must give the full literal length before anything is written. `write` fills at
        // most `room` characters and returns how many it wrote; with room 3, less than the four
        // characters of a \xNN escape, it writes nothing.
        BytesLiteralWriter w(b);
        EXPECT_EQ(w.size(), want.size());
        std::string got;
        std::vector<char> buf(room);
        EXPECT_EQ(w.write(buf.data(), 3), 0u);
        // Every call with a room of 4 or more must make progress, so the loop ends, and the pieces
        // joined must equal the one-piece text.
        while (!w.done()) {
          const std::size_t k = w.write(buf.data(), room);
          ASSERT_GT(k, 0u) << room;
          ASSERT_LE(k, room);
          got.append(buf.data(), k);
        }
        EXPECT_EQ(got, want) << n << ' ' << room;
      }
    }
  }
}

// A one-element tuple keeps its trailing comma, and a dict is written in insertion order, with a
// key added by `set` coming last.
TEST(WriterTest, Containers) {
  EXPECT_EQ(to_literal(Value::tuple({Value(5)})), "(5,)");
  EXPECT_EQ(to_literal(Value::tuple()), "()");
  EXPECT_EQ(to_literal(Value::list()), "[]");
  EXPECT_EQ(to_literal(Value::dict()), "{}");
  EXPECT_EQ(to_literal(Value::tuple({Value(1), Value("a")})), "(1, 'a')");
  EXPECT_EQ(to_literal(Value::list({Value::list({Value(1)}), Value::tuple({})})), "[[1], ()]");
  Value d = Value::dict({{Value("z"), Value(1)}, {Value(2), Value::list({Value(0.5)})}});
  d.as_dict().set(Value(Value::tuple({Value(1), Value(2)})), Value());
  EXPECT_EQ(to_literal(d), "{'z': 1, 2: [0.5], (1, 2): None}");
}

// Arrays, callables and objects have no literal form and throw `TypeError`, even when nested in a
// list; the output string is left exactly as it was.
TEST(WriterTest, NoLiteralTextForArraysObjectsCallables) {
  EXPECT_THROW(to_literal(Value(cv::Mat::zeros(2, 2, CV_8U))), TypeError);
  EXPECT_THROW(to_literal(Value(Callable([](const std::vector<Value>&) { return Value(); }))), TypeError);
  EXPECT_THROW(to_literal(Value(std::make_shared<tramble::BasDataObj>())), TypeError);
  std::string out = "keep";
  EXPECT_THROW(append_literal(out, Value::list({Value(1), Value(cv::Mat::zeros(1, 1, CV_8U))})), TypeError);
  EXPECT_EQ(out, "keep");
}

// `plain_text` gives a string's own characters without quotes, but other values, including lists
// of strings, get their literal text.
TEST(WriterTest, AppendAndPlainText) {
  std::string out = "x=";
  append_literal(out, Value::list({Value("a")}));
  EXPECT_EQ(out, "x=['a']");
  EXPECT_EQ(plain_text(Value("[1, 2]")), "[1, 2]");
  EXPECT_EQ(plain_text(Value("5")), "5");
  EXPECT_EQ(plain_text(Value::list({Value("5")})), "['5']");
  EXPECT_EQ(plain_text(Value(1.0)), "1.0");
}

// ---- random round trips ---------------------------------------------------------

class Generator {
 public:
  // A fixed seed makes every generated value, and so every failure, repeatable.
  explicit Generator(unsigned seed) : rng_(seed) {}

  // With depth left, picks 8 to 11 build containers, with dicts twice as likely as lists or
  // tuples, and 0 to 7 build scalars; at depth 0 only scalars remain, so depth bounds the nesting.
  Value any(int depth) {
    int pick = uniform(0, depth > 0 ? 11 : 7);
    switch (pick) {
      case 8:
        return list(depth);
      case 9:
        return tuple(depth);
      case 10:
      case 11:
        return dict(depth);
      default:
        return scalar();
    }
  }

  // Keys are scalars or, with chance 1 in 5, tuples of keys, so every key is of a hashable kind
  // the reader accepts in a dict.
  Value key(int depth) {
    if (depth > 0 && uniform(0, 4) == 0) {
      std::vector<Value> items;
      for (int i = uniform(0, 3); i > 0; --i) items.push_back(key(depth - 1));
      return Value::tuple(std::move(items));
    }
    return scalar();
  }

 private:
  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  Value scalar() {
    switch (uniform(0, 7)) {
      case 0:
        return Value();
      case 1:
        return Value(uniform(0, 1) == 1);
      case 2: {
        // Zero, the signs and both int64 ends are chosen a quarter of the time, since random
        // 64-bit values would almost never hit them.
        static const std::int64_t edges[] = {0, 1, -1, std::numeric_limits<std::int64_t>::min(),
                                             std::numeric_limits<std::int64_t>::max()};
        if (uniform(0, 3) == 0) return Value(edges[uniform(0, 4)]);
        return Value(static_cast<std::int64_t>(rng_()));
      }
      case 3: {
        // Twenty or more digits with a nonzero first digit is at least 10**19, beyond int64 max
        // (about 9.22e18), and has no leading zero, so it reads back as the same big integer.
        std::string digits(static_cast<std::size_t>(uniform(20, 60)), '0');
        for (auto& c : digits) c = static_cast<char>('0' + uniform(0, 9));
        digits[0] = static_cast<char>('1' + uniform(0, 8));
        return Value(BigInt{uniform(0, 1) == 1, digits});
      }
      case 4: {
        double d;
        // Random bit patterns are redrawn until finite, since NaN is not equal to itself and would
        // fail the equality check. A third of the time the value is replaced by a multiple of 1/8
        // between -125 and 125, which is exact in binary.
        do {
          std::uint64_t bits = rng_();
          std::memcpy(&d, &bits, sizeof d);
        } while (!std::isfinite(d));
        if (uniform(0, 2) == 0) d = uniform(-1000, 1000) / 8.0;
        return Value(d);
      }
      case 5:
      case 6:
        return Value(text());
      default: {
        std::string b(static_cast<std::size_t>(uniform(0, 12)), '\0');
        for (auto& c : b) c = static_cast<char>(uniform(0, 255));
        return Value::bytes(std::move(b));
      }
    }
  }

  std::string text() {
    // The specials are characters the writer must quote or escape (quotes, backslash, controls,
    // NUL, #) and code points from the writer's escape classes, next to ones that stand as
    // themselves.
    static const std::uint32_t specials[] = {'\'', '"',  '\\', '\n',   '\r',   '\t',  0,       0x7f,    '#',
                                             ' ',  0xa0, 0xe9, 0x2028, 0xe000, 0x378, 0x1f600, 0x10ffff};
    std::string s;
    for (int n = uniform(0, 10); n > 0; --n) {
      std::uint32_t cp;
      switch (uniform(0, 3)) {
        case 0:
          cp = static_cast<std::uint32_t>(uniform(0x20, 0x7e));
          break;
        case 1:
          cp = specials[uniform(0, 16)];
          break;
        case 2:
          cp = static_cast<std::uint32_t>(uniform(0x80, 0xffff));
          break;
        default:
          cp = static_cast<std::uint32_t>(uniform(0x10000, 0x10ffff));
          break;
      }
      // Surrogate code points cannot appear in valid UTF-8, which the reader requires, so they are
      // replaced by an ordinary letter.
      if (cp >= 0xd800 && cp <= 0xdfff) cp = 'x';
      // The code point is encoded as UTF-8 by range; for example, 0xe9 gives 0xc3 0xa9.
      if (cp < 0x80) {
        s.push_back(static_cast<char>(cp));
      } else if (cp < 0x800) {
        s.push_back(static_cast<char>(0xc0 | (cp >> 6)));
        s.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
      } else if (cp < 0x10000) {
        s.push_back(static_cast<char>(0xe0 | (cp >> 12)));
        s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        s.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
      } else {
        s.push_back(static_cast<char>(0xf0 | (cp >> 18)));
        s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
        s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        s.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
      }
    }
    return s;
  }

  // Each container holds 0 to 4 children, each built one level shallower.
  std::vector<Value> items(int depth) {
    std::vector<Value> v;
    for (int n = uniform(0, 4); n > 0; --n) v.push_back(any(depth - 1));
    return v;
  }
  Value list(int depth) { return Value::list(items(depth)); }
  Value tuple(int depth) { return Value::tuple(items(depth)); }
  Value dict(int depth) {
    Value d = Value::dict();
    // Random keys may repeat, in which case `set` keeps one entry, so a dict can end up smaller
    // than the count drawn.
    for (int n = uniform(0, 4); n > 0; --n) d.as_dict().set(key(depth - 1), any(depth - 1));
    return d;
  }

  std::mt19937_64 rng_;
};

TEST(RoundTripTest, RandomNestedValues) {
  Generator gen(20240611);
  for (int i = 0; i < 400; ++i) {
    Value v = gen.any(4);
    // The written text must read back to a value equal to the original, and writing that value
    // again must give the same text, so the writer's output is a fixed point of reading and
    // writing.
    std::string text = to_literal(v);
    auto back = parse_literal(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, v) << text;
    EXPECT_EQ(to_literal(*back), text);
  }
}

}  // namespace
}  // namespace mylo
