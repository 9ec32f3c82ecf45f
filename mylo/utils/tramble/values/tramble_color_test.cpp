/*
 * Tests the colour tables and Tramble's colour lookups. Base colours must be fixed and scale to
 * each integer type's full range. Blended colours must be new draws that stay inside the bounds
 * the blend weights allow. Element types that cannot be used, negative colour numbers and a NaN
 * scale must raise the expected errors.
 */
#include <gtest/gtest.h>

#include <set>

#include "mylo/utils/tramble/tramble.hpp"
#include "mylo/utils/tramble/values/constants.hpp"

namespace mylo::tramble {
namespace {

// The key list holds the 25 keys that key tables use after "1".."9"; it has no "m".
TEST(Constants, ColourAndKeyLists) {
  EXPECT_EQ(ncolor_base, 6);
  EXPECT_EQ(color_base_list.size(), 6u);
  EXPECT_EQ(color_base_list[0], (std::array<int, 3>{0, 0, 255}));
  EXPECT_EQ(color_base_list[5], (std::array<int, 3>{255, 0, 255}));
  ASSERT_EQ(key_base_list.size(), 25u);
  EXPECT_EQ(key_base_list[0], "q");
  EXPECT_EQ(key_base_list[9], "p");
  EXPECT_EQ(key_base_list[10], "a");
  EXPECT_EQ(key_base_list[24], "n");
  for (auto k : key_base_list) EXPECT_NE(k, "m");
}

TEST(GetColor, BaseColours) {
  Tramble tr;
  const Color want[] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {0, 255, 255}, {255, 255, 0}, {255, 0, 255}};
  // Two rounds show that base colours are fixed lookups, not draws.
  for (int round = 0; round < 2; ++round)
    for (int n = 0; n < 6; ++n) EXPECT_EQ(tr.get_color(n), want[n]) << n;
}

TEST(GetColor, OtherElementTypesAndScale) {
  Tramble tr;
  struct Case {
    int n;
    const char* dtype;
    double scale;
    Color want;
  };
  for (auto c : {
           // For uint16 each channel is multiplied by 65535 / 255 = 257, so 255 becomes 65535.
           Case{2, "uint16", 1, {65535, 0, 0}}, Case{0, "uint16", 1, {0, 0, 65535}},
           Case{1, "int16", 1, {0, 32767, 0}}, Case{1, "uint32", 1, {0, 4294967295LL, 0}},
           Case{1, "int32", 1, {0, 2147483647, 0}}, Case{4, "uint8", 0.5, {127, 127, 0}},
           Case{3, "uint16", 0.5, {0, 32639, 32639}},  // 127 * 257
       }) {
    EXPECT_EQ(tr.get_color(c.n, c.dtype, c.scale), c.want) << c.n << " " << c.dtype << " " << c.scale;
  }
}

TEST(GetColor, UnusableElementTypes) {
  Tramble tr;
  EXPECT_THROW(tr.get_color(0, "float32"), ValueError);
  EXPECT_THROW(tr.get_color(0, "float64"), ValueError);
  EXPECT_THROW(tr.get_color(0, "int64"), ValueError);
  EXPECT_THROW(tr.get_color(0, "uint64"), ValueError);
  // An unknown type name raises TypeError; a known type that cannot be used raises ValueError.
  EXPECT_THROW(tr.get_color(0, "pixel"), TypeError);
  EXPECT_THROW(tr.get_color(-1), IndexError);
  // A NaN scale makes every channel NaN, which to_type rejects.
  EXPECT_THROW(tr.get_color(0, "uint8", std::nan("")), ValueError);
}

TEST(GetColor, BlendedColours) {
  Tramble tr;
  std::set<Color> seen;
  for (int i = 0; i < 300; ++i) {
    Color c = tr.get_color(6 + i % 3);
    for (auto v : c) {
      // A channel is 0 when both colours have 0 there, 25..229 when only one has 255, and 255 or
      // 254 when both do, since 255 * w + 255 * (1 - w) can round just below 255 before
      // truncation.
      bool ok = v == 0 || v == 254 || v == 255 || (v >= 25 && v <= 229);
      EXPECT_TRUE(ok) << v;
    }
    // A blend of two different base colours is never black.
    EXPECT_GT(c[0] + c[1] + c[2], 0);
    seen.insert(c);
  }
  EXPECT_GT(seen.size(), 10u);  // fresh draws on every call
  Color wide = tr.get_color(7, "uint16");
  for (auto v : wide) EXPECT_TRUE(v >= 0 && v <= 65535);
}

TEST(GetColorList, Lengths) {
  Tramble tr;
  EXPECT_TRUE(tr.get_color_list(0).empty());
  // A negative count gives an empty list, not an error.
  EXPECT_TRUE(tr.get_color_list(-3).empty());
  EXPECT_EQ(tr.get_color_list(3), (std::vector<Color>{{0, 0, 255}, {0, 255, 0}, {255, 0, 0}}));
  auto eight = tr.get_color_list(8);
  ASSERT_EQ(eight.size(), 8u);
  // Only the first six entries are fixed; entries 6 and 7 are blends and are not compared.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(eight[i], tr.get_color(i));
  EXPECT_EQ(tr.get_color_list(2, "uint16")[0], (Color{0, 0, 65535}));
}

}  // namespace
}  // namespace mylo::tramble
