// Camera rows and loops, the dispatch of Run presses and the detector run on
// a frozen camera frame, in running viewers (skipped without a display).
#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <thread>
#include <vector>

#include "mylo/basic/vistrel/basgui.hpp"
#include "mylo/basic/vistrel/internal/viewer_state.hpp"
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
  // Goes into channel 1 of every colour pixel, so tests tell two cameras' frames apart by that
  // channel alone: 40 and 200 in TwoCamerasShowTheirOwnFrames, 90 in HoldShowsTheDetectorsPicture.
  int id = 0;
  // Raised only after every failure check in get_rgbd passes. Its value before the raise is the
  // frame number k, so once it reads n, the newest delivered frame is n - 1, as
  // CameraFailuresLeaveTheRowAsItWas checks.
  std::atomic<int> frames{0};  // frames delivered
  // Counted only after the matching fail flag has been checked, so a start or stop that throws
  // leaves its count unchanged (FailingStopKeepsTheStopCaption expects 0 stops after a failed
  // Stop).
  std::atomic<int> starts{0}, stops{0};
  // Each flag makes the matching method throw OSError. Its message is what the viewer prints after
  // its tag, which the tests match in the captured output.
  std::atomic<bool> fail_start{false}, fail_get{false}, fail_stop{false};
  // Set once and never cleared. A test that reads false at the end has shown that no two get_rgbd
  // calls ran at once across the whole test, which sensor_pass ensures by holding the entry's
  // worker_mutex around each call.
  std::atomic<bool> overlap{false};  // two get_rgbd calls at once
  std::atomic<int> active{0};
  // Tests poll this above zero to know a fetch is parked before they act, and at zero to know the
  // parked calls have left.
  std::atomic<int> waiting{0};  // calls held by a stall
  std::mutex mu;
  std::condition_variable cv;
  // Read by waiters only inside the condition-variable predicate, so it is written under mu. That
  // way a wake-up cannot be lost between a waiter's check and its wait.
  bool stall = false;  // (mu)
  // The flag is changed under the lock and the notify comes after it is released. Clearing the
  // stall wakes every parked get_rgbd at once.
  void set_stall(bool s) {
    {
      std::lock_guard lk(mu);
      stall = s;
    }
    cv.notify_all();
  }
};

// Undoes the depth encoding of CamControl's frames: depth 1000 + k at (0, 0) gives k, so a depth
// of 1005 reads as frame 5. Needs a depth image; a frame without one is undefined here.
int frame_number(const brindle::RGBD& f) { return f.depth->at<std::uint16_t>(0, 0) - 1000; }

// A fresh worker comes from the entry's factory on each Run press. Its started_ and stopped_
// belong to that worker alone, while the counters in CamControl are shared by all workers of one
// entry.
class TestCamera : public SensorWorker {
 public:
  explicit TestCamera(std::shared_ptr<CamControl> c) : c_(std::move(c)) {}
  // A start that throws never sets started_. Any get_rgbd on this worker would then throw "not
  // streaming".
  void start(const std::optional<std::string>&, std::array<int, 2>) override {
    if (c_->fail_start) throw OSError("the test camera does not start");
    started_ = true;
    ++c_->starts;
  }
  // Marks itself active, sleeps, parks while a stall is set, then refuses if stopped or not
  // started. Only after that does it hand out the next numbered frame.
  std::shared_ptr<brindle::RGBD> get_rgbd(const std::optional<tramble::WorkSpace>&, bool, double,
                                          double) override {
    if (++c_->active > 1) c_->overlap = true;
    // The destructor lowers the active count on every way out, thrown errors included. Without it,
    // one failed call would flag every later call as an overlap.
    struct Leave {
      CamControl& c;
      ~Leave() { --c.active; }
    } leave{*c_};
    // Paces a loop to roughly one frame per 3 ms and widens the window in which two overlapping
    // calls would both be counted active.
    std::this_thread::sleep_for(3ms);
    {
      std::unique_lock lk(c_->mu);
      ++c_->waiting;
      // Wakes when the stall is cleared or when stop() runs, with a 10 s cap. A camera stop can
      // end a stalled fetch only because stop() is called without the entry's worker_mutex, which
      // this call holds.
      c_->cv.wait_for(lk, 10s, [&] { return !c_->stall || stopped_; });
      --c_->waiting;
    }
    // After stop() this throws. In a loop the pass then fails, and pass_failed decides whether the
    // failure is reported or treated as the stop's doing.
    if (stopped_ || !started_) throw OSError("the test camera is not streaming");
    if (c_->fail_get) throw OSError("the test camera failed");
    // Post-increment: the first frame is k = 0, so its depth is 1000 and its colour is (0, id, 7).
    const int k = c_->frames++;
    cv::Mat rgb(240, 320, CV_8UC3, cv::Scalar(k % 256, c_->id, 7));
    cv::Mat depth(240, 320, CV_16UC1, cv::Scalar(1000 + k));
    return std::make_shared<brindle::RGBD>(brindle::RGBDArgs{.rgb = rgb, .depth = depth});
  }
  // A failing stop throws before stopped_ is set. The worker keeps streaming, which is why
  // stop_sensor leaves the caption at "Stop".
  void stop() override {
    if (c_->fail_stop) throw OSError("the test camera does not stop");
    {
      std::lock_guard lk(c_->mu);
      // Written under mu so a get_rgbd waiting on the condition variable sees it in its predicate.
      stopped_ = true;
    }
    c_->cv.notify_all();
    ++c_->stops;
  }

 private:
  std::shared_ptr<CamControl> c_;
  // Atomic because stop() runs on the window thread while get_rgbd reads them on the acquisition
  // thread.
  std::atomic<bool> started_{false}, stopped_{false};
};

