// Surface normals of a 1280 x 720 16-bit depth map: the 8-bit normal
// picture of the frame's "depth_norm" display, and the normal map with its
// gradient-weighted mean normal, by one triangle per pixel (tramble) and by
// the mean of eight (mavren).
#include <benchmark/benchmark.h>

#include <cmath>
#include <opencv2/core.hpp>

#include "mylo/utils/mavren/mavren.hpp"
#include "mylo/utils/tramble/arrays/mavren.hpp"

namespace {

// A table-top scene: a tilted plane at about 800 counts with a raised box
// and a ripple, plus a hole of missing depth (0).
cv::Mat make_depth() {
  cv::Mat depth(720, 1280, CV_16U);
  for (int y = 0; y < depth.rows; ++y) {
    auto* row = depth.ptr<std::uint16_t>(y);
    for (int x = 0; x < depth.cols; ++x) {
      double z = 700.0 + 0.15 * y + 0.05 * x + 6.0 * std::sin(x * 0.05) * std::cos(y * 0.07);
      if (x > 400 && x < 700 && y > 250 && y < 500) z -= 120.0;
      if (x > 1000 && x < 1060 && y > 100 && y < 140) z = 0.0;
      row[x] = static_cast<std::uint16_t>(z);
    }
  }
  return depth;
}

void BM_tramble_normal_map_u8(benchmark::State& state) {
  const cv::Mat depth = make_depth();
  const mylo::tramble::Mavren mavren;
  for (auto _ : state) {
    cv::Mat picture = mavren.get_mat_normal_map_U8(depth);
    benchmark::DoNotOptimize(picture.data);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(depth.total() * depth.elemSize()));
}
BENCHMARK(BM_tramble_normal_map_u8)->Unit(benchmark::kMillisecond);

void BM_tramble_mat_normals(benchmark::State& state) {
  const cv::Mat depth = make_depth();
  const mylo::tramble::Mavren mavren;
  for (auto _ : state) {
    auto [normals, mean] = mavren.get_mat_normals(depth);
    benchmark::DoNotOptimize(normals.data);
    benchmark::DoNotOptimize(mean);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(depth.total() * depth.elemSize()));
}
BENCHMARK(BM_tramble_mat_normals)->Unit(benchmark::kMillisecond);

void BM_mavren_get_mat_normals(benchmark::State& state) {
  const cv::Mat depth = make_depth();
  const mylo::mavren::Mavren mavren;
  for (auto _ : state) {
    auto [normals, mean] = mavren.get_mat_normals(depth);
    benchmark::DoNotOptimize(normals.data);
    benchmark::DoNotOptimize(mean);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(depth.total() * depth.elemSize()));
}
BENCHMARK(BM_mavren_get_mat_normals)->Unit(benchmark::kMillisecond);

}  // namespace
