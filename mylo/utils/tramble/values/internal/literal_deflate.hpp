// A zlib stream of literals only: each block of the data is coded with a
// Huffman code made for that block's bytes, with no search for repeated
// strings. On noisy pictures (camera frames after PNG's row filters) it
// packs about as tightly as deflate's fast levels, several times faster;
// on pictures with long repeats (masks, drawings) deflate packs far
// tighter, so callers keep this for data that does not repeat much.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mylo::tramble::internal {

// About the bits per byte the best code of single bytes takes for [p,
// p + n), estimated from every fourth stretch of 256 bytes: the literal
// coder comes close to it; data far below a few bits repeats, and deflate
// packs it tighter.
double order0_bits_per_byte(const std::uint8_t* p, std::size_t n);

// The canonical codes of the code lengths len[0..n) (at most 15 bits, not
// over-subscribed), bit-reversed as deflate sends them: code[s] for each s
// with a length (the others are left as they are).
// Shared with the inflater (quick_inflate.cpp), which builds its tables
// from them.
void canonical_codes(const std::uint8_t* len, int n, std::uint16_t* code);

// Room the stream of `n` bytes may need at most.
std::size_t literal_zlib_bound(std::size_t n);

// Writes the zlib stream of [in, in + n) to `out` (literal_zlib_bound(n)
// bytes of room) and returns its length.
std::size_t literal_zlib_compress(const std::uint8_t* in, std::size_t n, std::uint8_t* out);

}  // namespace mylo::tramble::internal
