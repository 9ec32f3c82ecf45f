/*
 * Tests the wire format and socket helpers of the message module. A table of dicts must be written
 * as exact payload text, and reading that text back and writing it again must give the same text.
 * Further tests check the header, arrays as byte2dict rebuilds them, payloads the strict reader
 * refuses, and values dict2byte cannot write. The receive and send tests run over a pair of
 * connected local sockets, where closing one end ends the other's stream. Each table case is
 * printed and named by its `name` field.
 */
#include "mylo/basic/wickam/message.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "mylo/basic/wickam/internal/receive.hpp"
#include "mylo/utils/tramble/values/literal.hpp"

namespace mylo::wickam {
namespace {

// Wraps the NdArray in a Value as an object, the form internal::array_of finds by dynamic cast, so
// it is written as an array record just like a cv::Mat.
Value array(const char* dtype, NdArray::Shape shape, std::string bytes) {
  return Value(std::make_shared<NdArray>(NdArray::from_bytes(element_type(dtype), std::move(shape), bytes)));
}

// One table case: a dict and the exact payload text dict2byte must give for it.
struct Example {
  std::string name;
  Value dict;
  std::string payload;
};

// gtest prints a failing parameter through PrintTo when one is found, so a failure shows the case
// name instead of the struct's bytes.
void PrintTo(const Example& e, std::ostream* os) { *os << e.name; }

std::vector<Example> examples() {
  // `wide(cv::Rect(1, 0, 2, 2))` below is a 2x2 view of columns 1 and 2. Its rows are not
  // contiguous, and the expected bytes 02 03 05 06 show that only the view's elements are written,
  // row by row.
  cv::Mat m = (cv::Mat_<std::uint8_t>(2, 2) << 1, 2, 3, 4);
  cv::Mat wide = (cv::Mat_<std::uint8_t>(2, 3) << 1, 2, 3, 4, 5, 6);
  // Start of every non-array record; each case closes it with the value and '}'.
  const std::string plain = "{'is_array': False, 'shape': None, 'dtype': None, 'data': ";
  auto one = [](const char* key, Value v) { return Value::dict({{Value(key), std::move(v)}}); };
  // One-dimensional shapes keep Python's trailing comma, as in (1,). Zero dimensions give (). Text
  // holding an apostrophe is quoted with double quotes.
  return {
      {"empty", Value::dict(), "{}"},
      {"text", one("disp_mode", Value("rgb")),
       "{'disp_mode': {'is_array': False, 'shape': None, 'dtype': None, 'data': 'rgb'}}"},
      {"mat", one("a", Value(m)),
       "{'a': {'is_array': True, 'shape': (2, 2), 'dtype': 'uint8', 'data': b'\\x01\\x02\\x03\\x04'}}"},
      {"ndarray", one("a", array("uint8", {2, 2}, "\x01\x02\x03\x04")),
       "{'a': {'is_array': True, 'shape': (2, 2), 'dtype': 'uint8', 'data': b'\\x01\\x02\\x03\\x04'}}"},
      {"window", one("a", Value(wide(cv::Rect(1, 0, 2, 2)))),
       "{'a': {'is_array': True, 'shape': (2, 2), 'dtype': 'uint8', 'data': b'\\x02\\x03\\x05\\x06'}}"},
      {"one_dim", one("a", array("int16", {1}, std::string("\x10\x00", 2))),
       "{'a': {'is_array': True, 'shape': (1,), 'dtype': 'int16', 'data': b'\\x10\\x00'}}"},
      {"zero_dim", one("a", array("bool", {}, std::string("\x01", 1))),
       "{'a': {'is_array': True, 'shape': (), 'dtype': 'bool', 'data': b'\\x01'}}"},
      {"empty_dim", one("a", array("float32", {2, 0, 3}, "")),
       "{'a': {'is_array': True, 'shape': (2, 0, 3), 'dtype': 'float32', 'data': b''}}"},
      {"channels", one("c", Value(cv::Mat(1, 1, CV_8UC3, cv::Scalar('a', '\'', '"')))),
       "{'c': {'is_array': True, 'shape': (1, 1, 3), 'dtype': 'uint8', 'data': b'a\\'\"'}}"},
      {"apostrophe", one("t", Value("it's")), "{'t': " + plain + "\"it's\"}}"},
      {"both_quotes", one("t", Value("'\"")), "{'t': " + plain + "'\\'\"'}}"},
      {"bytes_apostrophe", one("b", Value::bytes("'")), "{'b': " + plain + "b\"'\"}}"},
      {"floats",
       one("f", Value::list({Value(0.0001), Value(0.00001), Value(1e16), Value(9999999999999998.0)})),
       "{'f': " + plain + "[0.0001, 1e-05, 1e+16, 9999999999999998.0]}}"},
      {"non_finite", one("x", Value(std::numeric_limits<double>::infinity())), "{'x': " + plain + "inf}}"},
      {"plain_kinds",
       Value::dict({{Value("n"), Value()},
                    {Value("t"), Value::tuple({Value(640), Value(true)})},
                    {Value("d"), Value::dict({{Value(1), Value::bytes("\t")}})}}),
       "{'n': " + plain + "None}, 't': " + plain + "(640, True)}, 'd': " + plain + "{1: b'\\t'}}}"},
  };
}

class Examples : public ::testing::TestWithParam<Example> {};

TEST_P(Examples, WrittenExactlyAndReadBack) {
  const Example& e = GetParam();
  EXPECT_EQ(dict2byte(e.dict), e.payload);
  // The whole message must be the 16-digit header of the payload's length followed by the payload.
  EXPECT_EQ(encode_message(e.dict), make_header(e.payload.size()) + e.payload);
  // The writer writes infinity as `inf`, but the strict reader refuses that form, so this case
  // cannot be read back.
  if (e.name == "non_finite") {
    EXPECT_THROW(byte2dict(e.payload), ValueError);
    return;
  }
  // Read back and written again: the same text.
  EXPECT_EQ(dict2byte(byte2dict(e.payload)), e.payload);
}

INSTANTIATE_TEST_SUITE_P(Table, Examples, ::testing::ValuesIn(examples()),
                         [](const auto& info) { return info.param.name; });

TEST(HeaderTest, SixteenDigits) {
  // "{}" is 2 bytes long, so the header ends in 02.
  EXPECT_EQ(encode_message(Value::dict()), "0000000000000002{}");
  EXPECT_EQ(make_header(5), "0000000000000005");
  // Sixteen nines is the largest size that fits; 10^16 needs 17 digits and is refused.
  EXPECT_EQ(make_header(9999999999999999), "9999999999999999");
  EXPECT_THROW(make_header(10000000000000000), ValueError);
  EXPECT_EQ(parse_header("0000000000001234"), 1234u);
  EXPECT_EQ(parse_header("0000000000000000"), 0u);
  // Refused headers: 15 or 17 characters, a sign, a space, a letter, or empty.
  for (const char* bad : {"000000000000123", "00000000000012345", "+000000000000123", " 000000000000123",
                          "-000000000000001", "00000000000000a1", "000000000000012 ", ""})
    EXPECT_EQ(parse_header(bad), std::nullopt) << bad;
}

TEST(ByteToDictTest, ArraysComeBackWithExactShape) {
  // Record fields may come in any order and may include extra ones. `is_array` counts by
  // truthiness (1 and 0), a list is accepted as a shape, and a plain record needs no shape or
  // dtype.
  Value d = byte2dict(
      "{'z': {'data': b'\\x07\\x00', 'shape': (), 'is_array': 1, 'dtype': 'int16', 'extra': 0}, "
      "'e': {'is_array': True, 'shape': [3, 0], 'dtype': 'complex128', 'data': b''},"
      "'p': {'is_array': 0, 'data': [1, 'x']}}");
  auto z = d["z"].as<NdArray>();
  EXPECT_EQ(z->shape(), NdArray::Shape{});
  // The bytes 07 00 read as one native int16 give 7 on a little-endian host.
  EXPECT_EQ(reinterpret_cast<const std::int16_t*>(z->data())[0], 7);
  auto e = d["e"].as<NdArray>();
  EXPECT_EQ(e->shape(), (NdArray::Shape{3, 0}));
  EXPECT_EQ(e->dtype().name, "complex128");
  EXPECT_EQ(d["p"], Value::list({Value(1), Value("x")}));
  // Keys keep the order in which the text gives them.
  EXPECT_EQ(d.as_dict().keys(), (std::vector<Value>{Value("z"), Value("e"), Value("p")}));
}

struct Refused {
  std::string name;
  std::string payload;
};

void PrintTo(const Refused& r, std::ostream* os) { *os << r.name; }

// Builds a payload of one record under the key 'a' from the given field text.
std::string record(const std::string& fields) { return "{'a': {" + fields + "}}"; }
std::string plain_record(const std::string& data) {
  return record("'is_array': False, 'shape': None, 'dtype': None, 'data': " + data);
}
std::string array_record(const std::string& shape, const std::string& dtype, const std::string& data) {
  return record("'is_array': True, 'shape': " + shape + ", 'dtype': " + dtype + ", 'data': " + data);
}

class RefusedPayloads : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedPayloads, AreRefused) { EXPECT_THROW(byte2dict(GetParam().payload), ValueError); }

// Overflow cases: three dimensions of 2^32 give 2^96 elements, and 2^62 float64 elements need 2^65
// bytes. Neither fits 64 bits. `big_dim` exceeds int64, and `partial_element` is 3 bytes, which do
// not make whole uint16 elements.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedPayloads,
    ::testing::Values(
        Refused{"empty", ""}, Refused{"not_a_dict", "[1]"}, Refused{"name", plain_record("x")},
        Refused{"call", plain_record("print(1)")}, Refused{"inf", plain_record("inf")},
        Refused{"huge_float", plain_record("1e999")}, Refused{"hex", plain_record("0x10")},
        Refused{"unknown_escape", plain_record("'\\q'")}, Refused{"comment", "{} # x"},
        Refused{"concatenation", plain_record("'a' 'b'")}, Refused{"bare_tuple", "{}, {}"},
        Refused{"invalid_utf8", plain_record("'\xff'")}, Refused{"nul", std::string("{'\0': 1}", 8)},
        Refused{"deep_nesting", std::string(10000, '[')},
        Refused{"deep_nesting_in_record", plain_record(std::string(300, '[') + std::string(300, ']'))},
        Refused{"record_not_dict", "{'a': 1}"}, Refused{"no_data", record("'is_array': False")},
        Refused{"no_is_array", record("'data': 1")},
        Refused{"no_dtype", record("'is_array': True, 'shape': (1,), 'data': b'x'")},
        Refused{"no_shape", record("'is_array': True, 'dtype': 'uint8', 'data': b'x'")},
        Refused{"unknown_dtype", array_record("(1,)", "'uint7'", "b'x'")},
        Refused{"dtype_not_text", array_record("(1,)", "b'uint8'", "b'x'")},
        Refused{"shape_mismatch", array_record("(2, 2)", "'uint8'", "b'xyz'")},
        Refused{"partial_element", array_record("(1,)", "'uint16'", "b'xyz'")},
        Refused{"shape_overflow", array_record("(4294967296, 4294967296, 4294967296)", "'uint8'", "b'x'")},
        Refused{"shape_overflow_bytes", array_record("(4611686018427387904,)", "'float64'", "b''")},
        Refused{"negative_dim", array_record("(-1,)", "'uint8'", "b''")},
        Refused{"bool_dim", array_record("(True,)", "'uint8'", "b'x'")},
        Refused{"big_dim", array_record("(99999999999999999999,)", "'uint8'", "b'x'")},
        Refused{"shape_not_tuple", array_record("1", "'uint8'", "b'x'")},
        Refused{"data_not_bytes", array_record("(1,)", "'uint8'", "'x'")}),
    [](const auto& info) { return info.param.name; });

