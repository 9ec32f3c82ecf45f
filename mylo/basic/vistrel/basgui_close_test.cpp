// Closing the viewer while it works: two cameras stream, a folder run is
// under way and a recording samples. The program exits with status 0
// within 3 seconds of the close, with no sanitizer report, and the
// recording's video is whole or not written. The test runs itself again in
// a child process, which closes its viewer and exits.
#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mylo/basic/vistrel/basgui.hpp"
#include "mylo/basic/vistrel/internal/viewer_state.hpp"
#include "mylo/basic/vistrel/viewer_test_util.hpp"
#include "mylo/testing/child_process.hpp"
#include "mylo/testing/test_util.hpp"
#include "mylo/utils/brindle/rgbd.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::vistrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace mylo::vistrel::testing;
using ::testing::HasSubstr;
using ::testing::Not;
using tramble::CFG;

// A camera streaming 320 x 240 frames until it is stopped.
class StreamingCamera : public SensorWorker {
 public:
  void start(const std::optional<std::string>&, std::array<int, 2>) override {}
  std::shared_ptr<brindle::RGBD> get_rgbd(const std::optional<tramble::WorkSpace>&, bool, double,
                                          double) override {
    std::this_thread::sleep_for(5ms);
    if (stopped_) throw OSError("the camera is stopped");
    return std::make_shared<brindle::RGBD>(
        brindle::RGBDArgs{.rgb = cv::Mat(240, 320, CV_8UC3, cv::Scalar(10, 20, 30)),
                          .depth = cv::Mat(240, 320, CV_16UC1, cv::Scalar(900))});
  }
  void stop() override { stopped_ = true; }

 private:
  std::atomic<bool> stopped_{false};
};

// A slow detector: 30 ms a frame.
class SlowDetector : public ModuleWorker, public DetectorWorker {
 public:
  SlowDetector(std::shared_ptr<CFG> a, std::shared_ptr<std::atomic<int>> calls) : calls_(std::move(calls)) {
    args = std::move(a);
  }
  std::optional<cv::Mat> gui_process_single(const std::shared_ptr<brindle::RGBD>&, int, const std::string&,
                                            const std::string&) override {
    ++*calls_;
    std::this_thread::sleep_for(30ms);
    return cv::Mat(6, 8, CV_8UC3, cv::Scalar(1, 2, 3));
  }
  void init_acc() override {}
  void finalize_acc() override {}

 private:
  std::shared_ptr<std::atomic<int>> calls_;
};

constexpr char kChildDir[] = "MYLO_TEST_CLOSE_DIR";

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The child: works in the folder the parent gave, closes the viewer while
// everything runs and prints when it closed.
void run_child_viewer(const std::string& dir) {
  mylo::testing::ChangeDir cd(dir);
  for (int k = 0; k < 200; ++k) {
    cv::imwrite(fmt::format("{}/f/image/im{:03d}.png", dir, k), cv::Mat(6, 8, CV_8UC3, cv::Scalar(k, 0, 0)));
    cv::imwrite(fmt::format("{}/f/depth/im{:03d}.png", dir, k), cv::Mat(6, 8, CV_16UC1, cv::Scalar(900)));
  }
  auto cam = [](const char* name) {
    return std::make_shared<GuiModule>(
        SensorFactory([] { return std::make_shared<StreamingCamera>(); }),
        GuiModuleArgs{
            .type = "testcam", .name = name, .category = "vision_sensor", .extra = {{"serial", Value()}}});
  };
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto det = std::make_shared<GuiModule>(
      WorkerFactory([calls](std::shared_ptr<CFG> a) -> std::shared_ptr<ModuleWorker> {
        return std::make_shared<SlowDetector>(std::move(a), calls);
      }),
      GuiModuleArgs{
          .type = "det", .name = "Det", .category = "detector", .short_name = "dt", .run_thread = true});
  auto cam_a = cam("CamA"), cam_b = cam("CamB");
  DriveViewer drive([&](BasGUI& gui) {
    ViewerState& st = *state_of(gui);
    tolvin::TkRef tk = *st.tk;
    ASSERT_TRUE(wait_workers(gui));
    for (const auto& c : {cam_a, cam_b}) tk.call({c->btn_run->path(), "invoke"});
    ASSERT_TRUE(tk.run_until([&] { return st.display->rgbd(0) && st.display->rgbd(1); }, 20s));
    // A recording of the first camera.
    tk.call({gui.viewer_parent->path(), "select", 0});
    tk.call({gui.btn_save_video->path(), "invoke"});
    ASSERT_TRUE(tk.run_until([&] { return st.recorder->sampled() > 2; }, 20s));
    // A folder run over every image.
    gui.open_dir_(dir + "/f", "image/*");
    st.flag_run_all_var->set(true);
    gui.run_module(det, 0);
    ASSERT_TRUE(tk.run_until([&] { return *calls > 2; }, 20s));
    std::fprintf(stderr, "closing at %lld\n", static_cast<long long>(now_ns()));
    std::fflush(stderr);
  });
  { BasGUI gui({.title = "closing", .modules = {det, cam_a, cam_b}}); }
  std::fprintf(stderr, "returned at %lld\n", static_cast<long long>(now_ns()));
  std::fflush(stderr);
  EXPECT_EQ(drive.runs(), 1);
}

