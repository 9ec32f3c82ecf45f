/*
 * Checks the quick PNG reader and writer against OpenCV. Files OpenCV writes are decoded for every
 * read flag and channel order and compared with imdecode's pixels, and files from quick_png_encode
 * are read back by both OpenCV and quick_png. Files are also built chunk by chunk: filtered_rows
 * filters the rows on its own, independent of the decoder, and make_parts and Parts assemble them
 * with IHDR data, extra chunks and three IDAT pieces. These cover each filter type and each kind
 * of file the reader must leave to OpenCV.
 */
#include "mylo/utils/tramble/values/internal/quick_png.hpp"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>
#include <vector>

namespace mylo::tramble::internal {
namespace {

// What imdecode gives for these bytes with `flags`, three channels in
// red-green-blue order when `rgb`.
cv::Mat opencv_picture(const std::string& bytes, int flags, bool rgb = true) {
  // The Mat wraps the string's own bytes without copying them; the const_cast is only there
  // because this constructor takes a non-const pointer, and imdecode only reads it.
  const cv::Mat in(1, static_cast<int>(bytes.size()), CV_8U, const_cast<char*>(bytes.data()));
  cv::Mat out = cv::imdecode(in, flags);
  // imdecode gives blue-green-red, so three-channel results are swapped to match what quick_png
  // gives with rgb true; grey results are left as they are.
  if (rgb && out.channels() == 3) cv::cvtColor(out, out, cv::COLOR_BGR2RGB);
  return out;
}

// quick_png compares flags for equality, so only these exact values are tried; combined flags
// would simply not be served.
constexpr int kFlags[] = {cv::IMREAD_UNCHANGED, cv::IMREAD_GRAYSCALE, cv::IMREAD_COLOR, cv::IMREAD_ANYDEPTH};

// Whether the decoder serves this kind of file with `flags`.
bool served(int type, int flags) {
  // Mirrors quick_png's choice: 8-bit colour is served only where three channels are asked for,
  // 8-bit grey under every flag (IMREAD_COLOR through GRAY2BGR), and 16-bit grey only where the
  // depth is kept.
  switch (type) {
    case CV_8UC3:
      return flags == cv::IMREAD_COLOR || flags == cv::IMREAD_UNCHANGED;
    case CV_8UC1:
      return true;
    case CV_16UC1:
      return flags == cv::IMREAD_ANYDEPTH || flags == cv::IMREAD_UNCHANGED;
  }
  return false;
}

// The file's natural reading: colour as IMREAD_COLOR, grey unchanged.
std::optional<cv::Mat> quick(const std::string& bytes, int type = CV_8UC3) {
  // Grey is read unchanged so that 16-bit files keep their depth, and rgb is true so colour
  // results are in the same order as the test matrices.
  return quick_png(bytes, type == CV_8UC3 ? cv::IMREAD_COLOR : cv::IMREAD_UNCHANGED, true);
}

void expect_same(const cv::Mat& got, const cv::Mat& want) {
  ASSERT_FALSE(want.empty());
  ASSERT_EQ(got.type(), want.type());
  ASSERT_EQ(got.size(), want.size());
  // The decoder returns the first rows of a taller buffer, which are still one continuous block.
  EXPECT_TRUE(got.isContinuous());
  // A largest difference of zero over all channels means every element is equal.
  EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0);
}

// A picture with smooth parts, edges and noise.
cv::Mat test_picture(int type, cv::Size size, int seed) {
  cv::Mat m(size, type);
  cv::RNG rng(seed);
  // For 16-bit the bound 65536 lets the high byte vary too, so the byte swap on reading is
  // exercised.
  rng.fill(m, cv::RNG::UNIFORM, 0, type == CV_16UC1 ? 65536 : 256);
  cv::Mat smooth(size, type, type == CV_16UC1 ? cv::Scalar(1200) : cv::Scalar(40, 90, 200));
  cv::circle(smooth, {size.width / 2, size.height / 2}, size.width / 3 + 1, cv::Scalar::all(7), -1);
  const cv::Rect top(0, 0, size.width, size.height / 2);
  // The top half becomes a flat colour with part of a filled circle (edges), and the bottom half
  // stays noise. With height 1, height / 2 is 0, so the rectangle is empty and the picture is all
  // noise.
  if (!top.empty()) smooth(top).copyTo(m(top));
  return m;
}

std::string encode(const cv::Mat& m, std::vector<int> params = {}) {
  std::vector<uchar> buf;
  EXPECT_TRUE(cv::imencode(".png", m, buf, params));
  return {buf.begin(), buf.end()};
}

TEST(QuickPng, GivesOpenCVsPixelsForFilesOpenCVWrites) {
  struct Case {
    int type;
    cv::Size size;
    int level;
  };
  // Level 0 gives stored zlib blocks and level 9 the tightest coding. 640 pixels give rows of 1920
  // or 1280 bytes, long enough for the 16-byte vector loops, while 1x1 and the odd widths leave
  // only tail bytes.
  const Case cases[] = {{CV_8UC3, {1, 1}, 1},     {CV_8UC3, {7, 5}, 0},     {CV_8UC3, {64, 48}, 1},
                        {CV_8UC3, {640, 360}, 9}, {CV_8UC1, {1, 1}, 1},     {CV_8UC1, {33, 7}, 0},
                        {CV_8UC1, {320, 200}, 6}, {CV_16UC1, {1, 1}, 1},    {CV_16UC1, {7, 5}, 0},
                        {CV_16UC1, {64, 48}, 3},  {CV_16UC1, {640, 360}, 1}};
  for (const Case& c : cases) {
    // imencode takes blue-green-red; the file holds red-green-blue.
    const std::string bytes = encode(test_picture(c.type, c.size, 5), {cv::IMWRITE_PNG_COMPRESSION, c.level});
    for (const int flags : kFlags)
      for (const bool rgb : {true, false}) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << ", " << c.size << ", level " << c.level
                                        << ", flags " << flags << ", rgb " << rgb);
        std::optional<cv::Mat> got = quick_png(bytes, flags, rgb);
        // What it does not serve is left to OpenCV.
        ASSERT_EQ(got.has_value(), served(c.type, flags));
        if (got) expect_same(*got, opencv_picture(bytes, flags, rgb));
      }
  }
}

