// Camera rows and loops, the dispatch of Run presses and the detector run on
// a frozen camera frame, in running viewers (skipped without a display).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <thread>
#include <vector>

#include "mylo/basic/vistrel/basgui.hpp"
#include "mylo/basic/vistrel/internal/display_state.hpp"
#include "mylo/basic/vistrel/viewer_test_util.hpp"
#include "mylo/testing/screenshot.hpp"
#include "mylo/testing/test_util.hpp"
#include "mylo/utils/brindle/rgbd.hpp"
#include "mylo/utils/tramble/tramble.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::vistrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace mylo::vistrel::testing;
using mylo::testing::capture_stdout;
using ::testing::HasSubstr;
using tolvin::TkRef;
using tramble::CFG;

// ---- a test camera ---------------------------------------------------------------------

// Frame k of camera `id`: 320 x 240, colour (k % 256, id, 7), depth 1000 + k.
struct CamControl {
  int id = 0;
  std::atomic<int> frames{0};  // frames delivered
  std::atomic<int> starts{0}, stops{0};
  std::atomic<bool> fail_start{false}, fail_get{false};
  std::atomic<bool> overlap{false};  // two get_rgbd calls at once
  std::atomic<int> active{0};
  std::atomic<int> waiting{0};  // calls held by a stall
  std::mutex mu;
  std::condition_variable cv;
  bool stall = false;  // (mu)
  void set_stall(bool s) {
    {
      std::lock_guard lk(mu);
      stall = s;
    }
    cv.notify_all();
  }
};

int frame_number(const brindle::RGBD& f) { return f.depth->at<std::uint16_t>(0, 0) - 1000; }

class TestCamera : public SensorWorker {
 public:
  explicit TestCamera(std::shared_ptr<CamControl> c) : c_(std::move(c)) {}
  void start(const std::optional<std::string>&, std::array<int, 2>) override {
    if (c_->fail_start) throw OSError("the test camera does not start");
    started_ = true;
    ++c_->starts;
  }
  std::shared_ptr<brindle::RGBD> get_rgbd(const std::optional<tramble::WorkSpace>&, bool, double,
                                          double) override {
    if (++c_->active > 1) c_->overlap = true;
    struct Leave {
      CamControl& c;
      ~Leave() { --c.active; }
    } leave{*c_};
    std::this_thread::sleep_for(3ms);
    {
      std::unique_lock lk(c_->mu);
      ++c_->waiting;
      c_->cv.wait_for(lk, 10s, [&] { return !c_->stall || stopped_; });
      --c_->waiting;
    }
    if (stopped_ || !started_) throw OSError("the test camera is not streaming");
    if (c_->fail_get) throw OSError("the test camera failed");
    const int k = c_->frames++;
    cv::Mat rgb(240, 320, CV_8UC3, cv::Scalar(k % 256, c_->id, 7));
    cv::Mat depth(240, 320, CV_16UC1, cv::Scalar(1000 + k));
    return std::make_shared<brindle::RGBD>(brindle::RGBDArgs{.rgb = rgb, .depth = depth});
  }
  void stop() override {
    {
      std::lock_guard lk(c_->mu);
      stopped_ = true;
    }
    c_->cv.notify_all();
    ++c_->stops;
  }

 private:
  std::shared_ptr<CamControl> c_;
  std::atomic<bool> started_{false}, stopped_{false};
};

std::shared_ptr<GuiModule> camera_entry(const std::shared_ptr<CamControl>& c, const std::string& name) {
  return std::make_shared<GuiModule>(
      SensorFactory([c] { return std::make_shared<TestCamera>(c); }),
      GuiModuleArgs{
          .type = "testcam", .name = name, .category = "vision_sensor", .extra = {{"serial", Value(name)}}});
}

// ---- a test worker with every hook ------------------------------------------------------

struct Calls {
  std::mutex mu;
  std::vector<std::string> hooks;  // "detect", "show", "run"
  std::vector<int> methods;
  std::vector<int> frames;  // frame numbers given (-1: none)
  std::vector<std::string> filenames, modes;
  std::vector<bool> steps;  // show_steps at the call
  std::optional<cv::Mat> result;
  bool fail = false;
  std::atomic<int> active{0};
  std::atomic<bool> overlap{false};
  std::atomic<bool> block{false};  // gui_run_module waits while set
  int count() {
    std::lock_guard lk(mu);
    return static_cast<int>(hooks.size());
  }
};

