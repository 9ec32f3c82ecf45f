// Literal text of a 1280x720 RGB-D payload, both ways, and dicts of 100,000
// integer keys: ordinary ones and ones crafted to share a bucket under an
// unkeyed integer hash (multiples of two of the standard library's bucket
// counts). Throughput is the length of the literal text.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "literal_input.hpp"
#include "mylo/utils/tramble/values/literal.hpp"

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

// The same text under the strict profile, as the TCP message codec reads it,
// on one thread and in parts on four (wall-clock time).
void BM_tramble_literal_read_strict(benchmark::State& state) {
  const std::string text = mylo::to_literal(payload());
  const mylo::LiteralProfile profile{.strict = true, .threads = static_cast<unsigned>(state.range(0))};
  for (auto _ : state) {
    auto v = mylo::parse_literal(text, profile);
    if (!v) state.SkipWithError("payload not read back");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_tramble_literal_read_strict)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// {k0: 0, k1: 1, ...} with 100,000 keys, each `step` times its position.
std::string int_key_dict(std::int64_t step) {
  std::string text = "{";
  for (std::int64_t i = 0; i < 100000; ++i) {
    if (i) text += ", ";
    text += std::to_string(i * step);
    text += ": ";
    text += std::to_string(i);
  }
  text += "}";
  return text;
}

void read_dict(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto v = mylo::parse_literal(text);
    if (!v || v->size() != 100000) state.SkipWithError("dict not read back");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 100000));
}

void BM_tramble_literal_read_int_keys(benchmark::State& state) {
  static const std::string text = int_key_dict(7);
  read_dict(state, text);
}
BENCHMARK(BM_tramble_literal_read_int_keys)->Unit(benchmark::kMillisecond);

void BM_tramble_literal_read_crafted_int_keys(benchmark::State& state) {
  static const std::string text = int_key_dict(std::int64_t{85229} * 172933);
  read_dict(state, text);
}
BENCHMARK(BM_tramble_literal_read_crafted_int_keys)->Unit(benchmark::kMillisecond);

}  // namespace
