// Instance masks: the overlay's decoders and the instance list on a
// 1280 x 720 mask with 40 objects.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include "mylo/utils/tramble/geometry/maskutils.hpp"

namespace {

// There are 40 rectangles, 20 to 79 pixels wide and high, with corners drawn in [0, 1200) by [0,
// 640). The farthest edge is 1199 + 79 = 1278, so each one stays inside 1280 x 720. Later
// rectangles overwrite earlier ones where they overlap.
cv::Mat instance_mask() {
  cv::Mat m = cv::Mat::zeros(720, 1280, CV_16UC1);
  cv::RNG rng(5);
  for (int k = 0; k < 40; ++k) {
    cv::Rect r(rng.uniform(0, 1200), rng.uniform(0, 640), rng.uniform(20, 80), rng.uniform(20, 80));
    // Each instance value is 1000 * (1 + k % 5) + k. For example, k = 7 gives 3007. Values span
    // 1000 to 5039 and are distinct per k.
    m(r).setTo(1000 * (1 + k % 5) + k);
  }
  return m;
}

void BM_tramble_inst2boxes(benchmark::State& state) {
  const cv::Mat m = instance_mask();
  mylo::tramble::MaskUtils mu;
  for (auto _ : state) benchmark::DoNotOptimize(mu.inst2boxes(m));
  // Throughput is the mask's size, 1280 * 720 * 2 bytes, per call.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(m.total() * m.elemSize()));
}
BENCHMARK(BM_tramble_inst2boxes);

void BM_tramble_inst2rgb(benchmark::State& state) {
  const cv::Mat m = instance_mask();
  mylo::tramble::MaskUtils mu;
  for (auto _ : state) benchmark::DoNotOptimize(mu.inst2rgb(m));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(m.total() * m.elemSize()));
}
BENCHMARK(BM_tramble_inst2rgb);

void BM_tramble_extract_ints_mask(benchmark::State& state) {
  const cv::Mat m = instance_mask();
  mylo::tramble::MaskUtils mu;
  for (auto _ : state) benchmark::DoNotOptimize(mu.extract_ints_mask(m));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(m.total() * m.elemSize()));
}
BENCHMARK(BM_tramble_extract_ints_mask);

}  // namespace