// The entry's serial is its own name, so serial_of gives a string and start() is reached. Its
// category is "vision_sensor", and every worker the factory makes shares the one CamControl.
std::shared_ptr<GuiModule> camera_entry(const std::shared_ptr<CamControl>& c, const std::string& name) {
  return std::make_shared<GuiModule>(
      SensorFactory([c] { return std::make_shared<TestCamera>(c); }),
      GuiModuleArgs{
          .type = "testcam", .name = name, .category = "vision_sensor", .extra = {{"serial", Value(name)}}});
}

// ---- a test worker with every hook ------------------------------------------------------

struct Calls {
  std::mutex mu;
  // One element per hook call. The other vectors gain one element at the same time, so index i of
  // each describes the same call.
  std::vector<std::string> hooks;  // "detect", "show", "run"
  std::vector<int> methods;
  std::vector<int> frames;  // frame numbers given (-1: none)
  std::vector<std::string> filenames, modes;
  std::vector<bool> steps;  // show_steps at the call
  // Unset means the hooks return no picture. Each call returns its own clone, so a caller that
  // draws on the picture cannot change this one.
  std::optional<cv::Mat> result;
  // Read and changed under mu; call() throws after recording, so a failing call still counts.
  bool fail = false;
  std::atomic<int> active{0};
  std::atomic<bool> overlap{false};
  // Lets a test show that a Run press on a run thread returns before the worker has finished.
  std::atomic<bool> block{false};  // gui_run_module waits while set
  // The number of hook calls so far, taken under mu so it never races a call being recorded.
  int count() {
    std::lock_guard lk(mu);
    return static_cast<int>(hooks.size());
  }
};

// Implements every hook, so which one the viewer calls depends only on the entry's category, which
// lets RunDispatchByExactCategory read the dispatch from the hook name recorded.
class TestWorker : public ModuleWorker, public DetectorWorker, public DatasetWorker, public GeneralWorker {
 public:
  // The configuration goes into the inherited args. run_detect_ writes "show_steps" into it, and
  // call() reads that value back at call time.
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
    // The dataset hook has no display mode, so an empty mode is recorded for it.
    return call("show", rgbd, method_ind, filename, "");
  }
  void gui_run_module(int method_ind) override {
    while (c_->block) std::this_thread::sleep_for(2ms);
    call("run", nullptr, method_ind, "", "");
  }

 private:
  std::optional<cv::Mat> call(const char* hook, const std::shared_ptr<brindle::RGBD>& rgbd, int m,
                              const std::string& file, const std::string& mode) {
    // Checked before the lock with a 1 ms sleep, so two calls into one worker at once would set
    // overlap. The viewer holds the entry's worker_mutex around each call.
    if (++c_->active > 1) c_->overlap = true;
    std::this_thread::sleep_for(1ms);
    --c_->active;
    std::lock_guard lk(c_->mu);
    c_->hooks.push_back(hook);
    c_->methods.push_back(m);
    c_->frames.push_back(rgbd ? frame_number(*rgbd) : -1);
    c_->filenames.push_back(file);
    c_->modes.push_back(mode);
    // False when the worker has no "show_steps" key, so hooks other than the detector's record
    // false.
    c_->steps.push_back(args && args->has("show_steps") && args->get<bool>("show_steps"));
    // Thrown after everything is recorded, so a failed call still counts in count() and its
    // arguments can be checked.
    if (c_->fail) throw ValueError("the test worker failed");
    return c_->result ? std::optional<cv::Mat>(c_->result->clone()) : std::nullopt;
  }
  std::shared_ptr<Calls> c_;
};

// A worker with no hook at all.
class BareWorker : public ModuleWorker {};

// The entry is built with a worker factory that is given a configuration, unlike camera entries,
// whose factory takes no argument.
std::shared_ptr<GuiModule> worker_entry(const std::shared_ptr<Calls>& c, GuiModuleArgs a) {
  WorkerFactory f = [c](std::shared_ptr<CFG> args) -> std::shared_ptr<ModuleWorker> {
    return std::make_shared<TestWorker>(std::move(args), c);
  };
  return std::make_shared<GuiModule>(f, std::move(a));
}

// ---- driving ------------------------------------------------------------------------------

void invoke(const TkRef& tk, const std::optional<tolvin::Widget>& b) { tk.call({b->path(), "invoke"}); }
// Reads the button's "-text" option, which relabel changes together with the button's command.
std::string caption(const TkRef& tk, const std::optional<tolvin::Widget>& b) {
  return cget(tk, b->path(), "-text");
}

// Runs the event loop until `done` (at most 10 s).
bool until(BasGUI& gui, const std::function<bool()>& done) { return gui.tk().run_until(done, 10s); }
// Runs the event loop for `t`.
void spin(BasGUI& gui, std::chrono::milliseconds t) {
  // The predicate is never true, so the event loop runs for the whole of t.
  gui.tk().run_until([] { return false; }, t);
}

// The pixel (r, g, b) the tab's photo image shows at (x, y).
cv::Vec3b shown_pixel(BasGUI& gui, int tab, int x, int y) {
  // A tab without a photo image gives a zeroed pixel. The photo's "get" answers three numbers,
  // red, green and blue, which fill the result in that order.
  const tolvin::PhotoImage* photo = state_of(gui)->display->photo(static_cast<std::size_t>(tab));
  if (!photo) return {};
  auto v = gui.tk().call_list({photo->name(), "get", x, y});
  return {static_cast<uchar>(std::stoi(v[0])), static_cast<uchar>(std::stoi(v[1])),
          static_cast<uchar>(std::stoi(v[2]))};
}

// Selects the notebook tab directly, as a user click would, without going through any entry.
void select_tab(BasGUI& gui, int i) { gui.tk().call({gui.viewer_parent->path(), "select", i}); }

