// One pass of the mouse loop on a 1280 x 720 picture with 200 clicked
// points: the copy with the cross-hair, then the markers and sides drawn into
// the working picture. The window polls keys every 10 ms, so a pass must
// stay well below that.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <vector>

#include "mylo/basic/pelorn/basonmouse.hpp"

namespace {

// Reaches the pass's steps.
struct Pass : mylo::pelorn::BasOnMouse {
  using BasOnMouse::cross_hair_picture;
  using BasOnMouse::draw_click_locs;
};

void BM_pelorn_on_mouse_pass(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  cv::Mat im_temp(720, 1280, CV_8UC3, cv::Scalar(90, 120, 150));
  cv::RNG rng(7);
  std::vector<cv::Point> pts;
  for (int i = 0; i < n; ++i) pts.emplace_back(rng.uniform(0, 1280), rng.uniform(0, 720));
  const int line_thick = 2;
  for (auto _ : state) {
    cv::Mat shown = Pass::cross_hair_picture(im_temp, {640, 360}, line_thick, 255);
    Pass::draw_click_locs(im_temp, pts, pts.back(), line_thick, 255);
    benchmark::DoNotOptimize(shown.data);
    benchmark::DoNotOptimize(im_temp.data);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(im_temp.total() * im_temp.elemSize()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_pelorn_on_mouse_pass)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace
