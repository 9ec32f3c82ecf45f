/*
 * Runs each ClientThread exchange on the caller's thread: connect once, send one framed message,
 * then read the length header and exactly that many payload bytes. An exception inside
 * send_and_get_return or sendMessage ends in fail_, which closes the socket and sets spent_, so
 * later exchanges fail too. get_return borrows a process-wide spare buffer when reply_ is empty,
 * and the destructor gives reply_ back when it is larger than the spare.
 */
#include "mylo/basic/wickam/client.hpp"

#include <fmt/core.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "mylo/basic/wickam/internal/codec.hpp"
#include "mylo/basic/wickam/internal/console.hpp"
#include "mylo/basic/wickam/internal/endpoint.hpp"
#include "mylo/basic/wickam/internal/receive.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/mutex.hpp"

namespace mylo::wickam {

namespace {

// Reply memory of a client that is gone, for the next client of the
// process (one buffer, at most kKeptPayloadMemory): a program that makes a
// client per connection does not take fresh pages for every first reply.
struct SpareReply {
  Mutex mu;
  ByteBuffer buffer MYLO_GUARDED_BY(mu);
};

SpareReply& spare_reply() {
  static SpareReply* const spare = new SpareReply;  // clients may outlive static destruction
  return *spare;
}

}  // namespace

ClientThread::ClientThread(std::string host_, int port_) : host(std::move(host_)), port(port_) {}

ClientThread::~ClientThread() {
  reply_.trim(kKeptPayloadMemory);
  if (reply_.capacity() == 0) return;
  SpareReply& spare = spare_reply();
  MutexLock lock(spare.mu);
  // Only a larger buffer replaces the spare, so the spare keeps the biggest one offered.
  if (spare.buffer.capacity() < reply_.capacity()) spare.buffer = std::move(reply_);
}

void ClientThread::connect_() {
  if (spent_) throw OSError("the socket is closed");
  internal::AddrInfo found(nullptr, &::freeaddrinfo);
  int fd = -1;
  try {
    found = internal::resolve_ipv4(host, port);
    fd = internal::ipv4_stream_socket();
  } catch (...) {
    spent_ = true;
    throw;
  }
  // Stored before connecting, so a failed connect leaves the descriptor owned by sock_ for fail_
  // to close.
  sock_ = Socket(fd);
  if (timeout) internal::set_timeouts(fd, *timeout);
  if (::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
    // Copied at once, because building the message below may overwrite errno.
    const int e = errno;
    throw OSError("cannot connect to " + host + ":" + std::to_string(port) + ": " +
                  (e == EINPROGRESS || e == EAGAIN ? std::string("timed out") : std::strerror(e)));
  }
}

void ClientThread::ensure_connected_() {
  // Never reset, so after a failed exchange the next call skips connect_ and fails at the closed
  // socket instead.
  if (server_connected) return;
  internal::say(fmt::format("{} Connecting to server: {}", kTag, host));
  connect_();
  internal::say("Connected ....");
  // Set only after connect_ returns, so after a failed connect the next call runs connect_ again,
  // which then stops at the spent_ check.
  server_connected = true;
}

void ClientThread::fail_() {
  sock_.close();
  spent_ = true;
  reply_.trim(0);  // a spent client keeps no reply memory
  internal::say("socket closed ...");
}

std::optional<Value> ClientThread::send_and_get_return(const Value& aDict) {
  try {
    ensure_connected_();
    send_dict(aDict);
    return get_return();
  } catch (...) {
    fail_();
    return std::nullopt;
  }
}

std::optional<std::string> ClientThread::sendMessage(std::string_view bytes) {
  try {
    ensure_connected_();
    internal::say(fmt::format("{} Sending byte data", kTag));
    std::string message = make_header(bytes.size());
    message.reserve(kHeaderSize + bytes.size());
    message += bytes;
    send_framed_(message);
    // Raw replies bypass reply_, so sendMessage neither borrows nor refills the spare reply
    // memory.
    ByteBuffer buf;
    receive_payload_(buf);
    return std::string(buf.view());
  } catch (...) {
    fail_();
    return std::nullopt;
  }
}

void ClientThread::send_dict(const Value& aDict) {
  internal::say(fmt::format("{} Sending byte data", kTag));
  send_message(sock_.fd(), aDict);
  internal::say("Byte data sent...");
}

void ClientThread::send_framed_(std::string_view message) {
  const int fd = sock_.fd();
  if (fd < 0) throw OSError("send: the socket is not connected");
  send_all(fd, message);
  internal::say("Byte data sent...");
}

void ClientThread::receive_payload_(ByteBuffer& buf, LiteralStreamReader* reader) {
  internal::say(fmt::format("{} Waiting for return", kTag));
  const int fd = sock_.fd();
  if (fd < 0) throw OSError("receive: the socket is not connected");
  if (!internal::recv_exact(fd, kHeaderSize, buf)) throw OSError("the server closed the connection");
  const auto n = parse_header(buf.view());
  if (!n) throw ValueError("reply header is not a decimal number");
  // Checked before any payload byte is read: a header of 1000 against max_payload 999 fails here.
  if (*n > max_payload) throw ValueError("reply payload exceeds the size limit");
  const auto count = static_cast<std::size_t>(*n);
  if (!(reader ? internal::recv_reading(fd, count, buf, *reader) : internal::recv_exact(fd, count, buf)))
    throw OSError("the server closed the connection before the reply was complete");
  internal::say("Return received ...");
}

Value ClientThread::get_return() {
  // Only a client with no reply memory takes the spare.
  if (reply_.capacity() == 0) {
    SpareReply& spare = spare_reply();
    MutexLock lock(spare.mu);
    reply_ = std::move(spare.buffer);
  }
  LiteralStreamReader reader(internal::peer_profile());
  receive_payload_(reply_, &reader);
  std::optional<Value> parsed = reader.finish(reply_.view());
  // Keeps at most kKeptPayloadMemory between exchanges, however large this reply was.
  reply_.trim(kKeptPayloadMemory);
  return internal::records_of(std::move(parsed));
}

}  // namespace mylo::wickam
