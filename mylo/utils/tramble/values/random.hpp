// The process-wide pseudo-random source. It is made at its first use and
// seeded then, once, from std::random_device; nothing in the library seeds
// it again, so every run draws differently. Calls from several threads are
// serialised by a mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <utility>

#include "mylo/utils/tramble/values/export.hpp"

namespace mylo {

using RandomEngine = std::mt19937_64;

// Two different positions of a list of n entries, in draw order: the first
// uniform over all n, the second uniform over the n - 1 others, so every
// ordered pair is equally likely. ValueError when n < 2.
MYLO_API std::pair<std::size_t, std::size_t> random_pick_two(std::size_t n);

// A real number a + (b - a) * u with u uniform in [0, 1).
MYLO_API double random_uniform(double a, double b);

// A uniform integer from lo to hi, both included. ValueError when lo > hi
// (an empty range).
MYLO_API std::int64_t random_randint(std::int64_t lo, std::int64_t hi);

// Runs fn(engine) with the shared engine held under the lock, for draws of
// other distributions. fn must not call back into these functions.
template <class F>
decltype(auto) with_random_engine(F&& fn);

namespace detail {
struct MYLO_API RandomLock {
  RandomLock();
  ~RandomLock();
  RandomLock(const RandomLock&) = delete;
  RandomLock& operator=(const RandomLock&) = delete;
  RandomEngine& engine;
};
}  // namespace detail

template <class F>
decltype(auto) with_random_engine(F&& fn) {
  detail::RandomLock lock;
  return std::forward<F>(fn)(lock.engine);
}

}  // namespace mylo