// Files written quickly hold the pixels imwrite would have stored: OpenCV
// reads back exactly the array, for every served kind and layout.
TEST(QuickPng, WritesFilesOpenCVReadsBackExactly) {
  for (const int type : {CV_8UC1, CV_8UC3, CV_16UC1})
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(7, 5), cv::Size(640, 360)}) {
      SCOPED_TRACE(testing::Message() << "type " << type << ", " << size);
      const cv::Mat m = test_picture(type, size, 9);
      std::optional<std::string> bytes = quick_png_encode(m);
      ASSERT_TRUE(bytes);
      // Reading back with rgb false compares the channels in the order the matrix holds them.
      expect_same(opencv_picture(*bytes, cv::IMREAD_UNCHANGED, false), m);
      // And so does the quick reader.
      std::optional<cv::Mat> back = quick_png(*bytes, cv::IMREAD_UNCHANGED, false);
      ASSERT_TRUE(back);
      expect_same(*back, m);
    }
  // Flat pictures (deflated) and pure noise (coded by the literal coder).
  for (const int type : {CV_8UC1, CV_8UC3, CV_16UC1}) {
    cv::Mat flat(360, 640, type, cv::Scalar::all(3)), noise(360, 640, type);
    cv::circle(flat, {320, 180}, 100, cv::Scalar::all(200), -1);
    // Every type gets values below 256, so 16-bit noise has a zero high byte.
    cv::RNG(4).fill(noise, cv::RNG::UNIFORM, 0, 256);
    for (const cv::Mat& m : {flat, noise}) {
      std::optional<std::string> bytes = quick_png_encode(m);
      ASSERT_TRUE(bytes);
      expect_same(opencv_picture(*bytes, cv::IMREAD_UNCHANGED, false), m);
    }
    // The flat picture must pack below a fiftieth of its raw size: for 8-bit colour, 640 * 360 * 3
    // = 691200 bytes gives a limit of 13824.
    EXPECT_LT(quick_png_encode(flat)->size(), flat.total() * flat.elemSize() / 50) << type;
  }
  // A region of a larger picture (rows not contiguous).
  const cv::Mat big = test_picture(CV_8UC3, {50, 40}, 2);
  // A 17x11 region of a 50-wide matrix: each row is 51 bytes but rows lie 150 bytes apart, so the
  // encoder must take each row by its own pointer. clone gives a continuous reference to compare
  // against.
  const cv::Mat roi = big(cv::Rect(3, 4, 17, 11));
  expect_same(opencv_picture(*quick_png_encode(roi), cv::IMREAD_UNCHANGED, false), roi.clone());
  // Other arrays are left to OpenCV.
  for (const int type : {CV_8UC4, CV_8UC2, CV_16UC3, CV_32FC1, CV_8SC1})
    EXPECT_FALSE(quick_png_encode(cv::Mat(3, 3, type, cv::Scalar::all(1)))) << type;
  EXPECT_FALSE(quick_png_encode(cv::Mat()));
}