TEST(DictToByteTest, RefusesWhatHasNoForm) {
  EXPECT_THROW(dict2byte(Value::list()), TypeError);
  // A cv::Mat nested inside a list has no literal text, so the whole dict is refused with
  // TypeError.
  EXPECT_THROW(dict2byte(Value::dict({{Value("a"), Value::list({Value(cv::Mat(1, 1, CV_8U))})}})), TypeError);
}

// ---- recvall -------------------------------------------------------------------

struct Pair {
  // Descriptors are set to -1 once closed, so the destructor never closes one twice.
  int a = -1, b = -1;
  Pair() {
    int fds[2];
    // A connected pair of Unix stream sockets: bytes written on `b` are read on `a`.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair");
    a = fds[0], b = fds[1];
  }
  ~Pair() {
    if (a >= 0) ::close(a);
    if (b >= 0) ::close(b);
  }
  void close_b() { ::close(b), b = -1; }
};

TEST(RecvallTest, ExactCountOrNone) {
  {
    Pair p;
    // 19 bytes are sent: 16 are read, a count of 0 returns an empty string without reading, and
    // the last 3 remain.
    send_all(p.b, "0123456789abcdefXYZ");
    EXPECT_EQ(recvall(p.a, 16), "0123456789abcdef");
    EXPECT_EQ(recvall(p.a, 0), "");
    EXPECT_EQ(recvall(p.a, 3), "XYZ");
  }
  {
    Pair p;
    send_all(p.b, "0123456789");
    p.close_b();
    EXPECT_EQ(recvall(p.a, 16), std::nullopt);  // closed after 10 of 16 bytes
  }
  {
    Pair p;
    EXPECT_THROW(recvall(p.a, -1), ValueError);
    // A receive on descriptor -1 fails, which surfaces as OSError.
    EXPECT_THROW(recvall(-1, 1), OSError);
  }
}

