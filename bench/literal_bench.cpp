// Literal text of a 1280x720 RGB-D payload, both ways. Throughput is the
// length of the literal text.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "mylo/utils/tramble/values/literal.hpp"

namespace {

std::string random_bytes(std::size_t n, std::mt19937_64& rng) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    std::uint64_t r = rng();
    for (std::size_t k = 0; k < 8 && i + k < n; ++k) s[i + k] = static_cast<char>(r >> (8 * k));
  }
  return s;
}

mylo::Value payload() {
  std::mt19937_64 rng(7);
  return mylo::Value::dict({
      {mylo::Value("rgb"), mylo::Value::bytes(random_bytes(1280 * 720 * 3, rng))},
      {mylo::Value("depth"), mylo::Value::bytes(random_bytes(1280 * 720 * 2, rng))},
      {mylo::Value("shape"), mylo::Value::tuple({mylo::Value(720), mylo::Value(1280), mylo::Value(3)})},
      {mylo::Value("dtype"), mylo::Value("uint8")},
      {mylo::Value("depth_scale"), mylo::Value(0.001)},
      {mylo::Value("frame"), mylo::Value(12345)},
  });
}

void BM_tramble_literal_write(benchmark::State& state) {
  const mylo::Value v = payload();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = mylo::to_literal(v);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_tramble_literal_write)->Unit(benchmark::kMillisecond);

void BM_tramble_literal_read(benchmark::State& state) {
  const std::string text = mylo::to_literal(payload());
  for (auto _ : state) {
    auto v = mylo::parse_literal(text);
    if (!v) state.SkipWithError("payload not read back");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_tramble_literal_read)->Unit(benchmark::kMillisecond);

}  // namespace