// Waits until every thread holding the viewer's state has let it go.
bool released(const std::weak_ptr<ViewerState>& w) {
  // Polls at most 1000 times, 10 ms apart, so it gives up after about 10 s. The state is held by
  // each loop thread through start_loop's captured pointer, so expiry shows every loop has ended.
  for (int i = 0; i < 1000 && !w.expired(); ++i) std::this_thread::sleep_for(10ms);
  return w.expired();
}

// ---- rows and captions -------------------------------------------------------------------

TEST_F(ViewerTest, CameraRowCaptionsFollowThePresses) {
  // Each case presses the row's two buttons in order on a new viewer and then checks both
  // captions, the selected tab, the worker and whether frames still arrive.
  struct Case {
    std::vector<std::string> presses;  // "run", "pause" (the Run and Pause buttons)
    std::string run, pause;            // captions after them
    bool streaming;                    // frames keep coming
    bool has_worker;
  };
  // Traced: after "run", "pause", "run", the second Run press is Stop, so Run reads "Run" while
  // Pause keeps "Resume". With "pause" alone there is no worker yet, so pause_sensor returns
  // before relabelling or selecting a tab.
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
      weak = state_of(gui);
      TkRef tk = gui.tk();
      // The row: short name, Run and Pause, 5 wide.
      const std::string row = tk.call({"winfo", "parent", cam->btn_run->path()});
      // The label gets no "-width" from add_sensor, so its fitted width is zeroed before
      // comparing. Both buttons take btn_w2_lb, which is 5 when unset.
      const std::vector<Cell> expected = {
          {"Label", "Cam", 0, 0, 0, ""}, {"Button", "Run", 0, 1, 5, ""}, {"Button", "Pause", 0, 2, 5, ""}};
      auto got = fitted_cells(tk, row, expected);
      got[0].width = 0;
      EXPECT_EQ(got, expected);
      // Starting on tab 1 makes the check at 723 tell whether any press reached select_tab, which
      // moves to CamA's tab 0.
      select_tab(gui, 1);
      for (const auto& p : c.presses) {
        invoke(tk, p == "run" ? cam->btn_run : cam->btn_pause);
        spin(gui, 30ms);
      }
      EXPECT_EQ(caption(tk, cam->btn_run), c.run);
      EXPECT_EQ(caption(tk, cam->btn_pause), c.pause);
      EXPECT_TRUE(caption_fits(tk, cam->btn_run->path()));
      EXPECT_TRUE(caption_fits(tk, cam->btn_pause->path()));
      // Only a lone "pause", or no press at all, stops before select_tab, because pause_sensor
      // returns while the entry has no worker.
      EXPECT_EQ(gui.get_current_tab_ind(),
                c.presses.empty() || c.presses == std::vector<std::string>{"pause"} ? 1 : 0);
      EXPECT_EQ(cam->worker.get() != nullptr, c.has_worker);
      spin(gui, 50ms);
      // Counted after a 50 ms settle, so frames from a loop that was just stopped don't count as
      // streaming.
      const int before = ctl->frames;
      if (c.streaming) {
        // More than three new frames within 10 s counts as streaming; otherwise 100 ms must pass
        // with no frame at all.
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
    // The viewer has closed by now, so each camera loop must have ended for the last holder of the
    // state to let go.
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
    weak = state_of(gui);
    TkRef tk = gui.tk();
    // B is started first, so A's Run press is the last to select a tab, leaving tab 0 selected.
    invoke(tk, cam_b->btn_run);
    invoke(tk, cam_a->btn_run);
    EXPECT_EQ(gui.get_current_tab_ind(), 0);
    ASSERT_TRUE(until(gui, [&] {
      // Both cameras must have delivered more than five frames, and both tabs together must have
      // shown more than ten pictures, before the colours are read.
      return a->frames > 5 && b->frames > 5 && state_of(gui)->display->pictures_shown() > 10;
    }));
    EXPECT_EQ(state_of(gui)->display->rgbd(0)->rgb->at<cv::Vec3b>(0, 0)[1], 40);
    EXPECT_EQ(state_of(gui)->display->rgbd(1)->rgb->at<cv::Vec3b>(0, 0)[1], 200);
    spin(gui, 100ms);
    // The point (700, 500) of the shown picture is far from the stamp, so channel 1 there is still
    // the camera's id.
    EXPECT_EQ(shown_pixel(gui, 0, 700, 500)[1], 40);
    EXPECT_EQ(shown_pixel(gui, 1, 700, 500)[1], 200);
    // The stamp: some pure blue right of and above (50, 50) of the frame,
    // shown 2.5 times as large.
    bool blue = false;
    for (int y = 70; y < 130 && !blue; y += 2)
      for (int x = 120; x < 500 && !blue; x += 2) {
        cv::Vec3b p = shown_pixel(gui, 0, x, y);
        // Pure blue means red above 200 with green and blue below 60, read in shown_pixel's
        // red-green-blue order. It allows for the edges of the scaled text.
        blue = p[2] > 200 && p[0] < 60 && p[1] < 60;
      }
    EXPECT_TRUE(blue);
    // Waits until the grab gives a non-empty image, then saves it as an artefact under the start
    // directory.
    cv::Mat shot = grab(tk, gui.viewers[0].path(), [](const cv::Mat& m) { return !m.empty(); });
    ASSERT_FALSE(shot.empty());
    mylo::testing::save_artefact(shot, "camera_tab_streaming", start_dir_ + "/artefacts");
  });
  std::string out = capture_stdout([&] { BasGUI gui({.modules = {cam_a, cam_b}}); });
  if (HasFailure()) std::fputs(out.c_str(), stderr);  // the failures printed meanwhile
  EXPECT_EQ(drive.runs(), 1);
  // Closing the window stopped both cameras; the loops ended on their own.
  EXPECT_EQ(a->stops, 1);
  EXPECT_EQ(b->stops, 1);
  EXPECT_TRUE(released(weak));
  EXPECT_FALSE(a->overlap || b->overlap);
  // After the close the entry's "on" holds a value, and it is false.
  EXPECT_FALSE(cam_a->on.load().value_or(true));
}

