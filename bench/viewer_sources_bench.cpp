// The file viewer's sources: listing an image folder of 10,000 colour/depth
// pairs of small PNG files (warm cache: every file is opened once for its
// first bytes, every depth path tested), and one step through the image
// list of 1280 x 720 colour/depth PNG pairs, clean (/0) and with sensor
// noise (/1) (both files decoded, the frame built, rendered, fitted and
// shown in its tab with Tk's redraw: what one press of Down costs). Needs a display: make bench runs it under
// xvfb-run. The benchmarks run inside a viewer's event loop, on its window
// thread; the step's progress line goes to /dev/null.
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "mylo/basic/vistrel/basgui.hpp"
#include "mylo/basic/vistrel/internal/viewer_state.hpp"
#include "mylo/testing/test_util.hpp"
#include "mylo/utils/brindle/rgbd.hpp"
#include "mylo/utils/tramble/config/cfg.hpp"
#include "quiet_stdout.hpp"
#include "viewer_main.hpp"

namespace {

namespace fs = std::filesystem;
using mylo::vistrel::BasGUI;

BasGUI* g_gui = nullptr;

// The viewer's flat configuration listing root/image/* with root/depth/*.
void open_folder_options(mylo::vistrel::ViewerState& st, const std::string& root) {
  auto flat = std::make_shared<mylo::tramble::CFG>(*st.config->args());
  flat->set("im_suffixes", "image/*");
  flat->set("depth_suffixes", "depth/*");
  st.config->set_args(flat);
  st.files->set_data_root(root);
}

constexpr int kListed = 10000;

// kListed pairs of small colour/depth files, written once for all runs of
// the benchmark.
const mylo::testing::TempDir& listing_folder() {
  static const mylo::testing::TempDir dir;
  static const bool written = [] {
    fs::create_directories(dir / "image");
    fs::create_directories(dir / "depth");
    const cv::Mat rgb(8, 8, CV_8UC3, cv::Scalar(10, 20, 30)), depth(8, 8, CV_16UC1, cv::Scalar(1000));
    for (int k = 0; k < kListed; ++k) {
      const std::string name = fmt::format("{:06d}.png", k);
      cv::imwrite(dir / ("image/" + name), rgb);
      cv::imwrite(dir / ("depth/" + name), depth);
    }
    return true;
  }();
  (void)written;
  return dir;
}

void BM_vistrel_get_im_list(benchmark::State& state) {
  auto& st = *state_of(*g_gui);
  const mylo::testing::TempDir& dir = listing_folder();
  const int n = kListed;
  open_folder_options(st, dir.path());
  st.get_im_list();  // warm cache
  for (auto _ : state) {
    st.get_im_list();
  }
  if (st.files->num_im() != n) state.SkipWithError("the listing missed files");
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_vistrel_get_im_list)->Unit(benchmark::kMillisecond);

// A 1280 x 720 table-top-like picture and depth map: smooth shading and a
// few shapes; with `noisy`, sensor noise as well, so the files compress as
// camera frames do (about 1.1 MB colour and 0.5 MB depth, against 0.1 MB
// and 0.05 MB without).
void scene(int k, bool noisy, cv::Mat& bgr, cv::Mat& depth) {
  cv::RNG rng(100 + k);
  bgr.create(720, 1280, CV_8UC3);
  depth.create(720, 1280, CV_16UC1);
  for (int y = 0; y < 720; ++y)
    for (int x = 0; x < 1280; ++x) {
      bgr.at<cv::Vec3b>(y, x) = {static_cast<uchar>(60 + x / 16), static_cast<uchar>(80 + y / 12),
                                 static_cast<uchar>(120 + (x + y) / 40)};
      depth.at<std::uint16_t>(y, x) = static_cast<std::uint16_t>(700 + y / 2 + k);
    }
  for (int s = 0; s < 12; ++s) {
    cv::Point c(rng.uniform(100, 1180), rng.uniform(100, 620));
    int r = rng.uniform(30, 120);
    cv::circle(bgr, c, r, cv::Scalar(rng.uniform(0, 255), rng.uniform(0, 255), rng.uniform(0, 255)), -1);
    cv::circle(depth, c, r, cv::Scalar(rng.uniform(500, 900)), -1);
  }
  if (!noisy) return;
  cv::Mat noise(720, 1280, CV_8UC3);
  rng.fill(noise, cv::RNG::NORMAL, 0, 3);
  cv::add(bgr, noise, bgr);
  cv::Mat dnoise(720, 1280, CV_16UC1);
  rng.fill(dnoise, cv::RNG::UNIFORM, 0, 4);
  cv::add(depth, dnoise, depth);
}

// Two 1280 x 720 colour/depth pairs, clean or noisy, written once for all
// runs of the benchmark; `bytes` is the size of their files.
struct StepFolder {
  mylo::testing::TempDir dir;
  std::int64_t bytes = 0;
  explicit StepFolder(bool noisy) {
    fs::create_directories(dir / "image");
    fs::create_directories(dir / "depth");
    for (int k = 0; k < 2; ++k) {
      cv::Mat bgr, depth;
      scene(k, noisy, bgr, depth);
      const std::string name = fmt::format("{:03d}.png", k);
      cv::imwrite(dir / ("image/" + name), bgr);
      cv::imwrite(dir / ("depth/" + name), depth);
      bytes += static_cast<std::int64_t>(fs::file_size(dir / ("image/" + name)) +
                                         fs::file_size(dir / ("depth/" + name)));
    }
  }
};

const StepFolder& step_folder(bool noisy) {
  if (noisy) {
    static const StepFolder with_noise(true);
    return with_noise;
  }
  static const StepFolder clean(false);
  return clean;
}

void BM_vistrel_next_im(benchmark::State& state) {
  cv::setNumThreads(1);
  auto& st = *state_of(*g_gui);
  const mylo::tolvin::TkRef tk = *st.tk;
  const StepFolder& folder = step_folder(state.range(0) != 0);
  const mylo::testing::TempDir& dir = folder.dir;
  const std::int64_t bytes = folder.bytes;
  open_folder_options(st, dir.path());
  st.get_im_list();
  st.files->set_im_ind(0);
  tk.call({g_gui->viewer_parent->path(), "select", 0});
  tk.update();
  bool forward = true;
  {
    Quiet quiet;
    for (auto _ : state) {
      g_gui->next_im(forward);
      forward = !forward;
      tk.update();
    }
  }
  if (!st.display->rgbd(-1)) state.SkipWithError("no frame was shown");
  state.SetBytesProcessed(state.iterations() * 1280 * 720 * 5);  // colour and 16-bit depth pixels
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(
      fmt::format("{}, PNG pair {} KiB", state.range(0) ? "sensor noise" : "clean", bytes / 2 / 1024));
}
BENCHMARK(BM_vistrel_next_im)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return run_viewer_benchmarks(argc, argv, mylo::vistrel::BasGUIArgs{.title = "viewer_sources_bench"},
                               &g_gui);
}
