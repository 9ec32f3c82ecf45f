/*
 * Implements ServerThread over POSIX sockets. The constructor binds the socket, and listen()
 * accepts connections. For each one it asks make_room whether one more may be served, then hands
 * it to serve, which starts a thread running listenToClient. The workers are shared by these paths
 * and kept in workers_ under mu_. stop_connections and pause coordinate through stopping_ and
 * stop_cv_, so a connection waiting after its reply wakes when the server stops or when it is
 * evicted. Payload buffers pass from ended connections to new ones through spare_, under its own
 * mutex spare_mu_.
 */
#include "mylo/basic/wickam/server.hpp"

#include <arpa/inet.h>
#include <fmt/core.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <new>

#include "mylo/basic/wickam/internal/codec.hpp"
#include "mylo/basic/wickam/internal/console.hpp"
#include "mylo/basic/wickam/internal/endpoint.hpp"
#include "mylo/basic/wickam/internal/pace.hpp"
#include "mylo/basic/wickam/internal/receive.hpp"
#include "mylo/utils/tramble/tramble.hpp"

namespace mylo::wickam {

namespace {

// errno is saved before close, which may change it, and the descriptor is closed before the throw,
// so a failed bind keeps no socket open.
int bound_socket(const std::string& host, int port) {
  const internal::AddrInfo found = internal::resolve_ipv4(host, port);
  const int fd = internal::ipv4_stream_socket();
  if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0) {
    const int e = errno;
    ::close(fd);
    throw OSError("cannot bind " + host + ":" + std::to_string(port) + ": " + std::strerror(e));
  }
  return fd;
}

}  // namespace

// sock is const, so it must be set here; if bound_socket throws, no object is made.
ServerThread::ServerThread(const std::string& host, int port) : sock(bound_socket(host, port)) {}

ServerThread::~ServerThread() {
  stop_connections();
  ::close(sock);
}

// The workers are taken out under the lock and joined after it is released, so a connection thread
// that needs mu_ (in pause) can finish and the join can return. stopping_ stays true while
// joining, so serve adds no new worker; it is reset at the end so the server can serve again.
void ServerThread::stop_connections() {
  std::vector<Worker> workers;
  {
    MutexLock lock(mu_);
    stopping_ = true;
    // Shutting each socket down wakes a thread blocked in a receive or send on it.
    for (auto& w : workers_) w.client.shutdown();
    workers.swap(workers_);
  }
  // Wakes the threads in pause, whose predicate now sees stopping_.
  stop_cv_.notify_all();
  for (auto& w : workers)
    if (w.thread.joinable()) w.thread.join();
  MutexLock lock(mu_);
  stopping_ = false;
}

std::shared_ptr<internal::Pace> ServerThread::new_pace() const {
  return std::make_shared<internal::Pace>(internal::Pace::Limits{
      .idle = idle_timeout.load(), .message = message_timeout.load(), .min_rate = min_payload_rate.load()});
}

// Counts the workers that are neither finished nor evicted. Example with max_connections 4 and
// four serving: the waiting one with the oldest heard() is evicted, leaving 3 < 4, so the result
// is true; if none of the four is waiting, the result is false.
bool ServerThread::make_room() {
  MutexLock lock(mu_);
  std::size_t serving = 0;
  Worker* idlest = nullptr;
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done->load()) {
      // done is set only after the body has returned, so this join under mu_ does not wait.
      it->thread.join();  // its body has returned
      it = workers_.erase(it);
      continue;
    }
    if (!it->pace->evicted()) {
      ++serving;
      // Only connections waiting for their peer may give way; the earliest heard() marks the one
      // idle longest.
      if (it->pace->waiting() && (!idlest || it->pace->heard() < idlest->pace->heard())) idlest = &*it;
    }
    ++it;
  }
  if (serving < max_connections.load()) return true;
  // Full: the connection idle longest gives way, unless it went to work
  // meanwhile. Its thread ends as soon as it sees its socket shut down.
  if (!idlest || !idlest->pace->evict()) return false;
  idlest->client.shutdown();
  stop_cv_.notify_all();  // one in its pause after a reply ends it now
  // The evicted connection no longer counts; max_connections is read again for the comparison.
  return serving - 1 < max_connections.load();
}