class TestWorker : public ModuleWorker, public DetectorWorker, public DatasetWorker, public GeneralWorker {
 public:
  TestWorker(std::shared_ptr<CFG> a, std::shared_ptr<Calls> c) : c_(std::move(c)) { args = std::move(a); }
  std::optional<cv::Mat> gui_process_single(const std::shared_ptr<brindle::RGBD>& rgbd, int method_ind,
                                            const std::string& filename,
                                            const std::string& disp_mode) override {
    return call("detect", rgbd, method_ind, filename, disp_mode);
  }
  void init_acc() override {}
  void finalize_acc() override {}
  std::optional<cv::Mat> gui_show_single(const std::shared_ptr<brindle::RGBD>& rgbd, int method_ind,
                                         const std::string& filename) override {
    return call("show", rgbd, method_ind, filename, "");
  }
  void gui_run_module(int method_ind) override {
    while (c_->block) std::this_thread::sleep_for(2ms);
    call("run", nullptr, method_ind, "", "");
  }

 private:
  std::optional<cv::Mat> call(const char* hook, const std::shared_ptr<brindle::RGBD>& rgbd, int m,
                              const std::string& file, const std::string& mode) {
    if (++c_->active > 1) c_->overlap = true;
    std::this_thread::sleep_for(1ms);
    --c_->active;
    std::lock_guard lk(c_->mu);
    c_->hooks.push_back(hook);
    c_->methods.push_back(m);
    c_->frames.push_back(rgbd ? frame_number(*rgbd) : -1);
    c_->filenames.push_back(file);
    c_->modes.push_back(mode);
    c_->steps.push_back(args && args->has("show_steps") && args->get<bool>("show_steps"));
    if (c_->fail) throw ValueError("the test worker failed");
    return c_->result ? std::optional<cv::Mat>(c_->result->clone()) : std::nullopt;
  }
  std::shared_ptr<Calls> c_;
};

// A worker with no hook at all.
class BareWorker : public ModuleWorker {};

std::shared_ptr<GuiModule> worker_entry(const std::shared_ptr<Calls>& c, GuiModuleArgs a) {
  WorkerFactory f = [c](std::shared_ptr<CFG> args) -> std::shared_ptr<ModuleWorker> {
    return std::make_shared<TestWorker>(std::move(args), c);
  };
  return std::make_shared<GuiModule>(f, std::move(a));
}

// ---- driving ------------------------------------------------------------------------------

void invoke(const TkRef& tk, const std::optional<tolvin::Widget>& b) { tk.call({b->path(), "invoke"}); }
std::string caption(const TkRef& tk, const std::optional<tolvin::Widget>& b) {
  return cget(tk, b->path(), "-text");
}

// Runs the event loop until `done` (at most 10 s).
bool until(BasGUI& gui, const std::function<bool()>& done) { return gui.state->tk->run_until(done, 10s); }
// Runs the event loop for `t`.
void spin(BasGUI& gui, std::chrono::milliseconds t) {
  gui.state->tk->run_until([] { return false; }, t);
}

// The pixel (r, g, b) the tab's photo image shows at (x, y).
cv::Vec3b shown_pixel(BasGUI& gui, int tab, int x, int y) {
  const auto& slot = *gui.state->display->slots[static_cast<std::size_t>(tab)];
  if (!slot.photo) return {};
  auto v = gui.state->tk->call_list({slot.photo->name(), "get", x, y});
  return {static_cast<uchar>(std::stoi(v[0])), static_cast<uchar>(std::stoi(v[1])),
          static_cast<uchar>(std::stoi(v[2]))};
}

void select_tab(BasGUI& gui, int i) { gui.state->tk->call({gui.viewer_parent->path(), "select", i}); }

// Waits until every thread holding the viewer's state has let it go.
bool released(const std::weak_ptr<ViewerState>& w) {
  for (int i = 0; i < 1000 && !w.expired(); ++i) std::this_thread::sleep_for(10ms);
  return w.expired();
}

// ---- rows and captions -------------------------------------------------------------------

