#include "mylo/basic/wickam/message.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "mylo/basic/wickam/internal/codec.hpp"
#include "mylo/basic/wickam/internal/receive.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/literal.hpp"

namespace mylo::wickam {

namespace {

// Long byte strings are read in this many parts at once.
unsigned coding_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

// Buffer growth while receiving: the first step, then doubling.
constexpr std::size_t kFirstChunk = std::size_t{64} << 10;

[[noreturn]] void throw_errno(const char* what) {
  const int e = errno;
  if (e == EAGAIN || e == EWOULDBLOCK) throw OSError(std::string(what) + ": timed out");
  throw OSError(std::string(what) + ": " + std::strerror(e));
}

void write_array_record(std::string& out, const NdArray& a) {
  out += "{'is_array': True, 'shape': (";
  char buf[24];
  for (std::size_t i = 0; i < a.ndim(); ++i) {
    if (i) out += ", ";
    out.append(buf, std::to_chars(buf, buf + sizeof buf, a.shape()[i]).ptr);
  }
  if (a.ndim() == 1) out += ',';
  out += "), 'dtype': '";
  out += a.dtype().name;
  out += "', 'data': ";
  append_bytes_literal(out, a.bytes());
  out += '}';
}

void append_payload(std::string& out, const Value& data_dict) {
  if (!data_dict.is_dict())
    throw TypeError("the message must be a dict, not '" + data_dict.type_name() + "'");
  const Dict& d = data_dict.as_dict();
  std::vector<std::optional<NdArray>> arrays;
  arrays.reserve(d.size());
  std::size_t room = 2;
  for (const auto& [key, value] : d) {
    arrays.push_back(internal::array_of(value));
    room += 128 + (arrays.back() ? 4 * arrays.back()->nbytes() : 0);
  }
  out.reserve(out.size() + room);
  out += '{';
  std::size_t i = 0;
  for (const auto& [key, value] : d) {
    if (i) out += ", ";
    append_literal(out, key);
    out += ": ";
    if (const auto& a = arrays[i]) {
      write_array_record(out, *a);
    } else {
      out += "{'is_array': False, 'shape': None, 'dtype': None, 'data': ";
      append_literal(out, value);
      out += '}';
    }
    ++i;
  }
  out += '}';
}

const Value* field(const Dict& record, const char* name) { return record.find(Value(name)); }

NdArray read_array(const Dict& record, const Value& data) {
  const Value* dtype = field(record, "dtype");
  const Value* shape = field(record, "shape");
  if (!dtype || !shape) throw ValueError("array record lacks 'dtype' or 'shape'");
  const ElementType* type = dtype->is_str() ? find_element_type(dtype->as_str()) : nullptr;
  if (!type) throw ValueError("array record names no known element type");
  NdArray::Shape dims = internal::shape_of(*shape);
  if (!data.is_bytes()) throw ValueError("array data is not a byte string");
  return NdArray::from_bytes(*type, std::move(dims), data.as_bytes());
}

}  // namespace

LiteralProfile internal::peer_profile() {
  return LiteralProfile{.strict = true, .threads = coding_threads()};
}

std::optional<NdArray> internal::array_of(const Value& v) {
  if (v.is_array()) return NdArray::from_mat(v.as_array());
  if (v.is_object())
    if (auto a = std::dynamic_pointer_cast<NdArray>(v.as_object())) return *a;
  return std::nullopt;
}

NdArray::Shape internal::shape_of(const Value& shape) {
  if (!shape.is_sequence()) throw ValueError("array shape is not a tuple");
  NdArray::Shape dims;
  dims.reserve(shape.items().size());
  for (const Value& d : shape.items()) {
    if (!d.is_int() || d.is_bigint() || d.as_int() < 0)
      throw ValueError("array shape holds something other than a non-negative integer");
    dims.push_back(d.as_int());
  }
  return dims;
}

bool internal::recv_exact(int fd, std::size_t count, ByteBuffer& out) {
  out.set_size(0);
  out.reserve(std::min(count, kFirstChunk));
  std::size_t have = 0;
  while (have < count) {
    if (have == out.capacity()) out.reserve(std::min(count, 2 * out.capacity()));
    const std::size_t room = std::min(count, out.capacity()) - have;
    const ssize_t r = ::recv(fd, out.data() + have, room, 0);
    if (r == 0) return false;
    if (r < 0) {
      if (errno == EINTR) continue;
      throw_errno("receive");
    }
    have += static_cast<std::size_t>(r);
    out.set_size(have);
  }
  return true;
}

void ByteBuffer::reserve(std::size_t cap) {
  if (cap <= cap_) return;
  void* p = std::realloc(p_, cap);
  if (!p) throw std::bad_alloc();
  p_ = static_cast<char*>(p);
  cap_ = cap;
}

std::string dict2byte(const Value& data_dict) {
  std::string out;
  append_payload(out, data_dict);
  return out;
}

Value byte2dict(std::string_view byteData) {
  std::optional<Value> parsed = parse_literal(byteData, internal::peer_profile());
  if (!parsed) throw ValueError("payload is not literal text");
  if (!parsed->is_dict()) throw ValueError("payload is not a dict");
  Value out = Value::dict();
  Dict& d = out.as_dict();
  for (const auto& [key, record] : parsed->as_dict()) {
    if (!record.is_dict()) throw ValueError("a payload record is not a dict");
    const Dict& r = record.as_dict();
    const Value* data = field(r, "data");
    const Value* is_array = field(r, "is_array");
    if (!data || !is_array) throw ValueError("a payload record lacks 'data' or 'is_array'");
    if (is_array->truthy())
      d.set(key, Value(std::make_shared<NdArray>(read_array(r, *data))));
    else
      d.set(key, *data);
  }
  return out;
}

std::optional<std::string> recvall(int sock, std::int64_t count) {
  if (count < 0) throw ValueError("negative byte count");
  if (count == 0) return std::string();
  ByteBuffer buf;
  if (!internal::recv_exact(sock, static_cast<std::size_t>(count), buf)) return std::nullopt;
  return std::string(buf.view());
}

std::string make_header(std::size_t size) {
  std::string h(kHeaderSize, '0');
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, size).ptr;
  const auto n = static_cast<std::size_t>(end - buf);
  if (n > kHeaderSize) throw ValueError("payload too long for the length header");
  std::memcpy(h.data() + kHeaderSize - n, buf, n);
  return h;
}

