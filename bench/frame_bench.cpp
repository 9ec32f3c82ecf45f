// The RGB-D frame on the path of every captured picture: a 1280 x 720 frame
// built from a colour image and a depth map, its 8-bit depth view, and the
// picture the viewer renders of each frame in every display mode.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include "mylo/utils/brindle/rgbd.hpp"
#include "mylo/utils/duskel/rgbd.hpp"

namespace {

using mylo::duskel::RGBD;

// Uniform random values in [0, hi): a colour image, or a depth map around
// the default window with holes.
cv::Mat random_image(int type, double hi) {
  cv::Mat m(720, 1280, type);
  cv::RNG rng(7);
  rng.fill(m, cv::RNG::UNIFORM, 0, hi);
  return m;
}
cv::Mat colour_image() { return random_image(CV_8UC3, 256); }
cv::Mat depth_map() { return random_image(CV_16U, 4000); }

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

// The picture of a frame with both images, work-space outline included.
// Targets on one core: 1 ms for rgb, depth and depth_jet, 5 ms for depth_norm.
void BM_brindle_disp(benchmark::State& state, const char* mode) {
  cv::setNumThreads(1);
  auto frame = mylo::brindle::RGBD::create({.rgb = colour_image(), .depth = depth_map()});
  for (auto _ : state) {
    cv::Mat picture = frame->disp(mode);
    benchmark::DoNotOptimize(picture.data);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame->depth->total() * 3));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_brindle_disp, rgb, "rgb")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_brindle_disp, depth, "depth")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_brindle_disp, depth_jet, "depth_jet")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_brindle_disp, depth_norm, "depth_norm")->Unit(benchmark::kMicrosecond);

}  // namespace
