/*
 * One shared std::mt19937_64 engine, seeded on first use, with three draws built on it. Every draw
 * goes through with_random_engine, whose detail::RandomLock locks the shared mutex in its
 * constructor and unlocks it in its destructor, so the engine is only used while that lock is
 * held. random_pick_two and random_randint reject bad arguments with ValueError before they take
 * the lock.
 */
#include "mylo/utils/tramble/values/random.hpp"

#include <array>
#include <mutex>

#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo {

namespace {

// Keeps the mutex and the engine together, so both are built in the same first call to source().
struct Source {
  std::mutex mutex;
  RandomEngine engine;
  Source() {
    std::random_device dev;
    // Eight 32-bit words from random_device, mixed by seed_seq, give the 64-bit engine far more
    // seed state than a single word.
    std::array<std::uint32_t, 8> words;
    for (auto& w : words) w = dev();
    std::seed_seq seq(words.begin(), words.end());
    engine.seed(seq);
  }
};

// A function-local static is initialised once even when several threads call this first at the
// same moment.
Source& source() {
  static Source s;  // made at first use, never when the library is loaded
  return s;
}

// Uniform in [0, n) without modulo bias.
std::uint64_t below(RandomEngine& eng, std::uint64_t n) {
  // Callers pass n of at least 1; the distribution is inclusive, hence n - 1.
  return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(eng);
}

}  // namespace

namespace detail {
// The lock is held exactly as long as the RandomLock object lives.
RandomLock::RandomLock() : engine(source().engine) { source().mutex.lock(); }
RandomLock::~RandomLock() { source().mutex.unlock(); }
}  // namespace detail

std::pair<std::size_t, std::size_t> random_pick_two(std::size_t n) {
  if (n < 2) throw ValueError("sample larger than population");
  return with_random_engine([n](RandomEngine& eng) {
    auto a = static_cast<std::size_t>(below(eng, n));
    // The second draw has n - 1 choices and is then shifted past a. For n = 6 and a = 2, draws 0
    // and 1 stay as they are and 2..4 become 3..5, so b covers the five other positions with equal
    // chance.
    auto b = static_cast<std::size_t>(below(eng, n - 1));
    if (b >= a) ++b;
    return std::pair<std::size_t, std::size_t>(a, b);
  });
}

double random_uniform(double a, double b) {
  double u =
      with_random_engine([](RandomEngine& eng) { return static_cast<double>(eng() >> 11) * 0x1.0p-53; });
  return a + (b - a) * u;
}

std::int64_t random_randint(std::int64_t lo, std::int64_t hi) {
  if (lo > hi)
    throw ValueError("empty range for randint (" + std::to_string(lo) + ", " + std::to_string(hi) + ")");
  return with_random_engine(
      [lo, hi](RandomEngine& eng) { return std::uniform_int_distribution<std::int64_t>(lo, hi)(eng); });
}

}  // namespace mylo
