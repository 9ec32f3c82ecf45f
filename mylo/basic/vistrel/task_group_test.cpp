// The task group: tasks end before close returns; a task stuck past the
// bound is named on standard error and close returns in time; a closed
// group starts nothing; a failing task is printed.
#include "mylo/basic/vistrel/task_group.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "mylo/testing/test_util.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::vistrel {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Standard error written while `fn` runs.
template <class F>
std::string capture_stderr(F&& fn) {
  ::testing::internal::CaptureStderr();
  fn();
  return ::testing::internal::GetCapturedStderr();
}

TEST(TaskGroup, CloseWaitsForRunningTasksAndRefusesNewOnes) {
  std::atomic<int> ended{0};
  std::promise<void> go;
  std::shared_future<void> gate = go.get_future().share();
  TaskGroup tasks("viewer");
  for (const char* name : {"one", "two"})
    ASSERT_TRUE(tasks.start(name, [&, gate] {
      gate.wait();
      std::this_thread::sleep_for(50ms);
      ++ended;
    }));
  EXPECT_THAT(tasks.running(), ElementsAre("one", "two"));
  EXPECT_FALSE(tasks.wait_idle(20ms));
  go.set_value();
  std::string err = capture_stderr([&] { EXPECT_TRUE(tasks.close(5s).empty()); });
  EXPECT_EQ(err, "");
  EXPECT_EQ(ended, 2);
  EXPECT_TRUE(tasks.closed());
  bool ran = false;
  EXPECT_FALSE(tasks.start("late", [&] { ran = true; }));
  EXPECT_TRUE(tasks.running().empty());
  EXPECT_FALSE(ran);
}

TEST(TaskGroup, StopRequestReachesTasksThatWalkInSteps) {
  TaskGroup tasks("viewer");
  std::atomic<int> steps{0};
  std::atomic<bool> ended{false};
  EXPECT_FALSE(tasks.stopping());
  ASSERT_TRUE(tasks.start("walk", [&] {
    while (!tasks.stopping()) {
      ++steps;
      std::this_thread::sleep_for(1ms);
    }
    ended = true;
  }));
  while (steps == 0) std::this_thread::sleep_for(1ms);
  tasks.request_stop();
  EXPECT_TRUE(tasks.wait_idle(5s));
  EXPECT_TRUE(ended);
  EXPECT_FALSE(tasks.closed()) << "a stop request is not a close";
}

TEST(TaskGroup, StuckTaskIsNamedAndLetGo) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::promise<void> ended;
  std::future<void> ended_f = ended.get_future();
  {
    TaskGroup tasks("viewer");
    ASSERT_TRUE(tasks.start("quick", [] {}));
    ASSERT_TRUE(tasks.start("camera loop of 'cam1'", [gate, &ended] {
      gate.wait();
      ended.set_value();
    }));
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::string> stuck;
    std::string err = capture_stderr([&] { stuck = tasks.close(100ms); });
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_THAT(stuck, ElementsAre("camera loop of 'cam1'"));
    EXPECT_EQ(err, "viewer: camera loop of 'cam1' still running, not waited for\n");
    // Closing again (the destructor too) waits for nothing.
    EXPECT_TRUE(tasks.close(5s).empty());
  }
  // The task let go still runs to its end with the group gone.
  release.set_value();
  EXPECT_EQ(ended_f.wait_for(5s), std::future_status::ready);
}

TEST(TaskGroup, FailingTaskIsPrintedAndTasksStartTasks) {
  TaskGroup tasks("viewer");
  std::atomic<bool> inner{false};
  std::string out = mylo::testing::capture_stdout([&] {
    ASSERT_TRUE(tasks.start("fails", [] { throw ValueError("no frame"); }));
    ASSERT_TRUE(tasks.start("outer", [&] { tasks.start("inner", [&] { inner = true; }); }));
    // Finished tasks are joined as new ones start.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(tasks.start("short", [] {}));
    EXPECT_TRUE(tasks.wait_idle(5s));
  });
  EXPECT_EQ(out, "++++++++++ no frame\n");
  EXPECT_TRUE(inner);
  EXPECT_TRUE(tasks.running().empty());
}

}  // namespace
}  // namespace mylo::vistrel