TEST_F(ViewerTest, ClosingWhileEverythingRunsEndsInTime) {
  if (const char* dir = ::getenv(kChildDir)) {
    run_child_viewer(dir);
    return;
  }
  const std::string dir = tmp_ / "work";
  fs::create_directories(dir + "/f/image");
  fs::create_directories(dir + "/f/depth");
  mylo::testing::EnvGuard mark(kChildDir), shards("GTEST_TOTAL_SHARDS"), shard("GTEST_SHARD_INDEX");
  ::setenv(kChildDir, dir.c_str(), 1);
  ::unsetenv("GTEST_TOTAL_SHARDS");
  ::unsetenv("GTEST_SHARD_INDEX");
  const auto r = mylo::testing::run_child({fs::read_symlink("/proc/self/exe").string(),
                                           "--gtest_filter=ViewerTest.ClosingWhileEverythingRunsEndsInTime"},
                                          "", 120);
  const std::int64_t ended = now_ns();
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr("[  PASSED  ] 1 test")) << r.output;
  EXPECT_THAT(r.output, Not(HasSubstr("Sanitizer"))) << r.output;
  const auto at = r.output.find("closing at ");
  ASSERT_NE(at, std::string::npos) << r.output;
  const std::int64_t closed = std::stoll(r.output.substr(at + 11));
  const auto back = r.output.find("returned at ");
  ASSERT_NE(back, std::string::npos) << r.output;
  const std::int64_t returned = std::stoll(r.output.substr(back + 12));
  // The viewer has stopped and joined everything within the bound; the
  // process then ends (the sanitizers' own checks at exit take their time
  // on a loaded machine, hence the looser bound for the whole exit).
  EXPECT_LT(returned - closed, 3'000'000'000LL)
      << "returned " << (returned - closed) / 1e9 << " s after the close";
  EXPECT_LT(ended - closed, 10'000'000'000LL) << "exit " << (ended - closed) / 1e9 << " s after the close";
  // The recording: a video that opens with every frame, or none.
  for (const auto& name : mylo::testing::files_below(dir + "/data")) {
    const std::string f = dir + "/data/" + name;
    if (fs::path(f).extension() != ".avi") continue;
    cv::VideoCapture cap(f);
    EXPECT_TRUE(cap.isOpened()) << f;
    const int frames = static_cast<int>(cap.get(cv::CAP_PROP_FRAME_COUNT));
    int read = 0;
    for (cv::Mat im; cap.read(im);) ++read;
    EXPECT_GT(read, 0) << f;
    EXPECT_EQ(read, frames) << f;
  }
}

// A general module that runs until it is released.
class StuckModule : public ModuleWorker, public GeneralWorker {
 public:
  StuckModule(std::shared_ptr<CFG> a, std::shared_future<void> release) : release_(std::move(release)) {
    args = std::move(a);
  }
  void gui_run_module(int) override { release_.wait(); }

 private:
  std::shared_future<void> release_;
};

// A run stuck in a worker does not hold the close: the viewer returns after
// the bound and names the run on standard error; the run ends later.
TEST_F(ViewerTest, RunStuckPastTheBoundIsNamed) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto stuck = std::make_shared<GuiModule>(
      WorkerFactory([released](std::shared_ptr<CFG> a) -> std::shared_ptr<ModuleWorker> {
        return std::make_shared<StuckModule>(std::move(a), released);
      }),
      GuiModuleArgs{.type = "gen", .name = "Stuck", .category = "general", .run_thread = true});
  std::weak_ptr<ViewerState> weak;
  DriveViewer drive([&](BasGUI& gui) {
    weak = state_of(gui);
    ASSERT_TRUE(wait_workers(gui));
    gui.run_module(stuck, 0);
    ASSERT_TRUE(gui.tk().run_until([&] { return !state_of(gui)->tasks->running().empty(); }, 20s));
  });
  ::testing::internal::CaptureStderr();
  const auto t0 = std::chrono::steady_clock::now();
  mylo::testing::capture_stdout([&] { BasGUI gui({.title = "stuck", .modules = {stuck}}); });
  const auto took = std::chrono::steady_clock::now() - t0;
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(drive.runs(), 1);
  EXPECT_THAT(err, HasSubstr("viewer: run0 of 'Stuck' still running, not waited for\n"));
  EXPECT_LT(took, 20s);
  // Released, the run ends and lets the viewer's state go.
  release.set_value();
  for (int i = 0; i < 1000 && !weak.expired(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace mylo::vistrel
