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

// A new IPv4 stream socket (close-on-exec) with address reuse set. OSError
// when none can be made.
int ipv4_stream_socket();

}  // namespace mylo::wickam::internal
