// Polygon masks: the cost follows the polygon's box, not the grid from (0, 0).
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "mylo/utils/tramble/geometry/polyutils.hpp"
#include "mylo/utils/tramble/geometry/workspace.hpp"

namespace {

using mylo::tramble::Poly;

// A star of n points, radius r, centred at (cx, cy).
Poly star(int n, double r, double cx, double cy) {
  Poly p;
  for (int i = 0; i < 2 * n; ++i) {
    double a = i * std::numbers::pi / n, rr = i % 2 ? r / 2 : r;
    p.push_back(
        {static_cast<std::int64_t>(cx + rr * std::cos(a)), static_cast<std::int64_t>(cy + rr * std::sin(a))});
  }
  return p;
}

// A 200-pixel star at the far corner of a 1280 x 720 grid.
void BM_tramble_poly2mask(benchmark::State& state) {
  const Poly p = star(static_cast<int>(state.range(0)), 100, 1170, 610);
  mylo::tramble::PolyUtils pu;
  for (auto _ : state) benchmark::DoNotOptimize(pu.poly2mask(p, mylo::tramble::GridShape{1280, 720}));
  state.SetItemsProcessed(state.iterations() * 200 * 200);
}
BENCHMARK(BM_tramble_poly2mask)->Arg(8)->Arg(64)->Arg(512);

void BM_tramble_get_bound_mask(benchmark::State& state) {
  mylo::tramble::WorkSpace ws(star(16, 100, 1170, 610), std::nullopt, 20);
  for (auto _ : state) benchmark::DoNotOptimize(ws.get_bound_mask());
  state.SetItemsProcessed(state.iterations() * 1270 * 710);
}
BENCHMARK(BM_tramble_get_bound_mask);

}  // namespace