std::optional<std::uint64_t> parse_header(std::string_view header) {
  if (header.size() != kHeaderSize) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : header) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

std::string encode_message(const Value& data_dict) {
  std::string out(kHeaderSize, '0');
  append_payload(out, data_dict);
  const std::string h = make_header(out.size() - kHeaderSize);
  std::memcpy(out.data(), h.data(), kHeaderSize);
  return out;
}

void send_all(int sock, std::string_view data) {
  while (!data.empty()) {
    const ssize_t r = ::send(sock, data.data(), data.size(), MSG_NOSIGNAL);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw_errno("send");
    }
    data.remove_prefix(static_cast<std::size_t>(r));
  }
}

Socket::Socket(int fd) : s_(std::make_shared<State>()) { s_->fd = fd; }

Socket::State::~State() {
  if (fd >= 0) ::close(fd);
}

int Socket::fd() const {
  if (!s_) return -1;
  std::lock_guard lock(s_->mu);
  return s_->fd;
}

void Socket::close() {
  if (!s_) return;
  std::lock_guard lock(s_->mu);
  if (s_->fd >= 0) ::close(s_->fd);
  s_->fd = -1;
}

void Socket::shutdown() {
  if (!s_) return;
  std::lock_guard lock(s_->mu);
  if (s_->fd >= 0) ::shutdown(s_->fd, SHUT_RDWR);
}

}  // namespace mylo::wickam
