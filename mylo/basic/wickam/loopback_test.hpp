// Test helpers: plain loopback sockets and a server running its accept loop
// on a thread of its own. Every wait is bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "mylo/basic/wickam/internal/console.hpp"
#include "mylo/basic/wickam/internal/receive.hpp"
#include "mylo/basic/wickam/server.hpp"

namespace mylo::wickam::testing {

inline int port_of(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// A connected loopback socket whose receives and sends give up after
// `seconds`; -1 when the connection is refused.
inline int connect_to(int port, double seconds = 20) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  internal::set_timeouts(fd, seconds);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A listening loopback socket on a free port, for scripted peers.
struct Listener {
  int fd = -1;
  int port = 0;
  // `listen` false: the port is held but nothing listens, so connections to
  // it are refused (and no other socket can take it meanwhile).
  explicit Listener(bool listen = true) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (listen && ::listen(fd, 16) != 0))
      throw std::runtime_error("cannot listen on loopback");
    port = port_of(fd);
  }
  ~Listener() { ::close(fd); }
  // The next connection, or -1 after `seconds`.
  int accept(double seconds = 20) const {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(seconds * 1000)) != 1) return -1;
    const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) internal::set_timeouts(c, seconds);
    return c;
  }
};

// One message read from `fd` (nullopt when the peer closes first).
inline std::optional<Value> read_reply(int fd) {
  ByteBuffer buf;
  if (!internal::recv_exact(fd, kHeaderSize, buf)) return std::nullopt;
  const auto n = parse_header(buf.view());
  if (!n) throw ValueError("bad header");
  if (!internal::recv_exact(fd, static_cast<std::size_t>(*n), buf)) return std::nullopt;
  return byte2dict(buf.view());
}

// True when the peer has closed `fd` (a receive gives end of stream or a
// reset) within the socket's time-out.
inline bool closed_by_peer(int fd) {
  char c;
  const ssize_t r = ::recv(fd, &c, 1, 0);
  return r == 0 || (r < 0 && errno == ECONNRESET);
}

// Values equal, arrays (NdArray objects) compared by type, shape and bytes.
inline bool same_value(const Value& a, const Value& b) {
  if (a.is_object() && b.is_object()) return a.as<NdArray>()->equals(*b.as<NdArray>());
  return a == b;
}

// Dicts with the same keys in the same order and the same values.
inline bool same_dict(const Value& a, const Value& b) {
  if (!a.is_dict() || !b.is_dict() || a.size() != b.size()) return false;
  for (const auto& [k, v] : a.as_dict()) {
    const Value* w = b.as_dict().find(k);
    if (!w || !same_value(v, *w)) return false;
  }
  return a.as_dict().keys() == b.as_dict().keys();
}

inline std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Polls `cond` every 10 ms for at most `seconds`.
template <class F>
bool eventually(F cond, double seconds = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A server on a free loopback port with its accept loop on a thread, no
// pause after replies; the accept loop is ended by shutting `sock` down.
template <class Server = ServerThread>
class RunningServer {
 public:
  RunningServer() : RunningServer(std::make_unique<Server>("127.0.0.1", 0)) {}
  // A server made by the caller, bound and not yet listening.
  explicit RunningServer(std::unique_ptr<Server> server) : server_(std::move(server)) {
    server_->reply_pause = 0.0;
    port = port_of(server_->sock);
  }
  void start() {
    // Listening before the loop starts, so connecting at once succeeds
    // (listen() sets up the same listening state again).
    ::listen(server_->sock, 1);
    thread_ = std::thread([this] {
      try {
        server_->listen();
      } catch (...) {
      }
      ended_ = true;
    });
  }
  ~RunningServer() {
    if (thread_.joinable()) {
      // Shut down again until the loop has seen it (it may not be
      // listening yet the first time).
      eventually([this] {
        ::shutdown(server_->sock, SHUT_RDWR);
        return ended_.load();
      });
      thread_.join();
    }
  }
  Server& operator*() { return *server_; }
  Server* operator->() { return server_.get(); }
  int port = 0;

 private:
  std::unique_ptr<Server> server_;
  std::thread thread_;
  std::atomic<bool> ended_{false};
};

}  // namespace mylo::wickam::testing
