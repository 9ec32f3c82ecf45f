// Receiving into memory that grows with the bytes that arrive.
#pragma once

#include <cstddef>

#include "mylo/basic/wickam/message.hpp"

namespace mylo::wickam::internal {

// Receives exactly `count` bytes into `out`; false when the peer closed
// first. OSError when a receive fails.
bool recv_exact(int fd, std::size_t count, ByteBuffer& out);

}  // namespace mylo::wickam::internal
