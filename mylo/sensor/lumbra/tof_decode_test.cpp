/*
 * Tests decode_tof_buffer on buffers built by repeating one pixel's bytes. A table of cases checks
 * which images each channel count and pixel-format name yields, and their values. Separate tests
 * check row-major placement, how buffer_size and the data length are matched against the bytes
 * read, and which layouts are refused with ValueError. Layouts are 2 rows by 3 columns unless
 * given otherwise.
 */
#include "mylo/sensor/lumbra/tof_decode.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::lumbra {
namespace {

using Bytes = std::vector<std::uint8_t>;

// `pixels` copies of the bytes of one pixel.
Bytes repeat(const Bytes& pixel, int pixels) {
  Bytes out;
  for (int i = 0; i < pixels; ++i) out.insert(out.end(), pixel.begin(), pixel.end());
  return out;
}

// buffer_size is exactly h x w x bpp, so every byte of every pixel is counted. dtype follows bpc:
// 1 gives "uint8", and any other value gives "uint16".
TofLayout layout(std::int64_t num_ch, std::int64_t bpc, std::int64_t bpp, std::int64_t h = 2,
                 std::int64_t w = 3) {
  return {.height = h,
          .width = w,
          .num_ch = num_ch,
          .byte_per_ch = bpc,
          .byte_per_pixel = bpp,
          .buffer_size = h * w * bpp,
          .dtype = bpc == 1 ? "uint8" : "uint16"};
}

// One row of the table. Because `pixel` is repeated over all six pixels, each expected image is
// uniform.
struct Case {
  const char* what;
  TofLayout l;
  std::string format;
  Bytes pixel;
  std::optional<int> grey;   // expected grey value (all three channels); none: no grey image
  std::optional<int> depth;  // expected depth value; none: no depth map
};

class DecodeCases : public ::testing::TestWithParam<Case> {};

TEST_P(DecodeCases, ValuesAndRoles) {
  const Case& c = GetParam();
  // Six copies fill the default 2 x 3 layout exactly.
  const TofImages out = decode_tof_buffer(c.l, repeat(c.pixel, 6), c.format);
  // This is the OpenCV element depth matching byte_per_ch, not the depth map.
  const int depth = c.l.byte_per_ch == 1 ? CV_8U : CV_16U;
  ASSERT_EQ(out.rgb.has_value(), c.grey.has_value());
  ASSERT_EQ(out.depth.has_value(), c.depth.has_value());
  if (c.grey) {
    ASSERT_EQ(out.rgb->type(), CV_MAKETYPE(depth, 3));
    ASSERT_EQ(out.rgb->size(), cv::Size(3, 2));
    // The per-channel means and the single-channel comparison below together show that every
    // channel of every pixel equals the grey value.
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(cv::mean(*out.rgb)[ch], *c.grey);
    EXPECT_EQ(cv::countNonZero(out.rgb->reshape(1) != *c.grey), 0);
  }
  if (c.depth) {
    ASSERT_EQ(out.depth->type(), depth);
    ASSERT_EQ(out.depth->size(), cv::Size(3, 2));
    EXPECT_EQ(cv::countNonZero(*out.depth != *c.depth), 0);
  }
}

// Worked values, little-endian per channel. Four channels of two bytes: channel 2 is bytes 4,5 =
// 0x0605 (depth), and channel 3 is bytes 6,7 = 0x0807 (grey). Three channels: bytes 4,5 =
// 0x10,0x27 give 0x2710 = 10000. Three-byte pixel: 0xE8,0x03 give 1000, and 0xFF is never read.
// {0x34,0x12} gives 0x1234 = 4660.
INSTANTIATE_TEST_SUITE_P(
    Tof, DecodeCases,
    ::testing::Values(Case{"mono8 grey", layout(1, 1, 1), "Mono8", {200}, 200, std::nullopt},
                      Case{"one channel without Mono is depth",
                           layout(1, 2, 2),
                           "Coord3D_C16",
                           {0x34, 0x12},
                           std::nullopt,
                           4660},
                      Case{"Mono is case-sensitive", layout(1, 1, 1), "mono8", {7}, std::nullopt, 7},
                      Case{"four channels: depth c, grey d",
                           layout(4, 2, 8),
                           "Coord3D_ABCY16",
                           {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08},
                           0x0807,
                           0x0605},
                      Case{"three channels: depth is the last",
                           layout(3, 2, 6),
                           "Coord3D_ABC16",
                           {0x01, 0x02, 0x03, 0x04, 0x10, 0x27},
                           std::nullopt,
                           10000},
                      Case{"three bytes per pixel, one channel of two",
                           layout(1, 2, 3),
                           "Coord3D_C16",
                           {0xE8, 0x03, 0xFF},
                           std::nullopt,
                           1000},
                      Case{"two channels: neither image",
                           layout(2, 2, 4),
                           "Coord3D_AC16",
                           {1, 2, 3, 4},
                           std::nullopt,
                           std::nullopt}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so every other character of
      // `what` becomes '_'; for example "mono8 grey" becomes "mono8_grey".
      std::string name = info.param.what;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST(TofDecode, PixelsInRowMajorOrder) {
  // 2 rows x 3 columns, one 16-bit channel: pixel p holds 100 p + 1.
  Bytes data;
  for (int p = 0; p < 6; ++p) {
    const int v = 100 * p + 1;
    data.push_back(static_cast<std::uint8_t>(v & 0xFF));
    // Low byte first, matching the little-endian channel layout.
    data.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  const TofImages out = decode_tof_buffer(layout(1, 2, 2), data, "Coord3D_C16");
  ASSERT_TRUE(out.depth);
  // At width 3, row r and column c is pixel 3r + c, so (0,2) is pixel 2 = 201, (1,0) is pixel 3 =
  // 301 and (1,2) is pixel 5 = 501.
  EXPECT_EQ(out.depth->at<std::uint16_t>(0, 2), 201);
  EXPECT_EQ(out.depth->at<std::uint16_t>(1, 0), 301);
  EXPECT_EQ(out.depth->at<std::uint16_t>(1, 2), 501);
}

TEST(TofDecode, BufferSizesAndLengths) {
  // One 16-bit channel in three-byte pixels: one unread byte per pixel.
  const TofLayout l = layout(1, 2, 3);  // buffer_size 18
  // Each pixel reads bytes 1,2 as 0x0201, and its third byte is never read.
  const Bytes full = repeat({1, 2, 3}, 6);
  struct Size {
    const char* what;
    std::int64_t buffer_size;
    std::size_t data_bytes;
    bool decodes;
  };
  // The last pixel's channel bytes are 15 and 16, and byte 17 is unread. A size or length of 17
  // therefore still covers every read byte, while 16 cuts a read byte. Sizes 19 and 21 put channel
  // bytes of a seventh pixel below buffer_size, which no longer matches 2 x 3.
  for (const Size& s : {
           Size{"exact", 18, 18, true},
           Size{"size short by the unread byte", 17, 17, true},
           Size{"data short by the unread byte", 18, 17, true},
           Size{"size short by a read byte", 16, 18, false},
           Size{"data short by a read byte", 18, 16, false},
           Size{"size of one pixel more", 21, 21, false},
           Size{"size one byte more", 19, 19, false},
           Size{"no bytes", 18, 0, false},
       }) {
    TofLayout sized = l;
    sized.buffer_size = s.buffer_size;
    // data holds at most the 18 bytes of `full`. For the sizes above 18, `longer` is padded with
    // the value 9 up to data_bytes.
    const Bytes data(full.begin(),
                     full.begin() + static_cast<std::ptrdiff_t>(std::min(s.data_bytes, full.size())));
    Bytes longer = data;
    if (s.data_bytes > full.size()) longer.resize(s.data_bytes, 9);
    SCOPED_TRACE(s.what);
    if (s.decodes) {
      const TofImages out = decode_tof_buffer(sized, longer, "Coord3D_C16");
      ASSERT_TRUE(out.depth);
      EXPECT_EQ(cv::countNonZero(*out.depth != 0x0201), 0);
    } else {
      EXPECT_THROW(decode_tof_buffer(sized, longer, "Coord3D_C16"), ValueError);
    }
  }
}

TEST(TofDecode, RefusesLayoutsItCannotRead) {
  const Bytes data(64, 1);
  auto with = [](auto change) {
    TofLayout l = layout(1, 1, 1);
    change(l);
    return l;
  };
  // Each entry changes one field of a valid 1 x 1 x 1 layout. The entries cover: nothing to step
  // over pixels by, an unsupported channel width, a dtype not matching one byte, a negative
  // height, a negative buffer_size, and channel counts or widths far beyond the 64 bytes given.
  const TofLayout bad[] = {
      with([](TofLayout& l) { l.byte_per_pixel = 0; }),
      with([](TofLayout& l) { l.byte_per_ch = 3; }),
      with([](TofLayout& l) { l.dtype = "uint16"; }),
      with([](TofLayout& l) { l.height = -2; }),
      with([](TofLayout& l) { l.buffer_size = -1; }),
      with([](TofLayout& l) { l.num_ch = 1'000'000'000'000; }),
      with([](TofLayout& l) { l.width = 1LL << 40; }),
  };
  for (const TofLayout& l : bad) EXPECT_THROW(decode_tof_buffer(l, data, "Mono8"), ValueError);
}

}  // namespace
}  // namespace mylo::lumbra
