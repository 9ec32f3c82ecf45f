#include "mylo/basic/wickam/message.hpp"

#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "mylo/basic/wickam/internal/codec.hpp"
#include "mylo/basic/wickam/internal/pace.hpp"
#include "mylo/basic/wickam/internal/receive.hpp"
#include "mylo/utils/tramble/values/cores.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/literal.hpp"

namespace mylo::wickam {

namespace {

// Long byte strings are read in this many parts at once (as many as the
// process has cores, at most 4). Asked of the system once.
unsigned coding_threads() {
  static const unsigned n = std::clamp(usable_cores(), 1u, 4u);
  return n;
}

// Buffer growth while receiving: the first step, then doubling.
constexpr std::size_t kFirstChunk = std::size_t{64} << 10;
// Buffers of this size and more are mapped pages (ByteBuffer).
constexpr std::size_t kMapFrom = std::size_t{1} << 20;
constexpr std::size_t kPage = 4096;

// Most bytes received at once while the text is read as it arrives.
constexpr std::size_t kProgressStep = std::size_t{512} << 10;

[[noreturn]] void throw_errno(const char* what) {
  const int e = errno;
  if (e == EAGAIN || e == EWOULDBLOCK) throw OSError(std::string(what) + ": timed out");
  throw OSError(std::string(what) + ": " + std::strerror(e));
}

// Sends every byte of `data`, one part of a message: all parts but the last
// are sent with MSG_MORE, so the system sends full segments, not a short one
// at the end of every part.
void send_part(int fd, std::string_view data, bool last) {
  const int flags = MSG_NOSIGNAL | (last ? 0 : MSG_MORE);
  while (!data.empty()) {
    const ssize_t r = ::send(fd, data.data(), data.size(), flags);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw_errno("send");
    }
    data.remove_prefix(static_cast<std::size_t>(r));
  }
}

// Bytes sent per send call when a message is written straight to a socket.
constexpr std::size_t kSendChunk = std::size_t{256} << 10;

// The payload of a dict as pieces: literal text, and the literal text of
// array elements, written from the array's own buffer when it is needed.
class PayloadWriter {
 public:
  explicit PayloadWriter(const Value& data_dict) {
    if (!data_dict.is_dict())
      throw TypeError("the message must be a dict, not '" + data_dict.type_name() + "'");
    text_ += '{';
    std::size_t i = 0;
    for (const auto& [key, value] : data_dict.as_dict()) {
      if (i++) text_ += ", ";
      append_literal(text_, key);
      text_ += ": ";
      if (std::optional<NdArray> a = internal::array_of(value)) {
        write_array_record(std::move(*a));
      } else {
        text_ += "{'is_array': False, 'shape': None, 'dtype': None, 'data': ";
        append_literal(text_, value);
        text_ += '}';
      }
    }
    text_ += '}';
    end_piece();
    for (const Piece& p : pieces_) size_ += p.bytes ? p.bytes->size() : p.text.size();
  }

  std::size_t size() const { return size_; }

  // Writes the payload to out[0, size()), with kSlack more bytes of room.
  void write_to(char* out) {
    char* const end = out + size_ + kSlack;
    for (Piece& p : pieces_) {
      if (p.bytes) {
        while (!p.bytes->done()) out += p.bytes->write(out, static_cast<std::size_t>(end - out));
      } else {
        std::memcpy(out, p.text.data(), p.text.size());
        out += p.text.size();
      }
    }
  }
  // Room past the end that write_to may overwrite.
  static constexpr std::size_t kSlack = 64;

  // Sends `header` and the payload on `fd`, written piece by piece into one
  // buffer that is sent whenever it is full.
  void send(int fd, std::string_view header) {
    const std::unique_ptr<char[]> buf(new char[kSendChunk]);
    produce(header, buf.get(), [&](char* full, std::size_t used, bool last) {
      send_part(fd, std::string_view(full, used), last);
      return full;
    });
  }

 private:
  // Writes header and payload into buffers of kSendChunk bytes, starting
  // with `buf`; emit(buffer, used, last) hands a buffer over and returns the
  // next. Every buffer but the last is full (but for an escape that did not
  // fit), the last is not empty.
  template <class Emit>
  void produce(std::string_view header, char* buf, Emit&& emit) {
    std::size_t used = 0;
    auto flush = [&] {
      buf = emit(buf, used, false);
      used = 0;
    };
    auto put = [&](std::string_view text) {
      while (!text.empty()) {
        if (used == kSendChunk) flush();
        const std::size_t n = std::min(text.size(), kSendChunk - used);
        std::memcpy(buf + used, text.data(), n);
        used += n;
        text.remove_prefix(n);
      }
    };
    put(header);
    for (Piece& p : pieces_) {
      if (!p.bytes) {
        put(p.text);
        continue;
      }
      while (!p.bytes->done()) {
        const std::size_t n = p.bytes->write(buf + used, kSendChunk - used);
        used += n;
        if (n == 0) flush();
      }
    }
    emit(buf, used, true);
  }

  struct Piece {
    std::string text;
    NdArray array;  // keeps the elements that `bytes` reads alive
    std::optional<BytesLiteralWriter> bytes;
  };

  void end_piece() {
    if (!text_.empty()) pieces_.push_back(Piece{std::move(text_), NdArray(), std::nullopt});
    text_.clear();
  }