// ---- files made here, chunk by chunk ----------------------------------------------

std::string be32(std::uint32_t v) {
  // Big-endian, as PNG stores chunk lengths and CRCs.
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

std::string chunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  // The CRC covers the type and the data but not the length, as the decoder's check expects.
  return be32(static_cast<std::uint32_t>(data.size())) + body +
         be32(libdeflate_crc32(0, body.data(), body.size()));
}

std::string zlib(const std::string& raw) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  std::string out(libdeflate_zlib_compress_bound(c, raw.size()), '\0');
  // The output is sized to the bound and then trimmed to the bytes actually written.
  out.resize(libdeflate_zlib_compress(c, raw.data(), raw.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

int paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// The rows of `m` (8-bit RGB as red-green-blue, 8-bit or 16-bit grey), row
// y filtered with filter(y), each preceded by its filter byte.
std::string filtered_rows(const cv::Mat& m, const std::function<int(int)>& filter) {
  const int bpp = m.type() == CV_8UC3 ? 3 : m.type() == CV_8UC1 ? 1 : 2;
  const int n = m.cols * bpp;
  std::vector<std::string> rows;
  for (int y = 0; y < m.rows; ++y) {
    std::string r(static_cast<std::size_t>(n), '\0');
    for (int x = 0; x < m.cols; ++x) {
      if (bpp == 3) {
        const auto& p = m.at<cv::Vec3b>(y, x);
        for (int k = 0; k < 3; ++k) r[x * 3 + k] = static_cast<char>(p[k]);
      } else if (bpp == 1) {
        r[x] = static_cast<char>(m.at<std::uint8_t>(y, x));
      } else {
        const std::uint16_t v = m.at<std::uint16_t>(y, x);
        // Most significant byte first, as PNG stores 16-bit samples.
        r[x * 2] = static_cast<char>(v >> 8);
        r[x * 2 + 1] = static_cast<char>(v & 0xff);
      }
    }
    rows.push_back(r);
  }
  std::string out;
  for (int y = 0; y < m.rows; ++y) {
    const int type = filter(y);
    out += static_cast<char>(type);
    const auto& cur = rows[y];
    for (int i = 0; i < n; ++i) {
      const int x = static_cast<unsigned char>(cur[i]);
      const int a = i >= bpp ? static_cast<unsigned char>(cur[i - bpp]) : 0;
      const int b = y > 0 ? static_cast<unsigned char>(rows[y - 1][i]) : 0;
      // a, b and c are zero left of the first pixel and above the first row, so row 0 with filter
      // 2 or 4 works from zeros.
      const int c = y > 0 && i >= bpp ? static_cast<unsigned char>(rows[y - 1][i - bpp]) : 0;
      const int pred = type == 1   ? a
                       : type == 2 ? b
                       : type == 3 ? (a + b) / 2
                       : type == 4 ? paeth(a, b, c)
                                   : 0;
      // The difference is kept modulo 256: x = 2 with prediction 6 stores 252.
      out += static_cast<char>((x - pred) & 0xff);
    }
  }
  return out;
}

struct Parts {
  std::string signature = std::string("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr_data;
  std::string before;  // chunks before the image data
  std::vector<std::string> idat;
  // Placed after the first IDAT chunk, so any chunk here splits the run of image data chunks.
  std::string between;  // chunks after the first image data chunk
  bool bad_idat_crc = false;
  std::string iend = chunk("IEND", "");
  std::string join() const {
    std::string out = signature + chunk("IHDR", ihdr_data) + before;
    for (std::size_t i = 0; i < idat.size(); ++i) {
      std::string c = chunk("IDAT", idat[i]);
      // Flips the lowest bit of the first IDAT chunk's stored CRC.
      if (bad_idat_crc && i == 0) c.back() = static_cast<char>(c.back() ^ 1);
      out += c;
      if (i == 0) out += between;
    }
    return out + iend;
  }
};

// `m` (red-green-blue order) as a file of three image data chunks.
Parts make_parts(const cv::Mat& m, const std::function<int(int)>& filter) {
  Parts p;
  const bool colour = m.type() == CV_8UC3;
  const int depth = m.depth() == CV_8U ? 8 : 16;
  p.ihdr_data = be32(static_cast<std::uint32_t>(m.cols)) + be32(static_cast<std::uint32_t>(m.rows)) +
                std::string{static_cast<char>(depth), static_cast<char>(colour ? 2 : 0), 0, 0, 0};
  const std::string z = zlib(filtered_rows(m, filter));
  const std::size_t third = z.size() / 3;
  // The zlib stream is split into thirds with the remainder in the last (100 bytes give 33, 33 and
  // 34), so the decoder must join the run of chunks.
  p.idat = {z.substr(0, third), z.substr(third, third), z.substr(2 * third)};
  return p;
}

TEST(QuickPng, UnfiltersEveryFilterType) {
  for (const int type : {CV_8UC3, CV_8UC1, CV_16UC1}) {
    for (const cv::Size size : {cv::Size(1, 6), cv::Size(9, 10), cv::Size(37, 20)}) {
      SCOPED_TRACE(testing::Message() << "type " << type << ", " << size);
      const cv::Mat m = test_picture(type, size, 11);
      // Filter y % 5 cycles through all five types; the 1x6 picture gets 0, 1, 2, 3, 4, 0.
      Parts parts = make_parts(m, [](int y) { return y % 5; });
      // Both chunk types are on the reader's harmless list, so the file is still served.
      parts.before = chunk("tEXt", std::string("Comment\0frame", 13)) + chunk("pHYs", std::string(9, '\1'));
      const std::string bytes = parts.join();
      std::optional<cv::Mat> got = quick(bytes, type);
      ASSERT_TRUE(got);
      expect_same(*got, opencv_picture(bytes, type == CV_8UC3 ? cv::IMREAD_COLOR : cv::IMREAD_UNCHANGED));
      // Checked against both OpenCV's reading and the source matrix.
      expect_same(*got, m);
    }
  }
}

TEST(QuickPng, LeavesEveryOtherFileToOpenCV) {
  const cv::Mat rgb = test_picture(CV_8UC3, {12, 9}, 3);
  auto sub = [](int) { return 1; };
  auto with = [&](const std::function<void(Parts&)>& change) {
    Parts p = make_parts(rgb, sub);
    change(p);
    return p.join();
  };
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::string plain = with([](Parts&) {});
  ASSERT_TRUE(quick(plain));
  const Case cases[] = {
      {"grey and alpha", with([](Parts& p) { p.ihdr_data[9] = 4; })},
      {"RGBA", encode(cv::Mat(9, 12, CV_8UC4, cv::Scalar(1, 2, 3, 4)))},
      {"16-bit RGB", encode(cv::Mat(9, 12, CV_16UC3, cv::Scalar(1, 2, 3)))},
      {"interlaced", with([](Parts& p) { p.ihdr_data[12] = 1; })},
      {"palette colour type", with([](Parts& p) { p.ihdr_data[9] = 3; })},
      {"transparency", with([](Parts& p) { p.before = chunk("tRNS", std::string(6, '\0')); })},
      {"unknown chunk", with([](Parts& p) { p.before = chunk("vpAg", std::string(9, '\0')); })},
      {"exif", with([](Parts& p) { p.before = chunk("eXIf", "MM"); })},
      {"bad image data CRC", with([](Parts& p) { p.bad_idat_crc = true; })},
      {"text between image data", with([](Parts& p) { p.between = chunk("tEXt", std::string("a\0b", 3)); })},
      {"no IEND", with([](Parts& p) { p.iend.clear(); })},
      {"bytes after IEND", plain + "x"},
      {"truncated", plain.substr(0, plain.size() - 5)},
      {"bad filter byte", with([&](Parts& p) {
         std::string rows = filtered_rows(rgb, sub);
         // Byte 0 is the first row's filter byte, and 5 is past the known types 0 to 4.
         rows[0] = 5;
         p.idat = {zlib(rows)};
       })},
      {"image data short", with([&](Parts& p) {
         const std::string rows = filtered_rows(rgb, sub);
         // The stream inflates to one byte fewer than (row + 1) * height, which the decoder
         // refuses.
         p.idat = {zlib(rows.substr(0, rows.size() - 1))};
       })},
      {"image data long", with([&](Parts& p) { p.idat = {zlib(filtered_rows(rgb, sub) + "x")}; })},
      {"data after the zlib stream", with([](Parts& p) { p.idat.back() += "x"; })},
      {"zlib window smaller than the image data", with([&](Parts& p) {
         std::string z = zlib(filtered_rows(rgb, sub));
         z[0] = 0x08;  // 256 bytes
         // A CMF byte of 0x08 names a 256-byte window. The FLG byte makes CMF * 256 + FLG a
         // multiple of 31: 2048 % 31 = 2, so FLG = 29 and 2077 = 31 * 67, which keeps the header
         // valid. The 333 bytes of image data, (12 * 3 + 1) * 9, exceed the window, so the file is
         // refused.
         z[1] = static_cast<char>((31 - (0x08 * 256) % 31) % 31);
         p.idat = {z};
       })},
      {"bad zlib checksum", with([](Parts& p) {
         std::string& last = p.idat.back();
         // The last byte of the zlib stream belongs to its Adler-32 checksum.
         last.back() = static_cast<char>(last.back() ^ 1);
       })},
      {"bad header CRC", [&] {
         std::string s = plain;
         // Past the 8-byte signature, IHDR's length and type (8 bytes) and its 13 data bytes lies
         // the first byte of its CRC.
         s[8 + 8 + 13] = static_cast<char>(s[8 + 8 + 13] ^ 1);
         return s;
       }()},
      {"bad IEND CRC", with([](Parts& p) { p.iend.back() = static_cast<char>(p.iend.back() ^ 1); })},
      {"no signature", plain.substr(8)},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every flag must refuse, including those the file's kind would otherwise be served with.
    for (const int flags : kFlags) EXPECT_FALSE(quick_png(c.bytes, flags, true));
  }
}

}  // namespace
}  // namespace mylo::tramble::internal
