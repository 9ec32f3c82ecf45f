// Array operations shown on every displayed frame: the depth map mapped to
// an 8-bit picture, and a picture fitted into the viewer's display box.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "mylo/utils/tramble/arrays/mavren.hpp"

namespace {

using mylo::tramble::Mavren;

// A 1280 x 720 16-bit depth map with values around the display window.
cv::Mat depth_map() {
  cv::Mat depth(720, 1280, CV_16U);
  cv::RNG rng(7);
  rng.fill(depth, cv::RNG::UNIFORM, 0, 4000);
  return depth;
}

void BM_tramble_reval(benchmark::State& state) {
  cv::setNumThreads(1);
  const cv::Mat depth = depth_map();
  for (auto _ : state) {
    cv::Mat u8 = Mavren().reval(depth, {300, 1200, 5, 250}, {}, "uint8");
    benchmark::DoNotOptimize(u8.data);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(depth.total() * depth.elemSize()));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(depth.total()));
}
BENCHMARK(BM_tramble_reval)->Unit(benchmark::kMicrosecond);

// The viewer's step: the size that fits the 1000 x 600 box, then a resize.
void BM_tramble_fix_resize(benchmark::State& state) {
  cv::setNumThreads(1);
  cv::Mat picture(720, 1280, CV_8UC3);
  cv::randu(picture, 0, 256);
  for (auto _ : state) {
    const cv::Size size = Mavren().fix_resize_scale(picture.size(), {1000, 600});
    cv::Mat shown;
    cv::resize(picture, shown, size);
    benchmark::DoNotOptimize(shown.data);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(picture.total() * picture.elemSize()));
}
BENCHMARK(BM_tramble_fix_resize)->Unit(benchmark::kMicrosecond);

}  // namespace