// An error in a pass ends the loop and leaves "Stop" and the last frame; a
// failing start leaves "Run", and Resume then only relabels.
TEST_F(ViewerTest, CameraFailuresLeaveTheRowAsItWas) {
  auto ctl = std::make_shared<CamControl>();
  auto cam = camera_entry(ctl, "CamA");
  std::weak_ptr<ViewerState> weak;
  DriveViewer drive([&](BasGUI& gui) {
    weak = state_of(gui);
    TkRef tk = gui.tk();
    invoke(tk, cam->btn_run);
    ASSERT_TRUE(until(gui, [&] { return ctl->frames > 3; }));
    // The next pass throws, pass_failed reports the error and the loop returns. Neither the
    // caption nor the tab's frame is touched.
    ctl->fail_get = true;
    spin(gui, 100ms);
    const int after = ctl->frames;
    auto last = state_of(gui)->display->rgbd(0);
    spin(gui, 100ms);
    EXPECT_EQ(ctl->frames, after);
    EXPECT_EQ(state_of(gui)->display->rgbd(0), last);
    // The frame left in the tab is the newest one delivered before the failure.
    EXPECT_EQ(frame_number(*last), after - 1);
    EXPECT_EQ(caption(tk, cam->btn_run), "Stop");
    EXPECT_TRUE(cam->on.load().value_or(false));
    // Stop and Run bring the camera back with a new worker.
    ctl->fail_get = false;
    auto old = cam->worker.get();
    // The first press is Stop: the failing worker's stop() succeeds (stops becomes 1). The second
    // press is Run, which makes a new worker through the factory.
    invoke(tk, cam->btn_run);
    invoke(tk, cam->btn_run);
    EXPECT_NE(cam->worker.get(), old);
    ASSERT_TRUE(until(gui, [&] { return ctl->frames > after + 3; }));
    invoke(tk, cam->btn_run);  // Stop
    // A start that fails.
    ctl->fail_start = true;
    const int frames = ctl->frames;
    // start() throws after run_sensor has already swapped in the new worker. The relabel is never
    // reached, so the caption stays "Run".
    invoke(tk, cam->btn_run);
    EXPECT_EQ(caption(tk, cam->btn_run), "Run");
    EXPECT_FALSE(cam->on.load().value_or(true));
    // The worker exists, so Pause relabels. Resume then finds no started camera, so it only
    // relabels and starts no loop.
    invoke(tk, cam->btn_pause);
    EXPECT_EQ(caption(tk, cam->btn_pause), "Resume");
    invoke(tk, cam->btn_pause);
    EXPECT_EQ(caption(tk, cam->btn_pause), "Pause");
    spin(gui, 100ms);
    EXPECT_EQ(ctl->frames, frames);
    EXPECT_FALSE(cam->on.load().value_or(true));
  });
  std::string out = capture_stdout([&] { BasGUI gui({.modules = {cam}}); });
  if (HasFailure()) std::fputs(out.c_str(), stderr);  // the failures printed meanwhile
  EXPECT_EQ(drive.runs(), 1);
  EXPECT_THAT(out, HasSubstr("++++++++++ the test camera failed\n"));
  EXPECT_THAT(out, HasSubstr("++++++++++ the test camera does not start\n"));
  // Stopped cameras: nothing left to stop at the close.
  EXPECT_EQ(ctl->stops, 2);
  EXPECT_TRUE(released(weak));
}

// A stop that fails is reported and the button keeps "Stop": the camera
// may still stream. A second Stop that succeeds relabels it.
TEST_F(ViewerTest, FailingStopKeepsTheStopCaption) {
  auto ctl = std::make_shared<CamControl>();
  auto cam = camera_entry(ctl, "CamA");
  DriveViewer drive([&](BasGUI& gui) {
    TkRef tk = gui.tk();
    invoke(tk, cam->btn_run);
    ASSERT_TRUE(until(gui, [&] { return ctl->frames > 2; }));
    ctl->fail_stop = true;
    // stop() throws before camera_stopped, so run_sensor's relabel never runs. The single printed
    // line is the error reported by stop_sensor.
    const std::string out = capture_stdout([&] { invoke(tk, cam->btn_run); });
    EXPECT_EQ(out, "++++++++++ the test camera does not stop\n");
    EXPECT_EQ(caption(tk, cam->btn_run), "Stop");
    EXPECT_EQ(ctl->stops, 0);
    ctl->fail_stop = false;
    // The camera is still started, so this press is Stop again. It now succeeds and relabels.
    invoke(tk, cam->btn_run);
    EXPECT_EQ(caption(tk, cam->btn_run), "Run");
    EXPECT_EQ(ctl->stops, 1);
  });
  { BasGUI gui({.modules = {cam}}); }
  EXPECT_EQ(drive.runs(), 1);
}

// A camera entry without a serial: Run says to give it one.
TEST_F(ViewerTest, CameraEntryWithoutSerialSaysToGiveOne) {
  auto ctl = std::make_shared<CamControl>();
  // No "serial" attribute: run_sensor makes and installs the worker, then serial_of throws before
  // start(), so starts stays 0.
  auto cam =
      std::make_shared<GuiModule>(SensorFactory([ctl] { return std::make_shared<TestCamera>(ctl); }),
                                  GuiModuleArgs{.type = "testcam", .name = "NoSerial", .category = "sensor"});
  DriveViewer drive([&](BasGUI& gui) {
    TkRef tk = gui.tk();
    const std::string out = capture_stdout([&] { invoke(tk, cam->btn_run); });
    EXPECT_EQ(
        out,
        "++++++++++ the camera entry 'NoSerial' has no serial: give the entry a serial (the camera's serial "
        "number, or None for the first camera)\n");
    EXPECT_EQ(caption(tk, cam->btn_run), "Run");
    EXPECT_EQ(ctl->starts, 0);
  });
  { BasGUI gui({.modules = {cam}}); }
  EXPECT_EQ(drive.runs(), 1);
}

