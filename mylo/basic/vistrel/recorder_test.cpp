// The recorder: one sampling recording at a time, each with a list of its
// own; a stop wakes a waiting sampler.
#include "mylo/basic/vistrel/recorder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "mylo/utils/brindle/rgbd.hpp"

namespace mylo::vistrel {
namespace {

using namespace std::chrono_literals;

TEST(Recorder, OneSamplingRecordingAtATimeEachWithItsOwnFrames) {
  Recorder recorder;
  EXPECT_EQ(recorder.current(), nullptr);
  EXPECT_FALSE(recorder.sampling());
  EXPECT_EQ(recorder.sampled(), 0u);
  EXPECT_EQ(recorder.flag_save_video(), std::nullopt);
  recorder.set_flag_save_video(true);
  EXPECT_EQ(recorder.flag_save_video(), std::optional<bool>(true));
  auto first = std::make_shared<Recording>();
  ASSERT_TRUE(recorder.begin(first));
  EXPECT_TRUE(recorder.sampling());
  first->add(std::make_shared<brindle::RGBD>());
  first->add(std::make_shared<brindle::RGBD>());
  EXPECT_EQ(recorder.sampled(), 2u);
  // A second one waits for the first's stop.
  auto second = std::make_shared<Recording>();
  EXPECT_FALSE(recorder.begin(second));
  EXPECT_EQ(recorder.current(), first);
  first->stop();
  EXPECT_FALSE(recorder.sampling());
  ASSERT_TRUE(recorder.begin(second));
  second->add(std::make_shared<brindle::RGBD>());
  // The first keeps its own list for its writer.
  EXPECT_EQ(first->frames().size(), 2u);
  EXPECT_EQ(recorder.sampled(), 1u);
  first->clear_frames();
  EXPECT_EQ(first->size(), 0u);
  EXPECT_EQ(second->size(), 1u);
}

TEST(Recorder, StopWakesAWaitingSampler) {
  auto rec = std::make_shared<Recording>();
  EXPECT_FALSE(rec->wait_for_stop(10ms));
  std::thread stopper([rec] {
    std::this_thread::sleep_for(50ms);
    rec->stop();
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(rec->wait_for_stop(30s));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
  stopper.join();
  EXPECT_TRUE(rec->stopped());
}

}  // namespace
}  // namespace mylo::vistrel
