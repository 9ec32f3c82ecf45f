// A zlib stream inflated whole into a buffer of known size, quickly on the
// streams camera pictures give: after PNG's row filters most bytes are
// literals with short codes, and one table lookup here gives up to three
// of them (a general decoder gives one).
//
// It takes only what zlib and libdeflate both take, as they take it: any
// stream it does not decode as it comes (damaged data, codes either of
// them refuses or treats apart, a stream longer or shorter than the
// buffer, bytes after its checksum) gives false and nothing else, and the
// caller inflates it with libdeflate, which decides. So a true always
// comes with the bytes any inflater gives (the Adler-32 checksum checked).
#pragma once

#include <cstddef>
#include <cstdint>

namespace mylo::tramble::internal {

// Inflates the zlib stream [in, in + in_size), which must hold exactly one
// stream and nothing after it, into exactly out_size bytes at `out`. On
// false `out` holds anything.
bool quick_zlib_inflate(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out, std::size_t out_size);

}  // namespace mylo::tramble::internal
