/*
 * Checks both array encodings and send_result. A table of arrays with their expected 32-byte
 * headers is written, compared byte for byte and read back through both forms. Further cases cover
 * OpenCV images and views, a header of exactly 32 characters, every element type, malformed bytes
 * and dictionaries, and sending over a socket pair.
 */
#include "mylo/basic/wickam/array_codec.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::wickam {
namespace {

NdArray random_array(const char* dtype, NdArray::Shape shape, unsigned seed = 5) {
  NdArray a(element_type(dtype), std::move(shape));
  std::mt19937 rng(seed);
  // Elements are raw random bytes from a fixed seed, so every run builds the same array.
  for (std::size_t k = 0; k < a.nbytes(); ++k) a.data()[k] = static_cast<unsigned char>(rng());
  // Bool elements are masked to 0 or 1, so each holds a plain boolean byte.
  if (a.dtype().kind == ElementKind::Bool)
    for (std::size_t k = 0; k < a.nbytes(); ++k) a.data()[k] &= 1;
  return a;
}

struct Written {
  std::string name;
  NdArray array;
  std::string header;  // the 32 header bytes
};

// gtest prints a failing parameter by its case name instead of dumping the array.
void PrintTo(const Written& w, std::ostream* os) { *os << w.name; }

std::vector<Written> written() {
  return {
      {"image", random_array("uint8", {480, 640, 3}), "uint8_480_640_3" + std::string(17, '$')},
      {"zero_dim", random_array("float64", {}), "float64" + std::string(25, '$')},
      {"header_of_31", random_array("int8", {10, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}),
       "int8_10_1_1_1_1_1_1_1_1_1_1_1_1$"},
      {"empty_dim", random_array("complex128", {3, 0}), "complex128_3_0" + std::string(18, '$')},
      {"bool", random_array("bool", {7}), "bool_7" + std::string(26, '$')},
      {"int64", random_array("uint64", {2, 2}), "uint64_2_2" + std::string(22, '$')},
  };
}

class WrittenArrays : public ::testing::TestWithParam<Written> {};

TEST_P(WrittenArrays, HeaderElementsAndReadBack) {
  const Written& w = GetParam();
  const std::string bytes = ndarray2bytes(w.array);
  ASSERT_EQ(bytes.size(), 32 + w.array.nbytes());
  EXPECT_EQ(bytes.substr(0, 32), w.header);
  EXPECT_EQ(bytes.substr(32), w.array.bytes());
  const NdArray back = bytes2ndarray(bytes);
  EXPECT_TRUE(back.equals(w.array));
  // An empty array has no element bytes to locate, so the check that the read-back owns a separate
  // buffer runs only when there are bytes.
  if (w.array.nbytes()) {
    EXPECT_NE(back.data(), w.array.data()) << "a copy";
  }

  const Value dict = ndarray2byteDict(w.array);
  EXPECT_EQ(dict.as_dict().keys(), (std::vector<Value>{Value("size"), Value("dtype"), Value("bytes")}));
  EXPECT_EQ(dict["dtype"], Value(std::string(w.array.dtype().name)));
  // The size entry must equal the array's shape as a Value tuple.
  EXPECT_EQ(dict["size"], w.array.get("shape"));
  EXPECT_EQ(dict["bytes"].as_bytes(), w.array.bytes());
  EXPECT_TRUE(byteDict2mat(dict).equals(w.array));
}

INSTANTIATE_TEST_SUITE_P(Table, WrittenArrays, ::testing::ValuesIn(written()),
                         [](const auto& info) { return info.param.name; });

TEST(ArrayBytesTest, ImageOfFourHundredEightyRows) {
  cv::Mat im(480, 640, CV_8UC3);
  cv::randu(im, 0, 256);
  const std::string bytes = ndarray2bytes(im);
  // 921632 is 32 header bytes plus 480 × 640 × 3 = 921600 element bytes.
  EXPECT_EQ(bytes.size(), 921632u);
  EXPECT_EQ(bytes.substr(0, 32), "uint8_480_640_3$$$$$$$$$$$$$$$$$");
  const cv::Mat back = bytes2ndarray(bytes).mat();
  EXPECT_EQ(back.type(), CV_8UC3);
  EXPECT_EQ(cv::norm(back, im, cv::NORM_INF), 0);
}

TEST(ArrayBytesTest, ViewsAreWrittenInTheirOwnRowMajorOrder) {
  const cv::Mat m = (cv::Mat_<std::int16_t>(2, 3) << 1, 2, 3, 4, 5, 6);
  const cv::Mat t = m.t();  // 3 x 2: 1 4 / 2 5 / 3 6
  const std::string bytes = ndarray2bytes(t);
  EXPECT_EQ(bytes.substr(0, 32), "int16_3_2" + std::string(23, '$'));
  const std::vector<std::int16_t> expect = {1, 4, 2, 5, 3, 6};
  // Six int16 elements give 12 bytes; the expectation is built from native int16 values, matching
  // the codec's native byte order.
  EXPECT_EQ(bytes.substr(32), std::string(reinterpret_cast<const char*>(expect.data()), 12));
  EXPECT_EQ(cv::norm(bytes2ndarray(bytes).mat(), t, cv::NORM_INF), 0);

  const cv::Mat window = m(cv::Rect(1, 0, 2, 2));  // not contiguous: 2 3 / 5 6
  const std::vector<std::int16_t> part = {2, 3, 5, 6};
  // The 2 × 2 window skips the first column, so its rows are not adjacent in memory; its four
  // elements still come out as 8 bytes in row order.
  EXPECT_EQ(ndarray2bytes(window).substr(32), std::string(reinterpret_cast<const char*>(part.data()), 8));
  EXPECT_EQ(ndarray2byteDict(window)["bytes"].as_bytes(), ndarray2bytes(window).substr(32));
}

TEST(ArrayBytesTest, HeaderOfThirtyTwoIsRefused) {
  // "int8_100_1_1_1_1_1_1_1_1_1_1_1_1" has 32 characters: no room for a "$".
  EXPECT_THROW(ndarray2bytes(NdArray(element_type("int8"), {100, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})),
               ValueError);
}

TEST(ArrayBytesTest, EveryElementTypeRoundTrips) {
  for (const char* name : {"bool", "int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64",
                           "float16", "float32", "float64", "complex64", "complex128"}) {
    const NdArray a = random_array(name, {3, 2}, 9);
    EXPECT_TRUE(bytes2ndarray(ndarray2bytes(a)).equals(a)) << name;
    EXPECT_TRUE(byteDict2mat(ndarray2byteDict(a)).equals(a)) << name;
  }
}

struct Refused {
  std::string name;
  std::string bytes;
};

std::string header(std::string text) {
  // Fills with "$" to the 32 header bytes, as the writer does.
  text.resize(32, '$');
  return text;
}

TEST(ArrayBytesTest, RefusedInput) {
  // "one_byte_short" needs 2 × 2 = 4 uint8 bytes and gets 3. "not_whole_elements" gives 5 bytes
  // for one 4-byte int32. "no_filling" has 33 header characters, so its first 32 bytes hold no
  // "$". The overflow cases ask for 2^32 × 2^32 elements, or for 2^62 eight-byte elements.
  const std::vector<Refused> refused = {
      {"empty", ""},
      {"shorter_than_header", "uint8$$$$"},
      {"one_byte_short", header("uint8_2_2") + "abc"},
      {"one_byte_over", header("uint8_2_2") + "abcde"},
      {"not_whole_elements", header("int32_1") + "abcde"},
      {"no_filling", "uint8_1_1_1_1_1_1_1_1_1_1_1_1_1_1" + std::string(1, 'x')},
      {"unknown_type", header("uint7_1") + "a"},
      {"no_type", header("") + "a"},
      {"type_with_space", header("uint8 _1") + "a"},
      {"empty_dimension", header("uint8__1") + "a"},
      {"trailing_separator", header("uint8_1_") + "a"},
      {"negative_dimension", header("uint8_-1") + "a"},
      {"signed_dimension", header("uint8_+1") + "a"},
      {"hex_dimension", header("uint8_0x1") + "a"},
      {"blank_in_dimension", header("uint8_ 1") + "a"},
      {"dimension_beyond_64_bits", header("uint8_99999999999999999999") + "a"},
      {"product_overflows", header("uint8_4294967296_4294967296")},
      {"product_overflows_with_width", header("float64_4611686018427387904")},
      {"filling_before_type", header("$uint8") + "a"},
  };
  for (const Refused& r : refused) EXPECT_THROW(bytes2ndarray(r.bytes), ValueError) << r.name;
}

TEST(ArrayByteDictTest, RefusedDicts) {
  auto dict = [](Value size, Value dtype, Value bytes) {
    return Value::dict({{Value("size"), std::move(size)},
                        {Value("dtype"), std::move(dtype)},
                        {Value("bytes"), std::move(bytes)}});
  };
  const Value two = Value::tuple({Value(2)});
  // This dict lacks "bytes", so the lookup fails with KeyError; a list is refused as no dict at
  // all.
  EXPECT_THROW(byteDict2mat(Value::dict({{Value("size"), two}, {Value("dtype"), Value("uint8")}})), KeyError);
  EXPECT_THROW(byteDict2mat(Value::list()), ValueError);
  // In order: one byte for a shape of 2, an unknown type, a dtype that is not text, text instead
  // of bytes, a size that is no tuple, a negative dimension, a float dimension, and an element
  // count of 2^62 × 2^62 = 2^124 that overflows.
  const std::vector<Value> refused = {
      dict(two, Value("uint8"), Value::bytes("a")),
      dict(two, Value("uint7"), Value::bytes("ab")),
      dict(two, Value(8), Value::bytes("ab")),
      dict(two, Value("uint8"), Value("ab")),
      dict(Value(2), Value("uint8"), Value::bytes("ab")),
      dict(Value::tuple({Value(-2)}), Value("uint8"), Value::bytes("ab")),
      dict(Value::tuple({Value(2.0)}), Value("uint8"), Value::bytes("ab")),
      dict(Value::tuple({Value(std::int64_t{1} << 62), Value(std::int64_t{1} << 62)}), Value("uint8"),
           Value::bytes("")),
  };
  for (const Value& d : refused) EXPECT_THROW(byteDict2mat(d), ValueError) << d.repr();
  // Keys are read by name, in any order.
  const Value shuffled = Value::dict(
      {{Value("bytes"), Value::bytes("ab")}, {Value("dtype"), Value("uint8")}, {Value("size"), two}});
  EXPECT_EQ(byteDict2mat(shuffled).bytes(), "ab");
}

TEST(SendResultTest, SendsEveryByteAndFailsOnAClosedPeer) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  // The reader thread drains the other end while send_result writes, so a text of three MiB plus a
  // two-byte character need not fit in the socket buffer at once.
  std::string text(3 << 20, 'x');
  text += "é";
  std::string got;
  std::thread reader([&] {
    char buf[65536];
    ssize_t r;
    while ((r = ::recv(fds[1], buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<std::size_t>(r));
  });
  send_result(fds[0], text);
  ::shutdown(fds[0], SHUT_WR);
  reader.join();
  EXPECT_EQ(got, text);
  ::close(fds[1]);
  EXPECT_THROW(send_result(fds[0], "late"), OSError);  // no SIGPIPE
  ::close(fds[0]);
}

}  // namespace
}  // namespace mylo::wickam
