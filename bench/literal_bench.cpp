// Literal text of a 1280x720 RGB-D payload, both ways, and dicts of 100,000
// integer keys: ordinary ones and ones crafted to share a bucket under an
// unkeyed integer hash (multiples of two of the standard library's bucket
// counts). Throughput is the length of the literal text.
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
