// The RGB-D frame on the path of every captured picture: a 1280 x 720 frame
// built from a colour image and a depth map, and its 8-bit depth view.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include "mylo/utils/duskel/rgbd.hpp"

namespace {

using mylo::duskel::RGBD;

cv::Mat colour_image() {
  cv::Mat rgb(720, 1280, CV_8UC3);
  cv::RNG rng(3);
  rng.fill(rgb, cv::RNG::UNIFORM, 0, 256);
  return rgb;
}

// Depth values around the default window, with holes.
cv::Mat depth_map() {
  cv::Mat depth(720, 1280, CV_16U);
  cv::RNG rng(7);
  rng.fill(depth, cv::RNG::UNIFORM, 0, 4000);
  return depth;
}

// Construction from arrays, without inpainting or filtering: copies of both
// images, the size and the full-image work space.
void BM_duskel_construct(benchmark::State& state) {
  cv::setNumThreads(1);
  const cv::Mat rgb = colour_image(), depth = depth_map();
  for (auto _ : state) {
    auto frame = RGBD::create({.rgb = rgb, .depth = depth});
    benchmark::DoNotOptimize(frame.get());
  }
  const auto bytes = rgb.total() * rgb.elemSize() + depth.total() * depth.elemSize();
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_duskel_construct)->Unit(benchmark::kMicrosecond);

void BM_duskel_depth_U8(benchmark::State& state) {
  cv::setNumThreads(1);
  auto frame = RGBD::create({.depth = depth_map()});
  for (auto _ : state) {
    cv::Mat u8 = frame->depth_U8();
    benchmark::DoNotOptimize(u8.data);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame->depth->total() * 2));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(frame->depth->total()));
}
BENCHMARK(BM_duskel_depth_U8)->Unit(benchmark::kMicrosecond);

}  // namespace
