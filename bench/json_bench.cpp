// JSON of a large COCO annotation file: reading text into values and writing
// values as text.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "json_input.hpp"
#include "mylo/utils/tramble/values/json.hpp"

namespace {

using mylo::Value;

// The document is a function-local static, so it is built once on first call and shared by both
// benchmarks. Building it never falls inside a timed loop.
const Value& coco() {
  static const Value doc = mylo::bench::make_coco();
  return doc;
}

// The read benchmark parses the writer's own output for the shared document, so both directions
// handle the same content.
const std::string& coco_text() {
  static const std::string text = mylo::json_dumps(coco());
  return text;
}

void BM_tramble_json_read(benchmark::State& state) {
  const std::string& text = coco_text();
  for (auto _ : state) benchmark::DoNotOptimize(mylo::json_parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_tramble_json_read)->Unit(benchmark::kMillisecond);

void BM_tramble_json_write(benchmark::State& state) {
  const Value& doc = coco();
  // This sums the length over every iteration, so SetBytesProcessed receives the total written
  // rather than one pass's size.
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = mylo::json_dumps(doc);
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_tramble_json_write)->Unit(benchmark::kMillisecond);

}  // namespace
