// The older array codec: one numeric array as a byte string with a 32-byte
// text header, and as a dictionary.
//
// Fixed-header array bytes:
//   bytes 0..31   the element type name, then "_" and the length of each
//                 dimension in decimal, filled on the right with "$" to 32
//                 characters ("uint8_480_640_3" and 17 "$")
//   bytes 32..    the elements, row-major, native byte order
// The header text before the filling is at most 31 characters, so a "$"
// always ends it. A zero-dimensional array has the type name alone.
//
// Array byte dictionary: {'size': <shape tuple>, 'dtype': <name>,
// 'bytes': <elements as above>}, keys in that order.
//
// The readers take bytes from peers: they check the header, the element
// type, every dimension (decimal digits only) and the element count (its
// product overflow-checked) before they allocate the array.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <string_view>

#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/ndarray.hpp"
#include "mylo/utils/tramble/values/value.hpp"

namespace mylo::wickam {

// Size of the text header of fixed-header array bytes.
inline constexpr std::size_t kArrayHeaderSize = 32;

// The fixed-header array bytes of `mat`, its elements in logical row-major
// order whatever its layout in memory. ValueError when the header text would
// take 32 characters or more.
MYLO_API std::string ndarray2bytes(const NdArray& mat);
MYLO_API std::string ndarray2bytes(const cv::Mat& mat);

// A new array (owning its elements) read from fixed-header array bytes.
// ValueError for input shorter than 32 bytes, a header without "$", an
// unknown element type, a dimension that is not decimal digits, a shape
// whose element count overflows, or element bytes that differ from the
// shape's count.
MYLO_API NdArray bytes2ndarray(std::string_view byteData);

// The array byte dictionary of `mat` ("size", "dtype", "bytes").
MYLO_API Value ndarray2byteDict(const NdArray& mat);
MYLO_API Value ndarray2byteDict(const cv::Mat& mat);

// A new array (owning its elements) read from an array byte dictionary.
// KeyError when a key is missing; ValueError when "size" is not a tuple or
// list of non-negative integers, "dtype" names no element type, "bytes" is
// not a byte string or its length differs from the shape's.
MYLO_API NdArray byteDict2mat(const Value& byteDict);

// Sends the UTF-8 bytes of `inf` on the connected socket `s`, every byte,
// with no length prefix or terminator (a closed peer is an OSError, never a
// signal).
MYLO_API void send_result(int s, std::string_view inf);

}  // namespace mylo::wickam