void ServerThread::listen() {
  internal::say(fmt::format("{} listening a connection", kTag));
  // Room for every connection the server may serve to wait for accept.
  const int backlog = static_cast<int>(std::clamp<std::size_t>(max_connections.load(), SOMAXCONN, INT_MAX));
  if (::listen(sock, backlog) != 0) throw OSError(std::string("listen: ") + std::strerror(errno));
  while (true) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    // SOCK_CLOEXEC keeps the connected descriptor out of child processes.
    const int fd = ::accept4(sock, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      // An interrupted call, or a peer that aborted before accept, is not a failure of the server:
      // the loop goes on.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      throw OSError(std::string("accept: ") + std::strerror(errno));
    }
    auto connection = std::make_unique<ClientConnection>();
    // Owned by the Socket at once, so every early continue below still closes it.
    connection->client = Socket(fd);
    internal::no_delay(fd);
    if (!make_room()) continue;  // every connection at work: the newcomer is closed
    char ip[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
    connection->address = {ip, ntohs(peer.sin_port)};
    // Receives wait by the connection's own deadlines; a send that the peer
    // does not take for message_timeout fails.
    internal::set_timeouts(fd, message_timeout.load());
    connection->pace = new_pace();
    serve(std::move(connection));
  }
}

// mu_ is held while the thread starts and the worker is added, so stop_connections cannot miss
// this worker. Once stopping_ is set, the connection is dropped instead.
void ServerThread::serve(std::unique_ptr<ClientConnection> connection) {
  MutexLock lock(mu_);
  if (stopping_) return;
  // The worker keeps the socket, the pace and the done flag the thread shares, so other threads
  // can shut it down, judge its idleness and see when it has ended.
  Worker w{{}, connection->client, connection->pace, std::make_shared<std::atomic<bool>>(false)};
  try {
    w.thread = std::thread([this, c = std::move(connection), done = w.done]() {
      try {
        listenToClient(*c);
      } catch (...) {
      }
      c->client.close();
      // done is stored last, after close, so make_room joins only a thread with nothing left to
      // do.
      done->store(true);
    });
  } catch (const std::system_error&) {
    return;  // no thread to serve it: the connection is closed
  }
  workers_.push_back(std::move(w));
}

void ServerThread::listenToClient(ClientConnection& connection) {
  try {
    // A connection passed in without going through listen gets its pace here.
    if (!connection.pace) connection.pace = new_pace();
    internal::Pace& pace = *connection.pace;
    // Payloads of this connection, in memory that outlives it.
    struct Lent {
      ServerThread& server;
      ByteBuffer buffer;
      ~Lent() { server.give_back(std::move(buffer)); }
    } lent{*this, take_buffer()};
    ByteBuffer& buffer = lent.buffer;
    while (true) {
      internal::say(fmt::format("{} waiting data", kTag));
      ByteBuffer header;
      // Waits under the pace's deadlines; false means the peer closed.
      if (!internal::recv_exact(connection.client.fd(), kHeaderSize, header, {}, &pace))
        throw OSError("Client disconnected");
      // The header text is kept; payload_size parses it from connection.length.
      connection.length.assign(header.view());
      internal::say(fmt::format("{} Connected to ('{}', {})", kTag, connection.address.first,
                                connection.address.second));
      std::optional<Value> request = read_request(connection, buffer);
      // Trimmed after every request, so one large payload does not hold more than
      // kKeptPayloadMemory afterwards.
      buffer.trim(kKeptPayloadMemory);
      if (!request) throw OSError("Client disconnected");
      // begin_work fails when the connection was evicted while its request arrived.
      if (!pace.begin_work()) break;  // closed as idle meanwhile
      connection.data = std::move(*request);
      request.reset();
      internal::say(fmt::format("{}  Data received", kTag));
      Value rets = process_received_data(connection);
      internal::say(fmt::format("{}  Data processed", kTag));
      send_return(connection, rets);
      internal::say(fmt::format("{}  Return sent", kTag));
      // Marks the connection as waiting again, which makes it a candidate for eviction during the
      // pause.
      pace.end_work();
      // false when the server stops or the connection is evicted in its pause.
      if (!pause(reply_pause.load(), pace)) break;
      tramble::Tramble().clscr();
    }
  } catch (...) {
  }
  // Closing here covers every way out of the loop.
  connection.client.close();
}

