// ServerThread: the server side of remote detection. listen() runs the
// accept loop on the caller's thread; every accepted connection is served by
// a thread of its own with a loop of exchanges: read one request (a TCP
// message), turn it into a reply with process_received_data (the one
// operation meant for overriding; the base replies with the request), send
// the reply, pause, clear the console, wait for the next request.
//
// Peers may be hostile: a header that is not 16 digits or announces more than
// max_payload bytes, a payload cut short or refused by the reader, a peer
// silent for idle_timeout seconds, a request late for its deadline (its
// header within message_timeout seconds of its first byte, its payload at
// min_payload_rate bytes per second after that), a reply the peer does not
// take for message_timeout seconds: each closes that connection without a
// reply, and the server goes on. At most max_connections connections are
// served at once; when a newcomer finds them all taken, the connection that
// has been idle longest (waiting for its peer) is closed to make room, and
// only when every one is at work is the newcomer closed instead.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "mylo/basic/wickam/message.hpp"
#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/mutex.hpp"
#include "mylo/utils/tramble/values/value.hpp"

namespace mylo::wickam {

namespace internal {
class Pace;
}

// The state of one accepted connection, used by its own thread alone.
struct MYLO_API ClientConnection {
  Socket client;                        // the connected socket
  std::pair<std::string, int> address;  // peer address (dotted IPv4) and port
  std::string length;                   // the 16-byte header of the current request
  Value data;                           // the current request
  // The deadlines of its requests and how long it has been idle (set by
  // the accept loop; listenToClient makes one when there is none).
  std::shared_ptr<internal::Pace> pace;
};

class MYLO_API ServerThread {
 public:
  // Makes the listening socket (IPv4, SO_REUSEADDR) and binds it to (host,
  // port); does not listen yet. OSError when the host cannot be resolved or
  // the address cannot be bound. The default host is the loopback address.
  explicit ServerThread(const std::string& host = "127.0.0.1", int port = 8888);
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;
  // Stops the connections (stop_connections) and closes the socket. The
  // accept loop must have ended before (shut `sock` down to end it).
  virtual ~ServerThread();

  // Prints "<tag> listening a connection", listens (with a backlog of at
  // least max_connections) and accepts connections for ever, starting one
  // thread per connection and joining the threads that have finished.
  // Returns only by the OSError of a failed listen or accept (as when `sock`
  // is shut down).
  void listen() MYLO_EXCLUDES(mu_);
  // The exchange loop of one connection; returns when it has ended (every
  // error is caught there: the connection is closed, nothing printed).
  void listenToClient(ClientConnection& connection);
  // The payload of the current request, as many bytes as the header in
  // `length` announces; nullopt when the peer closes first. ValueError when
  // the header is not 16 digits or announces more than max_payload bytes.
  std::optional<ByteBuffer> receive_data(ClientConnection& connection);
  // The reply to the request in connection.data; the base returns the
  // request itself. Runs on the connection's thread, for several
  // connections at once.
  virtual Value process_received_data(ClientConnection& connection);
  // Sends the reply `rets` on the connection (write_reply, every byte).
  void send_return(ClientConnection& connection, const Value& rets);

  // Shuts down every connection still served and joins its thread (a
  // derived class whose process_received_data uses its own members calls
  // this in its destructor). Idempotent.
  void stop_connections() MYLO_EXCLUDES(mu_);

  // The listening socket.
  const int sock;

  // Settings, read when they are used.
  std::atomic<std::size_t> max_payload{kDefaultMaxPayload};  // bytes
  std::atomic<double> reply_pause{2.0};                      // seconds after each reply
  std::atomic<double> idle_timeout{1200.0};                  // seconds a connection may wait for a request
  // Seconds from a request's first byte by which its header must be in (the
  // payload's time starts then too); also how long a reply may wait for the
  // peer to take more of it.
  std::atomic<double> message_timeout{10.0};
  // Bytes per second a payload must arrive at, after message_timeout.
  std::atomic<double> min_payload_rate{1 << 20};
  std::atomic<std::size_t> max_connections{64};

 protected:
  // How the payload of a request (its header in connection.length) becomes
  // `data`, nullopt when the peer closes first; and how a reply goes out on
  // the connected socket `fd`. Here the TCP message: byte2dict's value, read
  // while the bytes arrive; header and dict2byte payload, written while they
  // are sent. A server speaking another payload form over the same framing
  // replaces both (receive_data gives the payload's bytes); every other step
  // of the exchange loop stays.
  // `buffer` is the connection's memory for payloads, kept from one request
  // to the next up to kKeptPayloadMemory (a long payload's pages are taken
  // once), and handed on to a later connection when this one ends.
  virtual std::optional<Value> read_request(ClientConnection& connection, ByteBuffer& buffer);
  // receive_data into `payload` (the connection's buffer); false when the
  // peer closes first.
  bool receive_data(ClientConnection& connection, ByteBuffer& payload);
  virtual void write_reply(int fd, const Value& rets);

 private:
  struct Worker {
    std::thread thread;
    Socket client;
    std::shared_ptr<internal::Pace> pace;
    std::shared_ptr<std::atomic<bool>> done;
  };
  // The payload length the header in connection.length announces;
  // ValueError when it is not 16 digits or exceeds max_payload.
  std::size_t payload_size(const ClientConnection& connection) const;
  // The clock of a new connection, with the current settings.
  std::shared_ptr<internal::Pace> new_pace() const;
  // Joins the threads that have finished; true when one more connection
  // may be served: fewer than max_connections are, or the longest-idle one
  // has just been closed to make room.
  bool make_room() MYLO_EXCLUDES(mu_);
  void serve(std::unique_ptr<ClientConnection> connection) MYLO_EXCLUDES(mu_);
  // Waits `seconds`; false when the server stops or the connection of
  // `pace` is closed to make room meanwhile.
  bool pause(double seconds, const internal::Pace& pace) MYLO_EXCLUDES(mu_);
  // Payload memory for a new connection: one an ended connection left, or
  // an empty buffer.
  ByteBuffer take_buffer() MYLO_EXCLUDES(spare_mu_);
  // Keeps the memory of an ended connection for a later one (up to
  // kSpareBuffers buffers; the others are freed).
  void give_back(ByteBuffer buffer) MYLO_EXCLUDES(spare_mu_);

  Mutex mu_;
  std::condition_variable_any stop_cv_;
  bool stopping_ MYLO_GUARDED_BY(mu_) = false;
  std::vector<Worker> workers_ MYLO_GUARDED_BY(mu_);
  // Payload buffers of ended connections, each at most kKeptPayloadMemory:
  // a new connection's first request then lands in pages already taken.
  static constexpr std::size_t kSpareBuffers = 4;
  Mutex spare_mu_;
  std::vector<ByteBuffer> spare_ MYLO_GUARDED_BY(spare_mu_);
};

}  // namespace mylo::wickam
