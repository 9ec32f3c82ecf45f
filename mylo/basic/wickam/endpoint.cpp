/*
 * Makes IPv4 TCP endpoints: resolve_ipv4 looks up host:port and hands the result list to an
 * AddrInfo that frees it, while ipv4_stream_socket opens a close-on-exec stream socket with
 * address reuse and TCP_NODELAY set. Lookup and socket failures become OSError.
 */
#include "mylo/basic/wickam/internal/endpoint.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::wickam::internal {

AddrInfo resolve_ipv4(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // getaddrinfo takes the port as a service string, e.g. 9123 becomes "9123".
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) throw OSError("cannot resolve '" + host + "': " + ::gai_strerror(rc));
  // From here the unique_ptr owns the list, and freeaddrinfo runs when it is destroyed.
  return AddrInfo(found, &::freeaddrinfo);
}

int ipv4_stream_socket() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw OSError(std::string("socket: ") + std::strerror(errno));
  // SO_REUSEADDR lets a port be bound again while earlier connections on it remain in TIME_WAIT.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  no_delay(fd);
  return fd;
}

void no_delay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // a hint: nothing to report
}

}  // namespace mylo::wickam::internal