TEST(RecvallTest, MemoryFollowsTheBytesReceived) {
  Pair p;
  send_all(p.b, std::string(1000, 'x'));
  p.close_b();
  ByteBuffer buf;
  // 256 MiB announced, 1000 bytes sent: the buffer stays small.
  EXPECT_FALSE(internal::recv_exact(p.a, kDefaultMaxPayload, buf));
  EXPECT_EQ(buf.size(), 1000u);
  // recv_exact first reserves min(count, 64 KiB) and grows only when that room is full, which 1000
  // bytes never do.
  EXPECT_LE(buf.capacity(), std::size_t{64} << 10);
}

TEST(RecvallTest, ReusedBufferTakesNoMoreThanTheCount) {
  Pair p;
  send_all(p.b, "abcdef");
  ByteBuffer buf;
  // Room is capped at min(count, capacity) minus the bytes already held, so despite 1000 bytes of
  // room each call takes 3 and leaves "def" in the socket.
  buf.reserve(1000);
  ASSERT_TRUE(internal::recv_exact(p.a, 3, buf));
  EXPECT_EQ(buf.view(), "abc");
  ASSERT_TRUE(internal::recv_exact(p.a, 3, buf));
  EXPECT_EQ(buf.view(), "def");
}

TEST(RecvallTest, ManyMegabytesInPieces) {
  Pair p;
  // Five MiB is past the 1 MiB point where ByteBuffer switches to mapped pages grown by remapping.
  // The i * 7 pattern makes misplaced bytes show up in the comparison.
  std::string big(5 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  // The sender runs on its own thread, because the socket buffers hold less than 5 MiB and sending
  // on this thread would block before anything is received.
  std::thread writer([&] {
    for (std::size_t at = 0; at < big.size(); at += 100000)
      send_all(p.b, std::string_view(big).substr(at, 100000));
  });
  auto got = recvall(p.a, static_cast<std::int64_t>(big.size()));
  writer.join();
  ASSERT_TRUE(got);
  EXPECT_TRUE(*got == big);
}

TEST(SendAllTest, ClosedPeerIsAnError) {
  Pair p;
  // With the peer closed, the send fails with an error. MSG_NOSIGNAL in send_part keeps the
  // process from receiving a signal for it.
  p.close_b();
  EXPECT_THROW(send_all(p.a, std::string(1 << 20, 'x')), OSError);  // no SIGPIPE
}

}  // namespace
}  // namespace mylo::wickam
