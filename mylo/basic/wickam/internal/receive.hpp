// Receiving into memory that grows with the bytes that arrive.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "mylo/basic/wickam/message.hpp"
#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/literal.hpp"

namespace mylo::wickam::internal {

class Pace;

// Receives exactly `count` bytes into `out`; false when the peer closed
// first. OSError when a receive fails. Exported for the tests and the
// benchmark, which read raw replies with it.
MYLO_API bool recv_exact(int fd, std::size_t count, ByteBuffer& out);
// The same, calling `progress` with all bytes received so far after each
// receive (in steps of at most 512 KiB). With a `pace`, each wait for more
// bytes ends at its deadline (OSError "timed out") and the bytes are
// counted in it.
bool recv_exact(int fd, std::size_t count, ByteBuffer& out,
                const std::function<void(std::string_view)>& progress, Pace* pace = nullptr);

// Receives a payload of `count` bytes as recv_exact, giving the text to
// `reader` as it arrives (its value is then records_of(reader.finish(...))).
bool recv_reading(int fd, std::size_t count, ByteBuffer& out, LiteralStreamReader& reader,
                  Pace* pace = nullptr);

}  // namespace mylo::wickam::internal
