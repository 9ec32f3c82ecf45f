// Receiving into memory that grows with the bytes that arrive.
#pragma once

#include <cstddef>

#include "mylo/basic/wickam/message.hpp"
#include "mylo/utils/tramble/values/export.hpp"

namespace mylo::wickam::internal {

// Receives exactly `count` bytes into `out`; false when the peer closed
// first. OSError when a receive fails. Exported for the tests and the
// benchmark, which read raw replies with it.
MYLO_API bool recv_exact(int fd, std::size_t count, ByteBuffer& out);

}  // namespace mylo::wickam::internal
