// The viewer's display on the path of every camera frame: rendering a
// 1280 x 720 frame with the pointer inside, the magnifier, measuring and
// three clicked points; and rendering, fitting and placing a frame in its
// tab, with and without Tk's redraw; one pointer motion over the file viewer
// with the instance-mask overlay on. Needs a display: make bench runs it under
// xvfb-run. The benchmarks run inside a viewer's event loop, on its window
// thread.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "mylo/basic/vistrel/basgui.hpp"
#include "mylo/basic/vistrel/internal/viewer_state.hpp"
#include "mylo/utils/brindle/rgbd.hpp"
#include "mylo/utils/tramble/arrays/mavren.hpp"
#include "viewer_main.hpp"

namespace {

using mylo::vistrel::BasGUI;

BasGUI* g_gui = nullptr;

std::shared_ptr<mylo::brindle::RGBD> camera_frame() {
  cv::Mat rgb(720, 1280, CV_8UC3), depth(720, 1280, CV_16UC1);
  cv::RNG rng(7);
  rng.fill(rgb, cv::RNG::UNIFORM, 0, 256);
  rng.fill(depth, cv::RNG::UNIFORM, 0, 4000);
  return mylo::brindle::RGBD::create({.rgb = rgb, .depth = depth});
}

void reset(mylo::vistrel::ViewerState& st) {
  st.display->set_flag(&mylo::vistrel::DisplayFlags::show_roi, false);
  st.display->set_flag(&mylo::vistrel::DisplayFlags::measure, false);
  st.display->set_flag(&mylo::vistrel::DisplayFlags::show_click_locs, false);
  st.display->set_click_locs({});
  st.display->set_mouse_loc(std::array<int, 2>{0, 0});
}

void BM_vistrel_rgbd_disp(benchmark::State& state) {
  cv::setNumThreads(1);
  auto& st = *state_of(*g_gui);
  const auto frame = camera_frame();
  st.display->set_mouse_loc(std::array<int, 2>{640, 360});
  st.display->set_flag(&mylo::vistrel::DisplayFlags::show_roi, true);
  st.display->set_flag(&mylo::vistrel::DisplayFlags::measure, true);
  st.display->set_flag(&mylo::vistrel::DisplayFlags::show_click_locs, true);
  st.display->set_click_locs({{100, 100}, {900, 150}, {500, 600}});
  for (auto _ : state) {
    cv::Mat picture = st.rgbd_disp(*frame);
    benchmark::DoNotOptimize(picture.data);
  }
  reset(st);
  state.SetBytesProcessed(state.iterations() * 1280 * 720 * 3);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_vistrel_rgbd_disp)->Unit(benchmark::kMillisecond);

// Render, fit into the display box and put into the tab's photo image on
// the window thread (what one update_im_viewer costs there); with range 1
// Tk's redraw of the tab follows each placement.
void BM_vistrel_place(benchmark::State& state) {
  cv::setNumThreads(1);
  auto& st = *state_of(*g_gui);
  st.display->set_rgbd(-1, camera_frame());
  st.display->set_mouse_loc(std::array<int, 2>{640, 360});
  const bool redraw = state.range(0) != 0;
  const mylo::tolvin::TkRef tk = *st.tk;
  tk.update();
  for (auto _ : state) {
    g_gui->update_im_viewer();
    if (redraw) tk.update();
  }
  tk.update();
  reset(st);
  state.SetLabel(redraw ? "with redraw" : "put only");
  state.SetBytesProcessed(state.iterations() * 1280 * 720 * 3);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_vistrel_place)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One pointer motion over the file viewer (a real Tk event on its label):
// the 1280 x 720 frame rendered with the instance-mask overlay ("CT", mask
// file read at every motion), fitted and put into the tab. Motion events are
// neither merged nor skipped, so this is the cost of every one of them.
void BM_vistrel_motion(benchmark::State& state) {
  cv::setNumThreads(1);
  auto& st = *state_of(*g_gui);
  const mylo::tolvin::TkRef tk = *st.tk;
  std::string tmpl = (std::filesystem::temp_directory_path() / "viewer-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string root = tmpl;
  cv::Mat mask(720, 1280, CV_16UC1, cv::Scalar(0));
  mask(cv::Rect(100, 100, 300, 200)).setTo(1001);
  mask(cv::Rect(500, 300, 250, 250)).setTo(1002);
  mask(cv::Rect(900, 50, 200, 500)).setTo(2001);
  mylo::tramble::Mavren().save_array_v2(mask, root + "/instances", "0001");
  st.files->set_data_root(root);
  st.files->set_rgbd_path(std::vector<std::string>{root + "/image/0001.png"});
  st.display->set_rgbd(-1, camera_frame());
  st.display->set_flag(&mylo::vistrel::DisplayFlags::show_annotation, true);
  const bool redraw = state.range(0) != 0;
  const std::string label = g_gui->viewers.back().path();
  g_gui->update_im_viewer();
  tk.update();
  int k = 0;
  for (auto _ : state) {
    ++k;
    tk.call({"event", "generate", label, "<Motion>", "-x", 100 + k % 700, "-y", 100 + k % 400});
    if (redraw) tk.update();
  }
  tk.update();
  st.display->set_flag(&mylo::vistrel::DisplayFlags::show_annotation, false);
  reset(st);
  std::filesystem::remove_all(root);
  state.SetLabel(redraw ? "with redraw" : "put only");
  state.SetBytesProcessed(state.iterations() * 1280 * 720 * 3);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_vistrel_motion)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return run_viewer_benchmarks(argc, argv, mylo::vistrel::BasGUIArgs{.title = "viewer_bench"}, &g_gui);
}
