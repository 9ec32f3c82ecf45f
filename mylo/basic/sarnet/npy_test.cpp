/*
 * Checks npy_bytes byte for byte against files assembled by hand: the scalars, a one-dimensional
 * bool array, an 8-bit colour image, a 32-bit integer row and a header that exactly fills its row.
 * It also checks that the elements start on a 64-byte boundary.
 */
#include "mylo/basic/sarnet/npy.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using mylo::NdArray;
using mylo::sarnet::npy_bytes;

// The file: magic, version 1.0, header length, the header padded with
// `pad` spaces and a line feed, the element bytes.
std::string npy_file(const std::string& dict, std::size_t pad, const std::string& data) {
  // The two-byte length covers the dict, the padding and the line feed, but not the 10-byte
  // prefix.
  const std::size_t hlen = dict.size() + pad + 1;
  std::string out("\x93NUMPY\x01\x00", 8);
  out.push_back(static_cast<char>(hlen & 0xFF));
  out.push_back(static_cast<char>(hlen >> 8));
  return out + dict + std::string(pad, ' ') + "\n" + data;
}

template <class T>
std::string raw(std::initializer_list<T> values) {
  std::string out;
  // Copies each value's in-memory bytes, so the expected data follows the machine's byte order.
  for (T v : values) out.append(reinterpret_cast<const char*>(&v), sizeof v);
  return out;
}

TEST(Npy, Files) {
  // With 21 dimensions the dict has 117 characters, so prefix, dict and line feed come to 128
  // bytes and the padding becomes a full 64.
  std::vector<std::int64_t> long_shape(21, 0);
  long_shape[0] = 10;
  // Two one-byte bools with the second set to 1: descr |b1 and data bytes 0 then 1.
  NdArray bools(mylo::element_type("bool"), {2});
  bools.data()[1] = 1;
  cv::Mat rgb(2, 3, CV_8UC3, cv::Scalar(1, 2, 3));
  cv::Mat ints = (cv::Mat_<std::int32_t>(1, 3) << -1, 0, 70000);
  struct Case {
    std::string what;
    std::string got, want;
  };
  // Each pad is 64 minus (10 + dict length + 1) mod 64. The scalar dict has 55 characters, 66 mod
  // 64 is 2, so the pad is 62 spaces.
  const std::vector<Case> cases{
      {"float", npy_bytes(0.0),
       npy_file("{'descr': '<f8', 'fortran_order': False, 'shape': (), }", 62, raw({0.0}))},
      {"float 1.5", npy_bytes(1.5),
       npy_file("{'descr': '<f8', 'fortran_order': False, 'shape': (), }", 62, raw({1.5}))},
      {"integer", npy_bytes(std::int64_t{-2}),
       npy_file("{'descr': '<i8', 'fortran_order': False, 'shape': (), }", 62, raw<std::int64_t>({-2}))},
      {"one dimension", npy_bytes(bools),
       npy_file("{'descr': '|b1', 'fortran_order': False, 'shape': (2,), }", 60, std::string("\0\1", 2))},
      {"colour image", npy_bytes(NdArray::from_mat(rgb)),
       npy_file("{'descr': '|u1', 'fortran_order': False, 'shape': (2, 3, 3), }", 55,
                std::string("\1\2\3\1\2\3\1\2\3\1\2\3\1\2\3\1\2\3", 18))},
      {"int32 row", npy_bytes(NdArray::from_mat(ints)),
       npy_file("{'descr': '<i4', 'fortran_order': False, 'shape': (1, 3), }", 58,
                raw<std::int32_t>({-1, 0, 70000}))},
      // A header that ends on the boundary gets a full row of spaces.
      {"header on the boundary", npy_bytes(NdArray(mylo::element_type("float64"), long_shape)),
       npy_file(
           "{'descr': '<f8', 'fortran_order': False, 'shape': (10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "
           "0, 0, 0, 0, 0, 0, 0), }",
           64, "")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, c.want) << c.what;
    // Reads the little-endian header length back from bytes 8 and 9.
    const std::size_t hlen = static_cast<unsigned char>(c.got[8]) | static_cast<unsigned char>(c.got[9]) << 8;
    EXPECT_EQ((10 + hlen) % 64, 0u) << c.what << ": elements start on a 64-byte boundary";
  }
}

}  // namespace