ByteBuffer ServerThread::take_buffer() {
  MutexLock lock(spare_mu_);
  if (spare_.empty()) return ByteBuffer();
  ByteBuffer b(std::move(spare_.back()));
  spare_.pop_back();
  return b;
}

void ServerThread::give_back(ByteBuffer buffer) {
  buffer.trim(kKeptPayloadMemory);
  // A buffer trimmed to nothing holds no memory worth keeping.
  if (buffer.capacity() == 0) return;
  MutexLock lock(spare_mu_);
  // At most kSpareBuffers are kept; one beyond that is freed when `buffer` goes out of scope.
  if (spare_.size() >= kSpareBuffers) return;
  try {
    spare_.push_back(std::move(buffer));
  } catch (const std::bad_alloc&) {  // not kept, then
  }
}

std::size_t ServerThread::payload_size(const ClientConnection& connection) const {
  const auto n = parse_header(connection.length);
  if (!n) throw ValueError("request header is not a decimal number");
  // The limit itself is allowed: with max_payload 1000, a header of 1000 passes and one of 1001 is
  // refused.
  if (*n > max_payload.load()) throw ValueError("request payload exceeds the size limit");
  return static_cast<std::size_t>(*n);
}

std::optional<ByteBuffer> ServerThread::receive_data(ClientConnection& connection) {
  ByteBuffer payload;
  if (!receive_data(connection, payload)) return std::nullopt;
  return payload;
}

bool ServerThread::receive_data(ClientConnection& connection, ByteBuffer& payload) {
  return internal::recv_exact(connection.client.fd(), payload_size(connection), payload, {},
                              connection.pace.get());
}

Value ServerThread::process_received_data(ClientConnection& connection) { return connection.data; }

void ServerThread::send_return(ClientConnection& connection, const Value& rets) {
  write_reply(connection.client.fd(), rets);
}

std::optional<Value> ServerThread::read_request(ClientConnection& connection, ByteBuffer& buffer) {
  const std::size_t n = payload_size(connection);
  LiteralStreamReader reader(internal::peer_profile());
  // The reader is fed while recv_reading fills the buffer; finish then gives the parsed value to
  // records_of.
  if (!internal::recv_reading(connection.client.fd(), n, buffer, reader, connection.pace.get()))
    return std::nullopt;
  return internal::records_of(reader.finish(buffer.view()));
}

void ServerThread::write_reply(int fd, const Value& rets) { send_message(fd, rets); }

bool ServerThread::pause(double seconds, const internal::Pace& pace) {
  MutexLock lock(mu_);
  // The clamp to [0, 1e9] turns negative or huge settings into a valid duration. wait_for yields
  // true when the predicate holds, so pause returns false on stop or eviction and true when the
  // time runs out.
  return !stop_cv_.wait_for(mu_, std::chrono::duration<double>(std::clamp(seconds, 0.0, 1e9)), [&] {
    // Tells the thread-safety analysis that mu_ is held inside the predicate, where stopping_ is
    // read.
    mu_.assert_held();
    return stopping_ || pace.evicted();
  });
}

}  // namespace mylo::wickam
