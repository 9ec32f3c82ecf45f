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

// Room the stream of `n` bytes may need at most.
std::size_t literal_zlib_bound(std::size_t n);

// Writes the zlib stream of [in, in + n) to `out` (literal_zlib_bound(n)
// bytes of room) and returns its length.
std::size_t literal_zlib_compress(const std::uint8_t* in, std::size_t n, std::uint8_t* out);

}  // namespace mylo::tramble::internal
