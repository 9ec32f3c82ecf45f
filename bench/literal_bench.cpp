// Literal text of a 1280x720 RGB-D payload, both ways. Throughput is the
// length of the literal text.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "mylo/utils/tramble/values/literal.hpp"
#include "literal_input.hpp"

namespace {

using mylo::bench::payload;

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
