// The TCP message of remote detection: a 16-byte header holding the payload's
// length in ASCII decimal digits, then the payload, the UTF-8 literal text of
// one dictionary. Each value of that dictionary is an array record:
//
//   {'is_array': True, 'shape': (480, 640, 3), 'dtype': 'uint8', 'data': b'...'}
//   {'is_array': False, 'shape': None, 'dtype': None, 'data': <the plain value>}
//
// Arrays travel as their element bytes in row-major order and native byte
// order. Payloads come from peers that may be hostile: the reader accepts
// only the literal forms the writer writes (the strict profile of the
// literal reader), checks every array record, and the receivers refuse a
// payload above a size cap before they allocate anything for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/mutex.hpp"
#include "mylo/utils/tramble/values/ndarray.hpp"
#include "mylo/utils/tramble/values/value.hpp"

namespace mylo::wickam {

// Size of the length header.
inline constexpr std::size_t kHeaderSize = 16;
// Default cap on the payload a receiver accepts.
inline constexpr std::size_t kDefaultMaxPayload = std::size_t{256} << 20;
// Payload memory up to this size is kept by a connection between messages.
inline constexpr std::size_t kKeptPayloadMemory = std::size_t{32} << 20;
// Mark in front of the progress lines of the client and the server.
inline constexpr std::string_view kTag = "++++++++++";

// The payload of `data_dict` (a dict of names to values): cv::Mat values and
// NdArray objects become array records, every other value a plain record.
// TypeError when `data_dict` is not a dict or a plain value has no literal
// text (an array or object nested inside it).
MYLO_API std::string dict2byte(const Value& data_dict);

// The dict a payload holds, in the order of the text, arrays rebuilt as
// NdArray objects of their exact shape. ValueError when the payload is
// refused: invalid UTF-8, text outside the literal forms (nesting deeper than
// the reader's bound included), not one dict, a record that is not a dict or
// lacks `data` or `is_array`, an array record without a known `dtype`, a
// `shape` that is not a tuple or list of non-negative integers, `data` that
// is not a byte string, or an element count that differs from the shape's.
MYLO_API Value byte2dict(std::string_view byteData);

// Received bytes, in a buffer that grows without copying what it holds:
// from a megabyte on, its memory is mapped from the system and grown by
// remapping the pages. Pages are only taken as the bytes are written.
class MYLO_API ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ByteBuffer(ByteBuffer&& o) noexcept : p_(o.p_), size_(o.size_), cap_(o.cap_) {
    o.p_ = nullptr, o.size_ = o.cap_ = 0;
  }
  ByteBuffer& operator=(ByteBuffer&& o) noexcept {
    if (this != &o) {
      release();
      p_ = o.p_, size_ = o.size_, cap_ = o.cap_;
      o.p_ = nullptr, o.size_ = o.cap_ = 0;
    }
    return *this;
  }
  ~ByteBuffer();

  // Makes room for at least `cap` bytes, keeping the content.
  void reserve(std::size_t cap);
  // Gives the memory back when it holds more than `keep` bytes of room (a
  // buffer kept between messages holds no more than a usual one needs).
  void trim(std::size_t keep);
  char* data() { return p_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return cap_; }
  void set_size(std::size_t n) { size_ = n; }
  std::string_view view() const { return {p_, size_}; }

 private:
  void release() noexcept;  // the memory, mapped or not (by its size)
  char* p_ = nullptr;
  std::size_t size_ = 0, cap_ = 0;
};

// Exactly `count` bytes received from the connected socket `sock`, or
// nullopt when the peer closes the connection first. Memory grows with the
// bytes received, not with `count`. OSError when the receive fails (a
// time-out included); ValueError for a negative count.
MYLO_API std::optional<std::string> recvall(int sock, std::int64_t count);

// The header of a payload of `size` bytes: 16 digits, padded with '0'.
// ValueError when the size does not fit.
MYLO_API std::string make_header(std::size_t size);
// The payload length a header gives, or nullopt when `header` is not
// exactly 16 ASCII decimal digits.
MYLO_API std::optional<std::uint64_t> parse_header(std::string_view header);
// Header and payload of `data_dict` as one buffer (as dict2byte).
MYLO_API std::string encode_message(const Value& data_dict);

// Sends the header and payload of `data_dict` (as encode_message) on `sock`,
// written piece by piece while it is sent: the elements of an array go from
// its buffer to the socket through a small buffer. TypeError as dict2byte,
// before anything is sent; OSError when `sock` is -1 or a send fails.
MYLO_API void send_message(int sock, const Value& data_dict);

// Sends every byte of `data` on `sock` (a write to a closed connection is an
// ordinary failure, never a signal). OSError on failure.
MYLO_API void send_all(int sock, std::string_view data);

// A socket descriptor shared between the thread that uses it and one that
// may need to wake it (shutdown). Only the user closes it; shutdown() after
// close() does nothing, so no other descriptor is ever touched.
class MYLO_API Socket {
 public:
  Socket() = default;
  explicit Socket(int fd);
  // Descriptor, -1 when there is none or it is closed.
  int fd() const;
  bool is_open() const { return fd() >= 0; }
  // Closes the descriptor (idempotent).
  void close();
  // Shuts both directions down, so a blocked receive or send returns.
  void shutdown();

 private:
  struct State {
    mutable Mutex mu;
    int fd MYLO_GUARDED_BY(mu) = -1;
    ~State();
  };
  std::shared_ptr<State> s_;
};

}  // namespace mylo::wickam
