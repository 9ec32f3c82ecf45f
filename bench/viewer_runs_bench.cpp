// Two synthetic 30 fps 1280 x 720 cameras streaming through the viewer's
// real acquisition loops: pictures shown per second in each camera tab, and
// how long a job posted to the window thread waits while they stream (99th
// percentile). Needs a display: make bench runs it under xvfb-run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <thread>
#include <vector>

#include "mylo/basic/vistrel/basgui.hpp"
#include "mylo/basic/vistrel/internal/viewer_state.hpp"
#include "mylo/utils/brindle/rgbd.hpp"
#include "mylo/utils/tramble/values/value.hpp"
#include "viewer_main.hpp"

namespace {

using mylo::vistrel::BasGUI;
using mylo::vistrel::GuiModule;
using Clock = std::chrono::steady_clock;

// Set by run_viewer_benchmarks' run hook before any benchmark runs.
BasGUI* g_gui = nullptr;

// Delivers a new frame every 1/30 s (the camera's own pace).
class SyntheticCamera : public mylo::vistrel::SensorWorker {
 public:
  // The generator is seeded with the camera id, so each camera repeats its own fixed frame. Depth
  // values fall in 300..1199.
  explicit SyntheticCamera(int id) {
    cv::RNG rng(id);
    rgb_.create(720, 1280, CV_8UC3);
    depth_.create(720, 1280, CV_16UC1);
    rng.fill(rgb_, cv::RNG::UNIFORM, 0, 256);
    rng.fill(depth_, cv::RNG::UNIFORM, 300, 1200);
  }
  // Resets the pacing reference, so the first frame is due one period after start.
  void start(const std::optional<std::string>&, std::array<int, 2>) override { next_ = Clock::now(); }
  std::shared_ptr<mylo::brindle::RGBD> get_rgbd(const std::optional<mylo::tramble::WorkSpace>& ws, bool,
                                                double dmin, double dmax) override {
    // The deadline advances by 33,333 µs from the previous deadline, not from now, so the pace
    // stays near 30 frames per second whatever the caller spends between calls. If the caller
    // falls behind, sleep_until returns at once until the deadlines catch up.
    next_ += std::chrono::microseconds(33333);
    std::this_thread::sleep_until(next_);
    return std::make_shared<mylo::brindle::RGBD>(mylo::brindle::RGBDArgs{
        .rgb = rgb_, .depth = depth_, .workspace = ws, .depth_min = dmin, .depth_max = dmax});
  }
  void stop() override {}

 private:
  cv::Mat rgb_, depth_;
  Clock::time_point next_;
};

// The factory builds a new SyntheticCamera each time the module's sensor is created, for example
// "Cam0" with serial "0".
std::shared_ptr<GuiModule> camera(int id) {
  return std::make_shared<GuiModule>(
      mylo::vistrel::SensorFactory([id] { return std::make_shared<SyntheticCamera>(id); }),
      mylo::vistrel::GuiModuleArgs{.type = "synthetic",
                                   .name = "Cam" + std::to_string(id),
                                   .category = "vision_sensor",
                                   .extra = {{"serial", mylo::Value(std::to_string(id))}}});
}

void BM_vistrel_two_cameras(benchmark::State& state) {
  auto& st = *state_of(*g_gui);
  const mylo::tolvin::TkRef tk = *st.tk;
  const auto& cams = st.modules;
  for (const auto& c : cams) g_gui->run_sensor(c);
  // A predicate that is always false makes run_until run the event loop for the whole 500 ms.
  tk.run_until([] { return false; }, std::chrono::milliseconds(500));  // warm up

  double shown0 = 0, shown1 = 0, seconds = 0;
  std::vector<double> waits_ms;
  for (auto _ : state) {
    // The shown counters are sampled before each window, so only frames shown during it are
    // counted.
    const auto s0 = st.display->shown(0), s1 = st.display->shown(1);
    std::mutex mu;
    std::atomic<bool> done{false};
    // Every 5 ms a job is posted to the window thread. The job records how long it waited between
    // posting and running.
    std::thread poster([&] {
      while (!done) {
        const auto posted = Clock::now();
        tk.post([&mu, &waits_ms, posted] {
          const double ms = std::chrono::duration<double, std::milli>(Clock::now() - posted).count();
          std::lock_guard lk(mu);
          waits_ms.push_back(ms);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    const auto t0 = Clock::now();
    tk.run_until([] { return false; }, std::chrono::seconds(3));
    const double dt = std::chrono::duration<double>(Clock::now() - t0).count();
    done = true;
    poster.join();
    // Lets the window thread handle what is still pending before the counters are read.
    tk.update();
    shown0 += static_cast<double>(st.display->shown(0) - s0);
    shown1 += static_cast<double>(st.display->shown(1) - s1);
    seconds += dt;
  }
  for (const auto& c : cams) g_gui->stop_sensor(c);
  std::sort(waits_ms.begin(), waits_ms.end());
  // For example, 600 waits give index 594. With fewer than 100 waits, the index is the last one.
  const double p99 =
      waits_ms.empty() ? 0 : waits_ms[std::min(waits_ms.size() - 1, waits_ms.size() * 99 / 100)];
  // With one iteration, this is frames shown over the single three-second window.
  state.counters["shown_per_s_cam0"] = shown0 / seconds;
  state.counters["shown_per_s_cam1"] = shown1 / seconds;
  state.counters["post_wait_p99_ms"] = p99;
  state.SetItemsProcessed(static_cast<std::int64_t>(shown0 + shown1));
  state.SetBytesProcessed(static_cast<std::int64_t>(shown0 + shown1) * 1280 * 720 * 3);
}
// One iteration fixes the run at one warm-up and one three-second window.
BENCHMARK(BM_vistrel_two_cameras)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The two synthetic camera modules given here are the st.modules that the benchmark starts and
  // stops.
  return run_viewer_benchmarks(
      argc, argv, mylo::vistrel::BasGUIArgs{.title = "viewer_runs_bench", .modules = {camera(0), camera(1)}},
      &g_gui);
}