  void write_array_record(NdArray a) {
    text_ += "{'is_array': True, 'shape': (";
    char buf[24];
    for (std::size_t i = 0; i < a.ndim(); ++i) {
      if (i) text_ += ", ";
      text_.append(buf, std::to_chars(buf, buf + sizeof buf, a.shape()[i]).ptr);
    }
    if (a.ndim() == 1) text_ += ',';
    text_ += "), 'dtype': '";
    text_ += a.dtype().name;
    text_ += "', 'data': ";
    end_piece();
    Piece p{std::string(), std::move(a), std::nullopt};
    p.bytes.emplace(p.array.bytes());
    pieces_.push_back(std::move(p));
    text_ += '}';
  }

  std::string text_;  // the text piece being written
  std::vector<Piece> pieces_;
  std::size_t size_ = 0;
};

void append_payload(std::string& out, const Value& data_dict) {
  PayloadWriter payload(data_dict);
  const std::size_t base = out.size();
  out.resize(base + payload.size() + PayloadWriter::kSlack);
  payload.write_to(out.data() + base);
  out.resize(base + payload.size());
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
  // The decoded payload is dropped once read: the array takes its bytes over.
  return NdArray::adopt_bytes(*type, std::move(dims), data);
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
  return recv_exact(fd, count, out, {});
}

namespace {

// Waits until `fd` has bytes to read (or is closed), at most until the
// deadline of `pace`. OSError when the deadline passes first.
void await_bytes(int fd, const internal::Pace& pace) {
  while (true) {
    const auto left = pace.deadline() - internal::Pace::Clock::now();
    if (left <= internal::Pace::Clock::duration::zero()) throw OSError("receive: timed out");
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<decltype(ms)>(ms, 1 << 30)));
    if (r > 0) return;
    if (r < 0 && errno != EINTR) throw_errno("poll");
  }
}

}  // namespace

bool internal::recv_exact(int fd, std::size_t count, ByteBuffer& out,
                          const std::function<void(std::string_view)>& progress, Pace* pace) {
  out.set_size(0);
  out.reserve(std::min(count, kFirstChunk));
  std::size_t have = 0;
  while (have < count) {
    if (have == out.capacity()) out.reserve(std::min(count, 2 * out.capacity()));
    std::size_t room = std::min(count, out.capacity()) - have;
    if (progress) room = std::min(room, kProgressStep);
    if (pace) await_bytes(fd, *pace);
    const ssize_t r = ::recv(fd, out.data() + have, room, 0);
    if (r == 0) return false;
    if (r < 0) {
      if (errno == EINTR) continue;
      throw_errno("receive");
    }
    have += static_cast<std::size_t>(r);
    out.set_size(have);
    if (pace) pace->received(static_cast<std::size_t>(r));
    if (progress) progress(out.view());
  }
  return true;
}

bool internal::recv_reading(int fd, std::size_t count, ByteBuffer& out, LiteralStreamReader& reader,
                            Pace* pace) {
  reader.expect_size(count);
  return recv_exact(
      fd, count, out, [&](std::string_view text) { reader.advance(text); }, pace);
}

// From kMapFrom bytes of room on, the memory is mapped pages.
void ByteBuffer::release() noexcept {
  if (cap_ >= kMapFrom)
    ::munmap(p_, cap_);
  else
    std::free(p_);
}

ByteBuffer::~ByteBuffer() { release(); }

void ByteBuffer::trim(std::size_t keep) {
  if (cap_ <= keep) return;
  release();
  p_ = nullptr, size_ = cap_ = 0;
}

void ByteBuffer::reserve(std::size_t cap) {
  if (cap <= cap_) return;
  if (cap < kMapFrom) {
    void* p = std::realloc(p_, cap);
    if (!p) throw std::bad_alloc();
    p_ = static_cast<char*>(p);
    cap_ = cap;
    return;
  }
  cap = (cap + kPage - 1) & ~(kPage - 1);
  const bool mapped = cap_ >= kMapFrom;
  void* p = mapped ? ::mremap(p_, cap_, cap, MREMAP_MAYMOVE)
                   : ::mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  if (!mapped) {
    if (size_) std::memcpy(p, p_, size_);
    std::free(p_);
  }
  p_ = static_cast<char*>(p);
  cap_ = cap;
}

std::string dict2byte(const Value& data_dict) {
  std::string out;
  append_payload(out, data_dict);
  return out;
}

Value byte2dict(std::string_view byteData) {
  return internal::records_of(parse_literal(byteData, internal::peer_profile()));
}

Value internal::records_of(std::optional<Value> parsed) {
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

void send_message(int sock, const Value& data_dict) {
  PayloadWriter payload(data_dict);
  if (sock < 0) throw OSError("send: the socket is not connected");
  payload.send(sock, make_header(payload.size()));
}

void send_all(int sock, std::string_view data) { send_part(sock, data, true); }

Socket::Socket(int fd) : s_(std::make_shared<State>()) {
  MutexLock lock(s_->mu);
  s_->fd = fd;
}

Socket::State::~State() {
  if (fd >= 0) ::close(fd);
}

int Socket::fd() const {
  if (!s_) return -1;
  MutexLock lock(s_->mu);
  return s_->fd;
}

void Socket::close() {
  if (!s_) return;
  MutexLock lock(s_->mu);
  if (s_->fd >= 0) ::close(s_->fd);
  s_->fd = -1;
}

void Socket::shutdown() {
  if (!s_) return;
  MutexLock lock(s_->mu);
  if (s_->fd >= 0) ::shutdown(s_->fd, SHUT_RDWR);
}

}  // namespace mylo::wickam
