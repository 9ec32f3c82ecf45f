/*
 * Checks valid_utf8 on short inputs and on inputs padded with 32 ASCII bytes, so that both the
 * byte-by-byte path and the word path meet each bad or NUL byte. It also round-trips boundary code
 * points through append_utf8 and decode_utf8.
 */
#include "mylo/utils/tramble/values/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace mylo {
namespace {

TEST(Utf8, ValidatorOnBothSidesOfTheWordPath) {
  struct Case {
    std::string text;
    bool valid, valid_without_nul;
  };
  const std::string ascii32(32, 'a');
  // Each case gives the expected result with NULs allowed and with them refused; only the NUL
  // cases differ.
  const Case cases[] = {
      {"", true, true},
      {"plain", true, true},
      {ascii32 + "\xC3\xA9" + ascii32, true, true},
      {std::string("a\0b", 3), true, false},
      {ascii32 + std::string(1, '\0') + ascii32, true, false},
      {std::string(8, '\0'), true, false},
      {"\xC0\x80", false, false},            // overlong NUL
      {"\xED\xA0\x80", false, false},        // a surrogate
      {"\xF4\x90\x80\x80", false, false},    // above U+10FFFF
      {ascii32 + "\xE2\x82", false, false},  // cut short
      {"\xF0\x9F\x98\x80" + ascii32, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
    EXPECT_EQ(valid_utf8(c.text, false), c.valid_without_nul) << testing::PrintToString(c.text);
  }
}

TEST(Utf8, EncoderRoundTripsThroughTheDecoder) {
  // The points sit on each side of the 1/2/3/4-byte length limits and next to the surrogate range,
  // and include the largest allowed value.
  for (std::uint32_t cp :
       {0x0u, 0x41u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
    std::string s;
    append_utf8(s, cp);
    std::uint32_t back = 0;
    ASSERT_EQ(decode_utf8(s, 0, back), s.size()) << cp;
    EXPECT_EQ(back, cp);
    EXPECT_TRUE(valid_utf8(s));
  }
}

}  // namespace
}  // namespace mylo