TEST_F(ViewerTest, CameraRowCaptionsFollowThePresses) {
  struct Case {
    std::vector<std::string> presses;  // "run", "pause" (the Run and Pause buttons)
    std::string run, pause;            // captions after them
    bool streaming;                    // frames keep coming
    bool has_worker;
  };
  const std::vector<Case> cases = {
      {{}, "Run", "Pause", false, false},
      {{"pause"}, "Run", "Pause", false, false},
      {{"run"}, "Stop", "Pause", true, true},
      {{"run", "pause"}, "Stop", "Resume", false, true},
      {{"run", "pause", "pause"}, "Stop", "Pause", true, true},
      {{"run", "run"}, "Run", "Pause", false, true},
      {{"run", "pause", "run"}, "Run", "Resume", false, true},
      {{"run", "pause", "run", "run"}, "Stop", "Resume", true, true},
      {{"run", "pause", "run", "run", "pause"}, "Stop", "Pause", true, true},
      {{"run", "run", "pause"}, "Run", "Resume", false, true},
      {{"run", "run", "pause", "pause"}, "Run", "Pause", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.presses));
    auto ctl = std::make_shared<CamControl>();
    auto det = std::make_shared<Calls>();
    auto cam = camera_entry(ctl, "CamA");
    std::weak_ptr<ViewerState> weak;
    DriveViewer drive([&](BasGUI& gui) {
      weak = gui.state;
      TkRef tk = *gui.state->tk;
      // The row: short name, Run and Pause, 5 wide.
      const std::string row = tk.call({"winfo", "parent", cam->btn_run->path()});
      const std::vector<Cell> expected = {
          {"Label", "Cam", 0, 0, 0, ""}, {"Button", "Run", 0, 1, 5, ""}, {"Button", "Pause", 0, 2, 5, ""}};
      auto got = cells(tk, row);
      got[0].width = 0;
      EXPECT_EQ(got, expected);
      select_tab(gui, 1);
      for (const auto& p : c.presses) {
        invoke(tk, p == "run" ? cam->btn_run : cam->btn_pause);
        spin(gui, 30ms);
      }
      EXPECT_EQ(caption(tk, cam->btn_run), c.run);
      EXPECT_EQ(caption(tk, cam->btn_pause), c.pause);
      EXPECT_EQ(gui.get_current_tab_ind(),
                c.presses.empty() || c.presses == std::vector<std::string>{"pause"} ? 1 : 0);
      EXPECT_EQ(cam->worker.get() != nullptr, c.has_worker);
      spin(gui, 50ms);
      const int before = ctl->frames;
      if (c.streaming) {
        EXPECT_TRUE(until(gui, [&] { return ctl->frames > before + 3; }));
      } else {
        spin(gui, 100ms);
        EXPECT_EQ(ctl->frames, before);
      }
      EXPECT_FALSE(ctl->overlap);
    });
    capture_stdout([&] {
      BasGUI gui({.modules = {cam, worker_entry(det, {.name = "D", .category = "detector"})}});
    });
    EXPECT_EQ(drive.runs(), 1);
    EXPECT_TRUE(released(weak));
  }
}

// Two cameras stream into their own tabs; the streaming tab's picture is the
// camera's colour with the blue frame-rate stamp.
TEST_F(ViewerTest, TwoCamerasShowTheirOwnFrames) {
  auto a = std::make_shared<CamControl>(), b = std::make_shared<CamControl>();
  a->id = 40;
  b->id = 200;
  auto cam_a = camera_entry(a, "CamA"), cam_b = camera_entry(b, "CamB");
  std::weak_ptr<ViewerState> weak;
  DriveViewer drive([&](BasGUI& gui) {
    weak = gui.state;
    TkRef tk = *gui.state->tk;
    invoke(tk, cam_b->btn_run);
    invoke(tk, cam_a->btn_run);
    EXPECT_EQ(gui.get_current_tab_ind(), 0);
    ASSERT_TRUE(until(gui, [&] { return a->frames > 5 && b->frames > 5 && gui.state->display->puts > 10; }));
    EXPECT_EQ(gui.state->rgbds[0].load()->rgb->at<cv::Vec3b>(0, 0)[1], 40);
    EXPECT_EQ(gui.state->rgbds[1].load()->rgb->at<cv::Vec3b>(0, 0)[1], 200);
    spin(gui, 100ms);
    EXPECT_EQ(shown_pixel(gui, 0, 700, 500)[1], 40);
    EXPECT_EQ(shown_pixel(gui, 1, 700, 500)[1], 200);
    // The stamp: some pure blue right of and above (50, 50) of the frame,
    // shown 2.5 times as large.
    bool blue = false;
    for (int y = 70; y < 130 && !blue; y += 2)
      for (int x = 120; x < 500 && !blue; x += 2) {
        cv::Vec3b p = shown_pixel(gui, 0, x, y);
        blue = p[2] > 200 && p[0] < 60 && p[1] < 60;
      }
    EXPECT_TRUE(blue);
    cv::Mat shot = grab(tk, gui.viewers[0].path(), [](const cv::Mat& m) { return !m.empty(); });
    ASSERT_FALSE(shot.empty());
    mylo::testing::save_artefact(shot, "camera_tab_streaming", start_dir_ + "/artefacts");
  });
  std::string out = capture_stdout([&] { BasGUI gui({.modules = {cam_a, cam_b}}); });
  EXPECT_EQ(drive.runs(), 1);
  // Closing the window stopped both cameras; the loops ended on their own.
  EXPECT_EQ(a->stops, 1);
  EXPECT_EQ(b->stops, 1);
  EXPECT_TRUE(released(weak));
  EXPECT_FALSE(a->overlap || b->overlap);
  EXPECT_FALSE(cam_a->on.load().value_or(true));
}

}  // namespace
}  // namespace mylo::vistrel