// Only an exact "detector" category with Hold ticked counts. Method index 0 counts as recorded,
// because held_detector tests whether the optional holds a value, not whether the value is 0.
TEST_F(ViewerTest, HoldDetectTable) {
  struct Case {
    bool hold;
    std::optional<std::string> category;  // of the last run entry; none: no run yet
    bool expected;
  };
  const std::vector<Case> cases = {
      {true, "detector", true},   {false, "detector", false}, {true, std::nullopt, false},
      {true, "dataset", false},   {true, "Detector", false},  {true, "vision_detector", false},
      {true, "detectors", false},
  };
  DriveViewer drive([&](BasGUI& gui) {
    for (const Case& c : cases) {
      // set_just_executed here is the same record a Run press makes, so hold_detect reads what a
      // real run would leave.
      state_of(gui)->flag_hold_var->set(c.hold);
      state_of(gui)->runs->set_just_executed(
          c.category ? worker_entry(std::make_shared<Calls>(), {.category = *c.category}) : nullptr,
          c.category ? std::optional<std::int64_t>(0) : std::nullopt);
      EXPECT_EQ(gui.hold_detect(), c.expected) << c.hold << " " << c.category.value_or("none");
    }
  });
  capture_stdout([&] { BasGUI gui(BasGUIArgs{}); });
  EXPECT_EQ(drive.runs(), 1);
}

// With "Hold" and a detector recorded, the camera tab shows the detector's
// picture with the stamp and without overlays; before the detector's worker
// exists, the rendered frame.
TEST_F(ViewerTest, HoldShowsTheDetectorsPicture) {
  auto ctl = std::make_shared<CamControl>();
  ctl->id = 90;
  auto cam = camera_entry(ctl, "CamA");
  auto calls = std::make_shared<Calls>();
  calls->result = cv::Mat(600, 1000, CV_8UC3, cv::Scalar(10, 20, 30));
  // On the window thread: the run reads the selected tab before Run below
  // selects the camera's.
  auto det =
      worker_entry(calls, {.name = "Det", .category = "detector", .num_method = 2, .run_thread = false});
  std::weak_ptr<ViewerState> weak;
  DriveViewer drive([&](BasGUI& gui) {
    weak = state_of(gui);
    ViewerState& st = *state_of(gui);
    TkRef tk = *st.tk;
    ASSERT_TRUE(wait_workers(gui));
    // Recorded from the text tab: the run itself does nothing.
    select_tab(gui, 2);
    st.show_steps_var->set(false);
    // The run finds the text tab out of range and returns, but run_module has already recorded Det
    // and method 1 for Hold.
    gui.run_module(det, 1);
    st.flag_hold_var->set(true);
    st.display->set_flag(&DisplayFlags::show_roi, true);  // the magnifier would cover the pointer
    st.display->set_mouse_loc(std::array<int, 2>{500, 300});
    invoke(tk, cam->btn_run);
    // Each loop pass with Hold goes through the detector, so more than five calls means more than
    // five held passes.
    ASSERT_TRUE(until(gui, [&] { return calls->count() > 5; }));
    spin(gui, 100ms);
    // The detector's 1000 x 600 picture covers both points, so neither shows the camera's own
    // colour.
    EXPECT_EQ(shown_pixel(gui, 0, 500, 300), cv::Vec3b(10, 20, 30));
    EXPECT_EQ(shown_pixel(gui, 0, 900, 500), cv::Vec3b(10, 20, 30));
    bool blue = false;
    for (int y = 30; y < 55 && !blue; ++y)
      for (int x = 50; x < 200 && !blue; ++x) blue = shown_pixel(gui, 0, x, y) == cv::Vec3b(0, 0, 255);
    EXPECT_TRUE(blue);
    {
      std::lock_guard lk(calls->mu);
      EXPECT_EQ(calls->methods.back(), 1);
      // The mode comes from current_mode at the pass, and the method is the one recorded by the
      // earlier press.
      EXPECT_EQ(calls->modes.back(), "rgb");
      EXPECT_EQ(calls->hooks.back(), "detect");
    }
    EXPECT_FALSE(calls->overlap);
    // Unticked: rendered frames again.
    st.flag_hold_var->set(false);
    st.display->set_flag(&DisplayFlags::show_roi, false);
    spin(gui, 150ms);
    EXPECT_EQ(shown_pixel(gui, 0, 700, 500)[1], 90);
    // A detector without a worker yet: rendered as without Hold.
    det->worker.set(nullptr);
    st.flag_hold_var->set(true);
    spin(gui, 50ms);  // a pass that took the worker before ends
    const int n = calls->count();
    spin(gui, 150ms);
    EXPECT_EQ(calls->count(), n);
    EXPECT_EQ(shown_pixel(gui, 0, 700, 500)[1], 90);
    // A held detector that fails ends the loop.
    det->worker.set(std::make_shared<TestWorker>(std::make_shared<CFG>(), calls));
    {
      std::lock_guard lk(calls->mu);
      calls->fail = true;
    }
    spin(gui, 150ms);
    const int frames = ctl->frames;
    spin(gui, 100ms);
    EXPECT_EQ(ctl->frames, frames);
    EXPECT_EQ(caption(tk, cam->btn_run), "Stop");
  });
  std::string out = capture_stdout([&] { BasGUI gui({.modules = {cam, det}}); });
  if (HasFailure()) std::fputs(out.c_str(), stderr);  // the failures printed meanwhile
  EXPECT_EQ(drive.runs(), 1);
  EXPECT_THAT(out, HasSubstr("++++++++++ Det run1 running ...\n"));
  EXPECT_THAT(out, HasSubstr("++++++++++ the test worker failed\n"));
  EXPECT_TRUE(released(weak));
}

