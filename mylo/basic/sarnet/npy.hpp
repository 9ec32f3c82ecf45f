// Arrays as files in the NPY format (version 1.0), as the numeric array
// library reads them:
//
//   "\x93NUMPY" 0x01 0x00, the header length (2 bytes, little-endian), then
//   the header: "{'descr': '<f8', 'fortran_order': False, 'shape': (2, 3), }"
//   padded with spaces and ended by a line feed so that the elements start
//   at a multiple of 64 bytes; then the elements, row-major, in the byte
//   order the descr names.
//
// The descr is the byte order ('|' for one-byte elements), the kind ('b'
// bool, 'u', 'i', 'f', 'c') and the element size in bytes. A single number
// is a zero-dimensional array (shape "()").
#pragma once

#include <cstdint>
#include <string>

#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/ndarray.hpp"

namespace mylo::sarnet {

// The bytes of the NPY file holding `a`. ValueError when the header would
// not fit the 1.0 format.
MYLO_API std::string npy_bytes(const NdArray& a);
// Zero-dimensional arrays: "<f8" for a float, "<i8" for an integer.
MYLO_API std::string npy_bytes(double value);
MYLO_API std::string npy_bytes(std::int64_t value);

}  // namespace mylo::sarnet
