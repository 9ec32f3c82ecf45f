#include "mylo/utils/tramble/values/internal/quick_inflate.hpp"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <cstdint>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <string>
#include <vector>

#include "mylo/utils/tramble/values/internal/literal_deflate.hpp"

namespace mylo::tramble::internal {
namespace {

using Bytes = std::vector<std::uint8_t>;

// What libdeflate makes of the stream for `size` bytes: the bytes, or
// nothing when it refuses the stream or leaves input over.
std::optional<Bytes> libdeflate_inflate(const Bytes& stream, std::size_t size) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  Bytes out(size);
  std::size_t in_used = 0;
  const libdeflate_result r =
      libdeflate_zlib_decompress_ex(d, stream.data(), stream.size(), out.data(), size, &in_used, nullptr);
  libdeflate_free_decompressor(d);
  if (r != LIBDEFLATE_SUCCESS || in_used != stream.size()) return std::nullopt;
  return out;
}

std::optional<Bytes> quick_inflate(const Bytes& stream, std::size_t size) {
  Bytes out(size);
  if (!quick_zlib_inflate(stream.data(), stream.size(), out.data(), size)) return std::nullopt;
  return out;
}

Bytes libdeflate_stream(const Bytes& in, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  Bytes out(libdeflate_zlib_compress_bound(c, in.size()));
  out.resize(libdeflate_zlib_compress(c, in.data(), in.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

// zlib's streams as OpenCV writes them into PNG files (the usual input):
// the image data of a one-row grey picture of the bytes.
Bytes zlib_stream(const Bytes& in, int level, int strategy) {
  std::vector<uchar> file;
  const cv::Mat row(1, static_cast<int>(in.size()), CV_8UC1, const_cast<std::uint8_t*>(in.data()));
  EXPECT_TRUE(cv::imencode(".png", row, file,
                           {cv::IMWRITE_PNG_COMPRESSION, level, cv::IMWRITE_PNG_STRATEGY, strategy}));
  Bytes data;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::size_t n = std::size_t{file[at]} << 24 | std::size_t{file[at + 1]} << 16 |
                          std::size_t{file[at + 2]} << 8 | file[at + 3];
    if (std::string(file.begin() + at + 4, file.begin() + at + 8) == "IDAT")
      data.insert(data.end(), file.begin() + at + 8, file.begin() + at + 8 + n);
    at += n + 12;
  }
  return data;
}

std::vector<std::pair<std::string, Bytes>> inputs() {
  std::mt19937 rng(11);
  auto make = [&](std::size_t n, auto&& byte) {
    Bytes b(n);
    for (auto& c : b) c = static_cast<std::uint8_t>(byte());
    return b;
  };
  std::geometric_distribution<int> skewed(0.05);
  Bytes text;
  const std::string words = "the depth of a frame and its colour, ";
  for (int i = 0; i < 20000; ++i)
    text.push_back(static_cast<std::uint8_t>(words[(i * 7 + rng() % 2) % words.size()]));
  return {
      {"empty", {}},
      {"one byte", {7}},
      {"camera-like noise", make(300000, [&] { return rng() % 7 + 126; })},
      {"random", make(70000, [&] { return rng(); })},
      {"zeros", Bytes(100000, 0)},
      {"rare long codes", make(100000, [&] { return skewed(rng); })},
      {"runs",
       make(50000, [&, v = 0]() mutable { return rng() % 40 == 0 ? v = static_cast<int>(rng()) : v; })},
      {"text", text},
  };
}

// Every way the usual writers code the data inflates exactly.
TEST(QuickInflate, InflatesWhatTheWritersWrite) {
  for (const auto& [name, data] : inputs()) {
    std::vector<std::pair<std::string, Bytes>> streams;
    for (int level = 0; level <= 12; ++level)
      streams.push_back({"libdeflate level " + std::to_string(level), libdeflate_stream(data, level)});
    for (const int level : {0, 1, 6, 9}) {
      for (const int strategy : {cv::IMWRITE_PNG_STRATEGY_DEFAULT, cv::IMWRITE_PNG_STRATEGY_FILTERED,
                                 cv::IMWRITE_PNG_STRATEGY_HUFFMAN_ONLY, cv::IMWRITE_PNG_STRATEGY_RLE,
                                 cv::IMWRITE_PNG_STRATEGY_FIXED}) {
        if (data.empty()) continue;
        streams.push_back({"zlib level " + std::to_string(level) + " strategy " + std::to_string(strategy),
                           zlib_stream(data, level, strategy)});
      }
    }
    Bytes literal(literal_zlib_bound(data.size()));
    literal.resize(literal_zlib_compress(data.data(), data.size(), literal.data()));
    streams.push_back({"literal coder", literal});
    for (const auto& [how, stream] : streams) {
      SCOPED_TRACE(name + ", " + how);
      // (zlib_stream's picture adds a filter byte before the row)
      const std::size_t size = how.starts_with("zlib") ? data.size() + 1 : data.size();
      const std::optional<Bytes> got = quick_inflate(stream, size);
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, libdeflate_inflate(stream, size));
      // Only that exact size is taken.
      EXPECT_FALSE(quick_inflate(stream, size + 1));
      if (size > 0) {
        EXPECT_FALSE(quick_inflate(stream, size - 1));
      }
    }
  }
}

// A damaged stream gives false, or (when the damage still makes a stream)
// exactly what libdeflate gives; it never reads or writes out of bounds
// (the test build checks).
TEST(QuickInflate, DamagedStreamsGiveFalseOrLibdeflatesBytes) {
  std::mt19937 rng(3);
  Bytes data(20000);
  for (auto& c : data) c = static_cast<std::uint8_t>(rng() % 5 + (rng() % 9 == 0 ? 200 : 0));
  const Bytes streams[] = {libdeflate_stream(data, 1), libdeflate_stream(data, 0), zlib_stream(data, 1, 3)};
  const Bytes& whole = streams[0];
  // Cut anywhere, a byte after the checksum, a wrong checksum.
  for (std::size_t n = 0; n < whole.size(); n += 1 + n / 64)
    EXPECT_FALSE(
        quick_inflate(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)), data.size()))
        << n;
  Bytes longer = whole;
  longer.push_back(0);
  EXPECT_FALSE(quick_inflate(longer, data.size()));
  Bytes wrong_sum = whole;
  wrong_sum.back() ^= 1;
  EXPECT_FALSE(quick_inflate(wrong_sum, data.size()));
  // Bits changed anywhere.
  int taken = 0;
  for (const Bytes& stream : streams)
    for (int round = 0; round < 1500; ++round) {
      Bytes x = stream;
      for (int k = 0; k <= round % 3; ++k)
        x[rng() % x.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
      const std::size_t size = data.size() + (round % 5 == 0 ? 1 : 0) - (round % 7 == 0 ? 1 : 0);
      const std::optional<Bytes> got = quick_inflate(x, size);
      if (!got) continue;
      ++taken;
      EXPECT_EQ(got, libdeflate_inflate(x, size)) << round;
    }
  EXPECT_LT(taken, 50);
}

// Streams zlib or libdeflate refuse, or treat apart, are left to libdeflate.
TEST(QuickInflate, LeavesOddStreamsToLibdeflate) {
  struct Case {
    const char* name;
    Bytes stream;
    std::size_t size;
  };
  const Case cases[] = {
      // An empty final stored block: taken.
      {"empty stored", {0x78, 0x01, 0x01, 0x00, 0x00, 0xff, 0xff, 0x00, 0x00, 0x00, 0x01}, 0},
      {"stored, wrong length check", {0x78, 0x01, 0x01, 0x00, 0x00, 0xff, 0xfe, 0x00, 0x00, 0x00, 0x01}, 0},
      {"preset dictionary", {0x78, 0x20, 0x01, 0x00, 0x00, 0xff, 0xff, 0x00, 0x00, 0x00, 0x01}, 0},
      {"not deflate", {0x79, 0x01, 0x01, 0x00, 0x00, 0xff, 0xff, 0x00, 0x00, 0x00, 0x01}, 0},
      {"header check", {0x78, 0x02, 0x01, 0x00, 0x00, 0xff, 0xff, 0x00, 0x00, 0x00, 0x01}, 0},
      // Block type 3.
      {"reserved block type", {0x78, 0x01, 0x07, 0x00, 0x00, 0x00, 0x01}, 0},
      // A fixed block whose first symbol is distance code 30 after length 3.
      {"distance code 30", {0x78, 0x01, 0x03, 0x3e, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, 3},
      // A dynamic block with HLIT = 287 codes (libdeflate takes it, zlib not).
      {"287 literal/length codes", {0x78, 0x01, 0xf5, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Bytes> got = quick_inflate(c.stream, c.size);
    if (std::string(c.name) == "empty stored") {
      EXPECT_EQ(got, Bytes{});
    } else {
      EXPECT_FALSE(got);
    }
  }
}

}  // namespace
}  // namespace mylo::tramble::internal
