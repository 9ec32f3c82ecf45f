// ClientThread: the client side of remote detection. It holds one TCP
// connection to a server and, per call, sends one request dict as a TCP
// message and returns the reply dict. It starts no thread: every call runs on
// and blocks the caller's thread. The socket is made and connected on the
// first exchange and kept for the later ones; after any failure it is closed
// for good (a caller that wants to try again makes a new client).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "mylo/basic/wickam/message.hpp"
#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/literal.hpp"
#include "mylo/utils/tramble/values/value.hpp"

namespace mylo::wickam {

class MYLO_API ClientThread {
 public:
  // Stores host and port; makes no socket, connects nothing, prints nothing.
  explicit ClientThread(std::string host = "127.0.0.1", int port = 8888);
  ClientThread(const ClientThread&) = delete;
  ClientThread& operator=(const ClientThread&) = delete;
  virtual ~ClientThread();

  // One exchange: on the first call makes the socket and connects to (host,
  // port), printing "<tag> Connecting to server: <host>" and "Connected ....";
  // then send_dict and get_return. Any failure closes the socket for good,
  // prints "socket closed ..." and gives nullopt.
  std::optional<Value> send_and_get_return(const Value& aDict);
  // Writes `aDict` as one TCP message, between "<tag> Sending byte data" and
  // "Byte data sent...". Failures reach the caller (OSError when there is no
  // open connection).
  void send_dict(const Value& aDict);
  // Reads one TCP message and returns its dict, printing "<tag> Waiting for
  // return" and, once the bytes are in, "Return received ...". OSError when
  // the server closes first, ValueError when the reply is refused (a header
  // that is not 16 digits, a payload above max_payload, or one byte2dict
  // refuses).
  Value get_return();

  // One exchange of raw bytes, for a server speaking another payload form
  // over the same framing: sends `bytes` behind the 16-digit length header
  // and returns the reply's payload bytes. Connects, prints and fails as
  // send_and_get_return does (nullopt after any failure, the socket closed
  // for good); a reply above max_payload is a failure.
  std::optional<std::string> sendMessage(std::string_view bytes);

  std::string host;
  int port;
  bool server_connected = false;
  // Seconds a connect, send or receive may wait; nullopt waits for ever.
  std::optional<double> timeout;
  // Largest reply payload accepted, in bytes.
  std::size_t max_payload = kDefaultMaxPayload;

  // The socket's descriptor, -1 before the first exchange and once closed.
  int sock() const { return sock_.fd(); }

 private:
  void connect_();
  // Connects on the first exchange, with its progress lines.
  void ensure_connected_();
  // Sends one framed message between the sending lines.
  void send_framed_(std::string_view message);
  // Receives one framed reply's payload into `buf`, with the waiting lines,
  // giving it to `reader` (when there is one) as it arrives.
  void receive_payload_(ByteBuffer& buf, LiteralStreamReader* reader = nullptr);
  // After a failed exchange: closes the socket for good.
  void fail_();
  Socket sock_;
  bool spent_ = false;  // the socket was closed after a failure
  // Memory for replies, kept from one exchange to the next (up to
  // kKeptPayloadMemory).
  ByteBuffer reply_;
};

}  // namespace mylo::wickam
