// The RGB-D frame on the path of every captured picture: a 1280 x 720 frame
// built from a colour image and a depth map, its 8-bit depth view, and its
// display picture in each display mode, in both frame modules.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "mylo/testing/test_util.hpp"
#include "mylo/utils/brindle/rgbd.hpp"
#include "mylo/utils/duskel/rgbd.hpp"
#include "mylo/utils/tramble/values/image_file.hpp"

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

// Pictures of a frame of class Frame with both images, rendered by
// render(frame): the view of the mode and the work-space outline.
template <class Frame, class Render>
void run_disp(benchmark::State& state, Render render) {
  cv::setNumThreads(1);
  auto frame = Frame::create({.rgb = colour_image(), .depth = depth_map()});
  for (auto _ : state) {
    cv::Mat picture = render(*frame);
    benchmark::DoNotOptimize(picture.data);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame->depth->total() * 3));
  state.SetItemsProcessed(state.iterations());
}

// duskel: RGBD::disp with the default display parameters.
void BM_duskel_disp(benchmark::State& state, const char* mode) {
  run_disp<RGBD>(state, [&](RGBD& f) { return f.disp({}, mode); });
}
BENCHMARK_CAPTURE(BM_duskel_disp, rgb, "rgb")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_duskel_disp, depth, "depth")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_duskel_disp, depth_jet, "depth_jet")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_duskel_disp, depth_norm, "depth_norm")->Unit(benchmark::kMicrosecond);

// brindle: the picture the viewer renders of every frame. Targets on one
// core: 1 ms for rgb, depth and depth_jet, 5 ms for depth_norm.
void BM_brindle_disp(benchmark::State& state, const char* mode) {
  run_disp<mylo::brindle::RGBD>(state, [&](mylo::brindle::RGBD& f) { return f.disp(mode); });
}
BENCHMARK_CAPTURE(BM_brindle_disp, rgb, "rgb")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_brindle_disp, depth, "depth")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_brindle_disp, depth_jet, "depth_jet")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_brindle_disp, depth_norm, "depth_norm")->Unit(benchmark::kMicrosecond);

// ---- frames from files ----------------------------------------------------------------------

// A 1280 x 720 colour PNG and 16-bit depth PNG of the bundled sample scene
// (its first frame, scaled up, with a little sensor noise), written once.
struct FrameFiles {
  mylo::testing::TempDir tmp;
  std::string dir = tmp.path(), colour = tmp / "colour.png", depth = tmp / "depth.png";
  FrameFiles() {
    cv::Mat rgb = cv::imread(MYLO_SOURCE_DIR "/data/sample/image/000000.png", cv::IMREAD_COLOR);
    cv::Mat d = cv::imread(MYLO_SOURCE_DIR "/data/sample/depth/000000.png", cv::IMREAD_UNCHANGED);
    cv::resize(rgb, rgb, {1280, 720}, 0, 0, cv::INTER_CUBIC);
    cv::resize(d, d, {1280, 720}, 0, 0, cv::INTER_NEAREST);
    cv::Mat noise(rgb.size(), CV_16SC3);
    cv::randn(noise, 0, 2);
    rgb.convertTo(rgb, CV_16SC3);
    cv::add(rgb, noise, rgb);
    rgb.convertTo(rgb, CV_8UC3);
    cv::imwrite(colour, rgb);
    cv::imwrite(depth, d);
  }
};

const FrameFiles& frame_files() {
  static const FrameFiles files;
  return files;
}

// A frame from a colour file and a depth file, as the object framework and
// the viewer read every frame of a folder.
void BM_brindle_rgbd_from_paths(benchmark::State& state) {
  cv::setNumThreads(1);
  const FrameFiles& f = frame_files();
  for (auto _ : state) {
    auto frame = mylo::brindle::RGBD::create({.rgb_path = f.colour, .depth_path = f.depth});
    benchmark::DoNotOptimize(frame.get());
  }
  state.SetBytesProcessed(
      state.iterations() *
      static_cast<std::int64_t>(std::filesystem::file_size(f.colour) + std::filesystem::file_size(f.depth)));
}
BENCHMARK(BM_brindle_rgbd_from_paths)->Unit(benchmark::kMillisecond);

// The same two files through OpenCV's imread (colour turned to red-green-
// blue), as frames were read before the library's own PNG reader.
void BM_reference_opencv_rgbd_files(benchmark::State& state) {
  cv::setNumThreads(1);
  const FrameFiles& f = frame_files();
  for (auto _ : state) {
    cv::Mat rgb = cv::imread(f.colour, cv::IMREAD_COLOR);
    cv::cvtColor(rgb, rgb, cv::COLOR_BGR2RGB);
    cv::Mat depth = cv::imread(f.depth, cv::IMREAD_UNCHANGED);
    benchmark::DoNotOptimize(rgb.data);
    benchmark::DoNotOptimize(depth.data);
  }
  state.SetBytesProcessed(
      state.iterations() *
      static_cast<std::int64_t>(std::filesystem::file_size(f.colour) + std::filesystem::file_size(f.depth)));
}
BENCHMARK(BM_reference_opencv_rgbd_files)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// A frame's colour picture saved as PNG by `write(path, picture)` to the
// file `name` of the benchmark's folder.
template <class Write>
void png_write(benchmark::State& state, const char* name, Write write) {
  cv::setNumThreads(1);
  const FrameFiles& f = frame_files();
  const cv::Mat bgr = cv::imread(f.colour, cv::IMREAD_COLOR);
  const std::string out = f.dir + "/" + name;
  for (auto _ : state) write(out, bgr);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bgr.total() * bgr.elemSize()));
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(out));
}

// Written whole (synced and renamed into place), against OpenCV's imwrite of
// the same picture.
void BM_tramble_png_write(benchmark::State& state) {
  png_write(state, "written.png",
            [](const std::string& p, const cv::Mat& m) { mylo::write_image_file_on_demand(p, m); });
}
BENCHMARK(BM_tramble_png_write)->Unit(benchmark::kMillisecond);

void BM_reference_opencv_png_write(benchmark::State& state) {
  png_write(state, "written_cv.png", [](const std::string& p, const cv::Mat& m) { cv::imwrite(p, m); });
}
BENCHMARK(BM_reference_opencv_png_write)->Unit(benchmark::kMillisecond);

}  // namespace
