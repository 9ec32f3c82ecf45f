// One pass of the mouse loop on a 1280 x 720 picture with 200 clicked
// points. The window polls keys every 10 ms, so a pass must stay well below
// that (the aim: 1 ms on one core).
//   BM_pelorn_on_mouse_pass    the pass as the loop runs it: the copy with
//                              the cross-hair, the marker of the latest point
//                              and the side to it (earlier sides are already
//                              in the working picture)
//   BM_pelorn_on_mouse_redraw  the same with every side drawn again, what a
//                              pass costs when the point list was replaced
// Points: arg 0 scattered over the picture (long sides), arg 1 around a
// circle (the short sides of a traced outline).
#include <benchmark/benchmark.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <vector>

#include "mylo/basic/pelorn/basonmouse.hpp"

namespace {

// Reaches the pass's steps.
struct Pass : mylo::pelorn::BasOnMouse {
  using BasOnMouse::cross_hair_picture;
  using BasOnMouse::draw_click_locs;
};

std::vector<cv::Point> points(bool outline, int n) {
  std::vector<cv::Point> pts;
  cv::RNG rng(7);
  for (int i = 0; i < n; ++i) {
    if (outline) {
      const double a = 2 * M_PI * i / n;
      pts.emplace_back(640 + static_cast<int>(300 * std::cos(a)), 360 + static_cast<int>(300 * std::sin(a)));
    } else {
      pts.emplace_back(rng.uniform(0, 1280), rng.uniform(0, 720));
    }
  }
  return pts;
}

void run_pass(benchmark::State& state, bool all_sides) {
  const std::vector<cv::Point> pts = points(state.range(0) == 1, 200);
  cv::Mat im_temp(720, 1280, CV_8UC3, cv::Scalar(90, 120, 150));
  const int line_thick = 2;
  Pass::draw_click_locs(im_temp, pts, 0, pts.back(), line_thick, 255);
  const std::size_t first = all_sides ? 0 : pts.size() - 2;
  for (auto _ : state) {
    cv::Mat shown = Pass::cross_hair_picture(im_temp, {640, 360}, line_thick, 255);
    Pass::draw_click_locs(im_temp, pts, first, pts.back(), line_thick, 255);
    benchmark::DoNotOptimize(shown.data);
    benchmark::DoNotOptimize(im_temp.data);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(im_temp.total() * im_temp.elemSize()));
  state.SetItemsProcessed(state.iterations());
}

void BM_pelorn_on_mouse_pass(benchmark::State& state) { run_pass(state, false); }
void BM_pelorn_on_mouse_redraw(benchmark::State& state) { run_pass(state, true); }
BENCHMARK(BM_pelorn_on_mouse_pass)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_pelorn_on_mouse_redraw)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
