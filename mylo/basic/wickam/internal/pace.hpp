// The clock of one server connection: by when the next bytes of a request
// must arrive, and how long the connection has been idle (for the accept
// loop, which closes the longest-idle connection when the server is full).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>

#include "mylo/basic/wickam/message.hpp"

namespace mylo::wickam::internal {

class Pace {
 public:
  using Clock = std::chrono::steady_clock;

  // Seconds to wait for the first byte of a request; seconds from that
  // byte for the header and for the payload to start; bytes per second the
  // payload must keep up after that. 0 or less: no such bound.
  struct Limits {
    double idle = 1200.0;
    double message = 10.0;
    double min_rate = 0.0;
  };

  explicit Pace(Limits limits) : limits_(limits), last_heard_(Clock::now().time_since_epoch().count()) {}

  // ---- the connection's own thread ----

  // The time by which the next bytes must arrive: while no request is
  // under way, `idle` after the last exchange; once its first byte has come,
  // `message` after that byte, plus the time the payload bytes received so
  // far may take at `min_rate`.
  Clock::time_point deadline() const {
    if (!in_message_) return heard() + seconds(limits_.idle);
    if (limits_.message <= 0) return first_byte_ + seconds(kNever);
    const std::size_t payload = received_ > kHeaderSize ? received_ - kHeaderSize : 0;
    const double rate_time = limits_.min_rate > 0 ? static_cast<double>(payload) / limits_.min_rate : kNever;
    return first_byte_ + seconds(limits_.message + rate_time);
  }
  // `n` more bytes of the current request have arrived.
  void received(std::size_t n) {
    const Clock::time_point now = Clock::now();
    if (!in_message_) first_byte_ = now, in_message_ = true, received_ = 0;
    received_ += n;
    last_heard_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
  }
  // The request is in: the connection goes to work on it. False when it
  // was closed as idle meanwhile (it must not be served then).
  bool begin_work() {
    in_message_ = false;
    State expected = State::kWaiting;
    return state_.compare_exchange_strong(expected, State::kBusy);
  }
  // The reply is out: the connection waits for its next request.
  void end_work() {
    last_heard_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    State expected = State::kBusy;
    state_.compare_exchange_strong(expected, State::kWaiting);
  }

  // ---- the accept loop ----

  // Waiting for its peer (between requests or inside one), so it may be
  // closed to make room.
  bool waiting() const { return state_.load() == State::kWaiting; }
  bool evicted() const { return state_.load() == State::kEvicted; }
  // Since when nothing has come from the peer and no reply has gone out.
  Clock::time_point heard() const {
    return Clock::time_point(Clock::duration(last_heard_.load(std::memory_order_relaxed)));
  }
  // Marks a waiting connection closed as idle (its socket is then shut
  // down); false when it is at work.
  bool evict() {
    State expected = State::kWaiting;
    return state_.compare_exchange_strong(expected, State::kEvicted);
  }

 private:
  enum class State { kWaiting, kBusy, kEvicted };
  static constexpr double kNever = 1e9;  // seconds: about 30 years
  // `s` seconds; none (0 or less) and anything longer than kNever is kNever.
  static Clock::duration seconds(double s) {
    if (!(s > 0) || s > kNever) s = kNever;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
  }

  const Limits limits_;
  std::atomic<Clock::rep> last_heard_;
  std::atomic<State> state_{State::kWaiting};
  // Used by the connection's thread alone.
  bool in_message_ = false;
  Clock::time_point first_byte_{};
  std::size_t received_ = 0;
};

}  // namespace mylo::wickam::internal
