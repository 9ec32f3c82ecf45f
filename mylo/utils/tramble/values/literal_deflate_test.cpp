#include "mylo/utils/tramble/values/internal/literal_deflate.hpp"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace mylo::tramble::internal {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The stream of `in`, checked to inflate back to exactly `in`.
Bytes round_trip(const Bytes& in) {
  const std::size_t room = literal_zlib_bound(in.size());
  Bytes out(room + 16, 0xa5);
  const std::size_t n = literal_zlib_compress(in.data(), in.size(), out.data());
  EXPECT_LE(n, room);
  for (std::size_t i = room + 8; i < out.size(); ++i) EXPECT_EQ(out[i], 0xa5) << "written past the room";
  out.resize(n);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  Bytes back(in.size() + 1);
  std::size_t got = 0;
  EXPECT_EQ(libdeflate_zlib_decompress(d, out.data(), out.size(), back.data(), back.size(), &got),
            LIBDEFLATE_SUCCESS);
  libdeflate_free_decompressor(d);
  back.resize(got);
  EXPECT_EQ(back, in);
  return out;
}

TEST(LiteralDeflate, InflatesBackExactly) {
  std::mt19937 rng(5);
  auto make = [&](std::size_t n, auto&& byte) {
    Bytes b(n);
    for (auto& c : b) c = static_cast<std::uint8_t>(byte());
    return b;
  };
  // Counts along the Fibonacci numbers: the best code for them is deeper
  // than the 15 bits deflate allows.
  Bytes fibonacci;
  for (std::uint32_t a = 1, b = 1, sym = 0; sym < 27; ++sym, b = a + b, a = b - a)
    fibonacci.insert(fibonacci.end(), a, static_cast<std::uint8_t>(sym * 9));
  std::shuffle(fibonacci.begin(), fibonacci.end(), rng);
  const struct {
    const char* name;
    Bytes in;
  } cases[] = {
      {"empty", {}},
      {"one byte", {42}},
      {"one byte value", Bytes(300000, 0)},
      {"random (stored)", make(300000, [&] { return rng(); })},
      {"noise, a block", make(std::size_t{1} << 17, [&] { return rng() % 8; })},
      {"noise, a block and a byte", make((std::size_t{1} << 17) + 1, [&] { return rng() % 8 + 100; })},
      {"noise, many blocks", make(1000003, [&] { return (rng() % 5) * (rng() % 5); })},
      {"fibonacci", fibonacci},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes out = round_trip(c.in);
    if (std::string(c.name) == "fibonacci" || std::string(c.name) == "one byte value") {
      EXPECT_LT(out.size(), c.in.size() / 3) << "coded, not stored";
    }
  }
}

// A block that begins with its rarest bytes (the longest codes), after
// headers of every length: the bit buffer must have room for them wherever
// the header's bits end.
TEST(LiteralDeflate, LongCodesRightAfterTheHeader) {
  std::mt19937 rng(8);
  for (int alphabet = 2; alphabet < 66; ++alphabet) {
    Bytes in = {250, 251, 252, 253};
    for (int i = 0; i < 5000; ++i) in.push_back(static_cast<std::uint8_t>(rng() % alphabet * (rng() % 2)));
    SCOPED_TRACE(alphabet);
    round_trip(in);
  }
}

}  // namespace
}  // namespace mylo::tramble::internal