// ---- the frozen camera frame ---------------------------------------------------------------

// The files of one run: <root>/image, depth and <short>_run<k>, one name.
struct RunFiles {
  std::vector<std::string> image, depth, result;
};

using mylo::testing::names_in;

TEST_F(ViewerTest, DetectorRunOnAFrozenCameraFrame) {
  // Three results: a colour picture, a one-channel picture, and none, which writes no result file.
  struct Case {
    std::optional<cv::Mat> result;
    int method;
    bool result_file;
  };
  cv::Mat rgb(30, 40, CV_8UC3, cv::Scalar(1, 2, 3));
  cv::Mat grey(25, 35, CV_8UC1, cv::Scalar(77));
  const std::vector<Case> cases = {{rgb, 0, true}, {grey, 1, true}, {std::nullopt, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // Each case starts from an empty data directory, so the one image found later is this run's.
    fs::remove_all("data");
    auto ctl = std::make_shared<CamControl>();
    auto cam = camera_entry(ctl, "CamA");
    auto calls = std::make_shared<Calls>();
    calls->result = c.result;
    auto det = worker_entry(calls, {.name = "Detective", .category = "detector", .num_method = 2});
    std::shared_ptr<brindle::RGBD> processed;
    DriveViewer drive([&](BasGUI& gui) {
      ViewerState& st = *state_of(gui);
      TkRef tk = *st.tk;
      ASSERT_TRUE(wait_workers(gui));
      invoke(tk, cam->btn_run);
      ASSERT_TRUE(until(gui, [&] { return ctl->frames > 3; }));
      // A frame being fetched when the run freezes the tab is dropped.
      ctl->set_stall(true);
      ASSERT_TRUE(until(gui, [&] { return ctl->waiting > 0; }));
      st.show_steps_var->set(true);
      gui.run_module(det, c.method);
      ASSERT_TRUE(
          until(gui, [&] { return st.display->flag(&DisplayFlags::show_detected) || calls->count() > 0; }));
      // A single day directory under data/testcam, with show_detected set, means the run has both
      // saved and shown.
      ASSERT_TRUE(until(gui, [&] {
        return names_in("data/testcam").size() == 1 && st.display->flag(&DisplayFlags::show_detected);
      }));
      processed = st.display->rgbd(0);
      ctl->set_stall(false);
      // The parked fetch now completes, and store_live_frame must drop its frame because the tab
      // is frozen.
      ASSERT_TRUE(until(gui, [&] { return ctl->waiting == 0; }));
      spin(gui, 100ms);
      EXPECT_EQ(st.display->rgbd(0), processed);
      EXPECT_FALSE(cam->flag_get_data.load().value_or(true));
      // Pause and Resume keep it frozen.
      invoke(tk, cam->btn_pause);
      invoke(tk, cam->btn_pause);
      spin(gui, 100ms);
      EXPECT_EQ(st.display->rgbd(0), processed);
      EXPECT_FALSE(cam->flag_get_data.load().value_or(true));
      if (c.result) {
        const cv::Vec3b want = c.result->channels() == 3 ? cv::Vec3b(1, 2, 3) : cv::Vec3b(77, 77, 77);
        EXPECT_EQ(shown_pixel(gui, 0, 500, 300), want);
        // This point lies where the stamp would be. Nothing was drawn there, because the stamp
        // goes only on live frames.
        EXPECT_EQ(shown_pixel(gui, 0, 100, 45), want);  // no stamp
      }
    });
    std::string out = capture_stdout([&] { BasGUI gui({.modules = {cam, det}}); });
    if (HasFailure()) std::fputs(out.c_str(), stderr);  // the failures printed meanwhile
    EXPECT_EQ(drive.runs(), 1);
    ASSERT_TRUE(processed);
    {
      std::lock_guard lk(calls->mu);
      // Hold is never ticked here, so the frozen tab's loop passes call no detector; the single
      // call is the run's own.
      ASSERT_EQ(calls->frames.size(), 1u);
      EXPECT_EQ(calls->frames[0], frame_number(*processed));
      EXPECT_EQ(calls->methods[0], c.method);
      EXPECT_EQ(calls->filenames[0], "unnamed");
      EXPECT_TRUE(calls->steps[0]);
    }
    const std::string day = tramble::Tramble().get_current_time_str("%m%d");
    const fs::path root = fs::path("data") / "testcam" / day;
    // The run directory is the entry's short name followed by the 1-based method, so method 0
    // writes into Det_run1.
    const std::string run_dir = fmt::format("Det_run{}", c.method + 1);
    auto images = names_in(root / "image"), depths = names_in(root / "depth"),
         results = names_in(root / run_dir);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images, depths);
    EXPECT_EQ(images[0].size(), 24u);  // 20 digits and ".png"
    EXPECT_EQ(results, c.result_file ? images : std::vector<std::string>{});
    cv::Mat depth = cv::imread((root / "depth" / images[0]).string(), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(cv::norm(depth, *processed->depth, cv::NORM_INF), 0);
    EXPECT_EQ(depth.type(), CV_16UC1);
    cv::Mat colour = cv::imread((root / "image" / images[0]).string(), cv::IMREAD_UNCHANGED);
    // The saved colour file comes from bgr() and reads back with channels in reverse order: (k %
    // 256, 0, 7) becomes (7, 0, k % 256), camera id 0.
    EXPECT_EQ(colour.at<cv::Vec3b>(0, 0),
              cv::Vec3b(7, 0, static_cast<uchar>(frame_number(*processed) % 256)));
    if (c.result_file) {
      cv::Mat r = cv::imread((root / run_dir / images[0]).string(), cv::IMREAD_UNCHANGED);
      if (c.result->channels() == 3) {
        // Saved through picture_order and read back by imread, the (1, 2, 3) result reads as (3,
        // 2, 1).
        EXPECT_EQ(r.at<cv::Vec3b>(0, 0), cv::Vec3b(3, 2, 1));
      } else {
        EXPECT_EQ(r.type(), CV_8UC1);
        EXPECT_EQ(r.size(), cv::Size(35, 25));
      }
    }
    EXPECT_THAT(out, HasSubstr("image saved at data/testcam/" + day + "/depth/" + images[0] + "\n"));
  }
}

// Without a frame: "No image loaded...", nothing frozen; a frame without
// colour writes its depth alone; a picture of another type fails the run.
TEST_F(ViewerTest, DetectorRunOnACameraTabEdgeCases) {
  fs::remove_all("data");
  auto ctl = std::make_shared<CamControl>();
  auto cam = camera_entry(ctl, "CamA");
  auto calls = std::make_shared<Calls>();
  auto det = worker_entry(calls, {.name = "Det", .category = "detector", .run_thread = false});
  DriveViewer drive([&](BasGUI& gui) {
    ViewerState& st = *state_of(gui);
    ASSERT_TRUE(wait_workers(gui));
    select_tab(gui, 0);
    // The tab has no frame: detect_on_camera prints "No image loaded..." and returns false before
    // freezing, so flag_get_data stays empty.
    gui.run_module(det, 0);
    EXPECT_FALSE(cam->flag_get_data.load().has_value());
    EXPECT_FALSE(st.display->flag(&DisplayFlags::show_detected));
    // A frame with depth only, numbered 5: hasRgb is false, so no colour file is written while the
    // depth is saved.
    st.display->set_rgbd(0, std::make_shared<brindle::RGBD>(
                                brindle::RGBDArgs{.depth = cv::Mat(20, 30, CV_16UC1, cv::Scalar(1005))}));
    // No result is set, so the detector returns none: detected stays null, yet show_detected is
    // set.
    gui.run_module(det, 0);
    EXPECT_FALSE(cam->flag_get_data.load().value_or(true));
    EXPECT_TRUE(st.display->flag(&DisplayFlags::show_detected));
    EXPECT_EQ(st.display->detected(), nullptr);
    st.display->set_flag(&DisplayFlags::show_detected, false);
    {
      std::lock_guard lk(calls->mu);
      // A 16-bit picture fails the check in detect_picture; the error is reported and
      // show_detected stays cleared.
      calls->result = cv::Mat(5, 5, CV_16UC1, cv::Scalar(1));
    }
    gui.run_module(det, 0);
    EXPECT_FALSE(st.display->flag(&DisplayFlags::show_detected));
    EXPECT_EQ(st.display->detected(), nullptr);
  });
  std::string out = capture_stdout([&] { BasGUI gui({.modules = {cam, det}}); });
  if (HasFailure()) std::fputs(out.c_str(), stderr);  // the failures printed meanwhile
  EXPECT_EQ(drive.runs(), 1);
  EXPECT_THAT(out, HasSubstr("++++++++++ Det run0 running ...\n++++++++++ No image loaded...\n"));
  EXPECT_THAT(out, HasSubstr("returned a picture that is not 8-bit"));
  const fs::path root = fs::path("data") / "testcam" / tramble::Tramble().get_current_time_str("%m%d");
  // Only the second run saved anything; the third failed before saving, which leaves one depth
  // file.
  EXPECT_TRUE(names_in(root / "image").empty());
  EXPECT_EQ(names_in(root / "depth").size(), 1u);
}

// ---- dispatch ---------------------------------------------------------------------------------

TEST_F(ViewerTest, RunDispatchByExactCategory) {
  struct Case {
    std::string category;
    std::string hook;  // the hook called ("" none)
  };
  // Dispatch compares the category for exact equality, so near spellings fall through to the
  // general hook "run".
  const std::vector<Case> cases = {{"detector", "detect"},     {"dataset", "show"},
                                   {"Detector", "run"},        {"detectors", "run"},
                                   {"vision_detector", "run"}, {"uncategorized", "run"}};
  std::vector<std::shared_ptr<Calls>> calls;
  std::vector<std::shared_ptr<GuiModule>> modules;
  auto cam = camera_entry(std::make_shared<CamControl>(), "CamA");
  modules.push_back(cam);
  for (const Case& c : cases) {
    calls.push_back(std::make_shared<Calls>());
    calls.back()->result = cv::Mat(4, 4, CV_8UC3, cv::Scalar(9, 9, 9));
    modules.push_back(
        worker_entry(calls.back(), {.name = c.category, .category = c.category, .run_thread = false}));
  }
  DriveViewer drive([&](BasGUI& gui) {
    ViewerState& st = *state_of(gui);
    ASSERT_TRUE(wait_workers(gui));
    // The file viewer holds frame 5 (im5.png); the camera tab frame 1; the
    // camera tab is selected.
    st.display->set_rgbd(0, std::make_shared<brindle::RGBD>(
                                brindle::RGBDArgs{.rgb = cv::Mat(8, 8, CV_8UC3, cv::Scalar(0)),
                                                  .depth = cv::Mat(8, 8, CV_16UC1, cv::Scalar(1001))}));
    st.display->set_rgbd(1, std::make_shared<brindle::RGBD>(
                                brindle::RGBDArgs{.rgb = cv::Mat(8, 8, CV_8UC3, cv::Scalar(0)),
                                                  .depth = cv::Mat(8, 8, CV_16UC1, cv::Scalar(1005))}));
    // run_dataset_ takes the file name from the first path's base name and the frame from
    // display->rgbd(-1); the test expects the frame set at index 1 (number 5) there.
    st.files->set_rgbd_path(std::vector<std::string>{"/x/image/im5.png", "/x/depth/im5.png"});
    select_tab(gui, 0);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].category);
      // Alternates per case, so a detector writes true on even cases. Other categories never write
      // the key and record false.
      st.show_steps_var->set(i % 2 == 0);
      gui.run_module(modules[i + 1], 0);
      // run_thread false: over before the press returned.
      std::lock_guard lk(calls[i]->mu);
      ASSERT_EQ(calls[i]->hooks.size(), 1u);
      EXPECT_EQ(calls[i]->hooks[0], cases[i].hook);
      auto worker = modules[i + 1]->worker.get();
      EXPECT_EQ(worker->args->has("show_steps") && worker->args->get<bool>("show_steps"),
                cases[i].hook == "detect" ? i % 2 == 0 : false);
      if (cases[i].hook == "show") {
        EXPECT_EQ(calls[i]->frames[0], 5);  // the file viewer's frame
        EXPECT_EQ(calls[i]->filenames[0], "im5.png");
      }
      if (cases[i].hook == "detect") {
        EXPECT_EQ(calls[i]->frames[0], 1);
      }
    }
  });
  std::string out = capture_stdout([&] { BasGUI gui({.modules = modules}); });
  if (HasFailure()) std::fputs(out.c_str(), stderr);  // the failures printed meanwhile
  EXPECT_EQ(drive.runs(), 1);
  // The dataset run prints its elapsed time in milliseconds after the entry's name.
  EXPECT_THAT(
      out, ::testing::ContainsRegex("\\+\\+\\+\\+\\+\\+\\+\\+\\+\\+ dataset executed in Total:[0-9]+ms\n"));
}

