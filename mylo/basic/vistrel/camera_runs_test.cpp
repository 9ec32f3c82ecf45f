// The camera runs: the row's button sequence, sessions that excuse a
// stopped camera's failure, one loop per entry however the buttons race,
// and the last Run press published whole.
#include "mylo/basic/vistrel/camera_runs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace mylo::vistrel {
namespace {

std::shared_ptr<GuiModule> camera(const std::string& name) {
  return std::make_shared<GuiModule>(SensorFactory(),
                                     GuiModuleArgs{.name = name, .category = "vision_sensor"});
}

TEST(CameraRuns, ButtonsStartPauseResumeAndStopTheLoop) {
  CameraRuns runs;
  auto cam = camera("cam");
  GuiModule& c = *cam;
  EXPECT_FALSE(runs.resume(c)) << "nothing to resume before a Run";
  EXPECT_EQ(c.on.load(), std::nullopt);

  runs.begin_run(c);
  EXPECT_FALSE(runs.started(c));
  ASSERT_TRUE(runs.camera_started(c)) << "the first Run starts a loop";
  EXPECT_TRUE(runs.started(c));
  EXPECT_EQ(c.on.load(), std::optional<bool>(true));
  EXPECT_EQ(c.flag_get_data.load(), std::optional<bool>(true));
  EXPECT_TRUE(runs.loop_running(c));
  EXPECT_FALSE(runs.camera_started(c)) << "a second Run finds the loop running";
  EXPECT_FALSE(runs.claim_loop(c));

  const std::optional<std::uint64_t> session = runs.next_pass(c);
  ASSERT_TRUE(session);
  runs.pause(c);
  EXPECT_EQ(runs.next_pass(c), std::nullopt) << "a paused loop ends at its next pass";
  EXPECT_FALSE(runs.loop_running(c));
  ASSERT_TRUE(runs.resume(c));
  EXPECT_EQ(runs.next_pass(c), session) << "pause and resume keep the session";

  // A Stop during a pass: the pass's failure is the stop's doing.
  runs.begin_stop(c);
  EXPECT_EQ(c.on.load(), std::optional<bool>(false));
  EXPECT_FALSE(runs.pass_failed(c, *session));
  EXPECT_TRUE(runs.loop_running(c));
  EXPECT_EQ(runs.next_pass(c), std::nullopt);
  runs.camera_stopped(c);
  EXPECT_FALSE(runs.started(c));
  EXPECT_FALSE(runs.resume(c)) << "a stopped camera is not resumed";

  // A failure of the current session ends the loop.
  runs.begin_run(c);
  ASSERT_TRUE(runs.camera_started(c));
  const auto now = runs.next_pass(c);
  ASSERT_TRUE(now);
  EXPECT_TRUE(runs.pass_failed(c, *now));
  EXPECT_FALSE(runs.loop_running(c));

  // Closing stops a started camera once.
  EXPECT_TRUE(runs.stop_for_close(c));
  EXPECT_FALSE(runs.stop_for_close(c));
  EXPECT_EQ(c.on.load(), std::optional<bool>(false));
  auto never = camera("never");
  EXPECT_FALSE(runs.stop_for_close(*never));

  runs.set_commands(c, {"r", "s", "p", "q"});
  EXPECT_EQ(runs.commands(c).resume, "q");
  EXPECT_EQ(runs.commands(*never).run, "");
}

// Pause and Resume pressed from several threads while each claimed loop
// runs on a thread of its own: never two loops of one entry at once, and
// every loop ends once the last press is a Pause.
TEST(CameraRuns, OneLoopPerEntryHoweverTheButtonsRace) {
  CameraRuns runs;
  auto cam = camera("cam");
  GuiModule& c = *cam;
  runs.begin_run(c);
  std::atomic<int> active{0}, most{0}, loops{0};
  std::vector<std::thread> loop_threads;
  std::mutex threads_mu;
  auto loop = [&] {
    ++loops;
    const int now = ++active;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    while (runs.next_pass(c)) std::this_thread::yield();
    --active;
  };
  auto start = [&] {
    std::lock_guard lk(threads_mu);
    loop_threads.emplace_back(loop);
  };
  if (runs.camera_started(c)) start();

  std::vector<std::thread> pressers;
  for (int t = 0; t < 4; ++t)
    pressers.emplace_back([&, t] {
      for (int k = 0; k < 200; ++k) {
        if ((k + t) % 2) {
          runs.pause(c);
        } else if (runs.resume(c)) {
          start();
        }
      }
    });
  for (auto& p : pressers) p.join();
  runs.pause(c);
  for (;;) {
    std::thread t;
    {
      std::lock_guard lk(threads_mu);
      if (loop_threads.empty()) break;
      t = std::move(loop_threads.back());
      loop_threads.pop_back();
    }
    t.join();
  }
  EXPECT_EQ(most.load(), 1);
  EXPECT_GE(loops.load(), 1);
  EXPECT_FALSE(runs.loop_running(c));
  EXPECT_TRUE(runs.started(c));
}

TEST(CameraRuns, LastRunPressIsPublishedWhole) {
  CameraRuns runs;
  EXPECT_EQ(runs.just_executed_module(), nullptr);
  EXPECT_EQ(runs.just_executed_method_ind(), std::nullopt);
  auto a = camera("a"), b = camera("b");
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0};
  std::thread reader([&] {
    while (!stop) {
      auto last = runs.last_run();
      if (last->module == a && last->method_ind != 1) ++mixed;
      if (last->module == b && last->method_ind != 2) ++mixed;
    }
  });
  for (int k = 0; k < 2000; ++k) runs.set_just_executed(k % 2 ? a : b, k % 2 ? 1 : 2);
  stop = true;
  reader.join();
  EXPECT_EQ(mixed.load(), 0);
  EXPECT_EQ(runs.just_executed_module(), a);
  EXPECT_EQ(runs.just_executed_method_ind(), 1);
}

}  // namespace
}  // namespace mylo::vistrel
