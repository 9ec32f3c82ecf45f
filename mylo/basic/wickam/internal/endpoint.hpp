// IPv4 TCP end points shared by the client and the servers.
#pragma once

#include <netdb.h>

#include <memory>
#include <string>

namespace mylo::wickam::internal {

using AddrInfo = std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)>;

// The IPv4 stream address of host:port. OSError naming the host when it
// cannot be resolved.
AddrInfo resolve_ipv4(const std::string& host, int port);

// A new IPv4 stream socket (close-on-exec) with address reuse set, sending
// without delay (no_delay). OSError when none can be made.
int ipv4_stream_socket();
// Sets TCP_NODELAY on the stream socket `fd`: a message's last short
// segment goes out at once instead of waiting for the acknowledgement of an
// earlier one, which the peer may hold back for tens of milliseconds.
void no_delay(int fd);

}  // namespace mylo::wickam::internal
