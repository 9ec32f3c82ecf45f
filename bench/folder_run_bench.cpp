// A detector run over a whole folder in the viewer (Run with "All" ticked):
// 500 pairs of 640 x 480 colour and 16-bit depth PNG files, each frame read,
// turned a quarter turn by the demo's "Image process" entry (Run0), shown
// and its result saved as PNG. Beside it, the same work as a Python + OpenCV
// loop (cv2.imread of both files, np.rot90, cv2.imwrite), when python3 with
// cv2 is installed (Debian: python3-opencv). Both run on one core (the
// first of this process's set): run the program pinned, e.g.
//   xvfb-run -a taskset -c 2 build/release/bench/folder_run_bench
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sched.h>
#include <stdio.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "mylo/basic/vistrel/basgui.hpp"
#include "mylo/samples/trenvil/trenvil.hpp"
#include "mylo/testing/test_util.hpp"
#include "mylo/utils/tramble/values/path.hpp"
#include "quiet_stdout.hpp"
#include "viewer_main.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPairs = 500;
mylo::vistrel::BasGUI* g_gui = nullptr;

// The sample scene's frames with a little sensor noise, written once.
const mylo::testing::TempDir& folder() {
  static const mylo::testing::TempDir dir;
  static const bool written = [] {
    fs::create_directories(dir / "image");
    fs::create_directories(dir / "depth");
    cv::RNG rng(3);
    for (int i = 0; i < kPairs; ++i) {
      const std::string src = fmt::format("{}/data/sample/{{}}/{:06d}.png", MYLO_SOURCE_DIR, i % 6);
      cv::Mat bgr = cv::imread(fmt::format(fmt::runtime(src), "image"), cv::IMREAD_COLOR);
      cv::Mat noise(bgr.size(), CV_8UC3);
      rng.fill(noise, cv::RNG::UNIFORM, 0, 4);
      cv::add(bgr, noise, bgr);
      const std::string name = fmt::format("{:06d}.png", i);
      cv::imwrite(dir / ("image/" + name), bgr);
      cv::imwrite(dir / ("depth/" + name),
                  cv::imread(fmt::format(fmt::runtime(src), "depth"), cv::IMREAD_UNCHANGED));
    }
    return true;
  }();
  (void)written;
  return dir;
}

void BM_vistrel_folder_run(benchmark::State& state) {
  cv::setNumThreads(1);
  mylo::vistrel::BasGUI& gui = *g_gui;
  const mylo::tolvin::TkRef tk = gui.tk();
  const std::string root = folder().path();
  const std::shared_ptr<mylo::vistrel::GuiModule> entry = gui.modules().front();
  while (!entry->worker.get()) tk.update();
  gui.open_dir_(root);
  gui.flag_run_all_var().set(true);
  const auto process_cpu = [] {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
  };
  const double cpu_start = process_cpu();
  for (auto _ : state) {
    Quiet quiet;
    // As the Run button starts it: on a task of the viewer's, while the
    // window thread shows the results.
    gui.run_module(entry, 0);
    if (!tk.run_until([&] { return gui.tasks().running().empty(); }, std::chrono::minutes(5))) {
      state.SkipWithError("the run did not end");
      return;
    }
  }
  if (!fs::exists(fs::path(root) / "Ima_run1" / "000499.png")) state.SkipWithError("no result was saved");
  state.SetItemsProcessed(state.iterations() * kPairs);
  // Processor time of every thread of the process; well below the frame's
  // time means the run waits (on the disk, or on the X server).
  state.counters["cpu_ms_per_frame"] =
      1e3 * (process_cpu() - cpu_start) / static_cast<double>(state.iterations() * kPairs);
  state.counters["ms_per_frame"] =
      benchmark::Counter(static_cast<double>(kPairs),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_vistrel_folder_run)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

// The Python loop on the same files; its own time of the loop, without the
// interpreter's start.
void BM_reference_python_folder_loop(benchmark::State& state) {
  const std::string root = folder().path();
  const std::string script = fmt::format(
      "import time, numpy as np, cv2, os\n"
      "cv2.setNumThreads(1)\n"
      "root = '{}'\n"
      "os.makedirs(root + '/py_out', exist_ok=True)\n"
      "t = time.perf_counter()\n"
      "for i in range({}):\n"
      "    n = '%06d.png' % i\n"
      "    c = cv2.imread(root + '/image/' + n)\n"
      "    d = cv2.imread(root + '/depth/' + n, cv2.IMREAD_UNCHANGED)\n"
      "    cv2.imwrite(root + '/py_out/' + n, np.rot90(c, -1))\n"
      "print(time.perf_counter() - t)\n",
      root, kPairs);
  mylo::write_file_bytes(root + "/loop.py", script);
  for (auto _ : state) {
    FILE* p = ::popen(("/usr/bin/python3 " + root + "/loop.py 2>/dev/null").c_str(), "r");
    double seconds = -1;
    if (p == nullptr || std::fscanf(p, "%lf", &seconds) != 1) seconds = -1;
    if (p) ::pclose(p);
    if (seconds < 0) {
      state.SkipWithError("python3 with cv2 is not installed (python3-opencv)");
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_reference_python_folder_loop)->Unit(benchmark::kSecond)->Iterations(3)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  return run_viewer_benchmarks(
      argc, argv,
      mylo::vistrel::BasGUIArgs{.title = "folder_run_bench", .modules = {mylo::trenvil::im_process_entry()}},
      &g_gui);
}
