// The RealSense driver's frame path: a frame set of an unpaced fake camera
// aligned and turned into an RGBD frame at 1280 x 720.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "mylo/sensor/brevant/brevant.hpp"
#include "mylo/utils/brindle/rgbd.hpp"

namespace {

namespace rs = mylo::brevant::rs;

void BM_brevant_get_rgbd(benchmark::State& state) {
  rs::set_backend(
      std::make_shared<rs::FakeBackend>(std::vector<rs::FakeCamera>{{.serial = "1", .paced = false}}));
  mylo::brevant::RSSensor s;
  // The start and stop lines go to /dev/null.
  std::fflush(stdout);
  const int saved = ::dup(1);
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  s.start("1");
  const bool rot = state.range(0) != 0;
  for (auto _ : state) {
    auto f = s.get_rgbd(std::nullopt, rot);
    benchmark::DoNotOptimize(f);
  }
  s.stop();
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  ::close(null);
  // Colour and depth bytes of each frame.
  state.SetBytesProcessed(state.iterations() * 1280LL * 720 * (3 + 2));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_brevant_get_rgbd)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