TEST_F(ViewerTest, RunButtonsAndTheirThreads) {
  auto general = std::make_shared<Calls>();
  auto late = std::make_shared<Calls>();
  std::atomic<bool> release{false};
  auto g = worker_entry(general, {.name = "Gen", .num_method = 3});
  // Blocks worker creation until release is set, so the first press finds the entry without a
  // worker.
  WorkerFactory slow = [&release, late](std::shared_ptr<CFG> a) -> std::shared_ptr<ModuleWorker> {
    while (!release) std::this_thread::sleep_for(2ms);
    return std::make_shared<TestWorker>(std::move(a), late);
  };
  auto l = std::make_shared<GuiModule>(slow, GuiModuleArgs{.name = "Late", .category = "dataset"});
  auto bare =
      std::make_shared<GuiModule>(WorkerFactory([](std::shared_ptr<CFG>) -> std::shared_ptr<ModuleWorker> {
                                    return std::make_shared<BareWorker>();
                                  }),
                                  GuiModuleArgs{.name = "Bare", .run_thread = false});
  auto nodata =
      worker_entry(std::make_shared<Calls>(), {.name = "NoData", .category = "dataset", .run_thread = false});
  DriveViewer drive([&](BasGUI& gui) {
    ViewerState& st = *state_of(gui);
    TkRef tk = *st.tk;
    // A press before the worker exists: the announcement and the record.
    gui.run_module(l, 0);
    spin(gui, 50ms);
    EXPECT_EQ(late->count(), 0);
    EXPECT_EQ(st.runs->just_executed_module(), l);
    EXPECT_EQ(st.runs->just_executed_method_ind(), 0);
    release = true;
    ASSERT_TRUE(wait_workers(gui));
    // Run2 of a three-method entry, on a thread of its own: the press
    // returns while the worker still works.
    general->block = true;
    std::string run2;
    // The row's buttons are found by their caption: "Run2" runs method 2 of Gen, as the printed
    // "Gen run2" shows.
    for (const auto& f : tk.call_list({"pack", "slaves", gui.fr_task_cmd->path()}))
      for (const auto& w : tk.call_list({"winfo", "children", f}))
        if (tk.call({"winfo", "class", w}) == "Button" && cget(tk, w, "-text") == "Run2") run2 = w;
    ASSERT_FALSE(run2.empty());
    tk.call({run2, "invoke"});
    // Checked right after the press returns: the run thread is still waiting in gui_run_module, so
    // nothing is recorded.
    EXPECT_EQ(general->count(), 0);
    general->block = false;
    ASSERT_TRUE(until(gui, [&] { return general->count() == 1; }));
    std::lock_guard lk(general->mu);
    EXPECT_EQ(general->methods[0], 2);
    // A worker with no hooks: need_hook reports that it has no gui_run_module, and the press
    // prints that line.
    gui.run_module(bare, 0);
    // The file viewer has no paths, so the dataset run prints "No image loaded..." and returns
    // before any hook.
    gui.run_module(nodata, 0);
  });
  std::string out = capture_stdout([&] { BasGUI gui({.modules = {g, l, bare, nodata}}); });
  if (HasFailure()) std::fputs(out.c_str(), stderr);  // the failures printed meanwhile
  EXPECT_EQ(drive.runs(), 1);
  EXPECT_THAT(out, HasSubstr("++++++++++ Late run0 running ...\n"));
  EXPECT_THAT(out, HasSubstr("++++++++++ Gen run2 running ...\n"));
  EXPECT_THAT(
      out,
      HasSubstr("++++++++++ Bare run0 running ...\n++++++++++ the worker of 'Bare' has no gui_run_module\n"));
  EXPECT_THAT(out, HasSubstr("++++++++++ NoData run0 running ...\n++++++++++ No image loaded...\n"));
}

}  // namespace
}  // namespace mylo::vistrel
