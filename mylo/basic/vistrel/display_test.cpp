// The display: start values, frames by tab, the result copy, clicks, and the
// newest-picture hand-over under several threads.
#include "mylo/basic/vistrel/display.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "mylo/utils/brindle/rgbd.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::vistrel {
namespace {

std::shared_ptr<brindle::RGBD> frame() { return std::make_shared<brindle::RGBD>(); }

TEST(Display, ResetGivesTheStartValuesAndKeepsTheBox) {
  Display d;
  d.set_im_disp_scale({640, 480});
  d.reset(3);
  d.set_rgbd(0, frame());
  d.set_mouse_loc({5, 6});
  d.add_click();
  d.set_flag(&DisplayFlags::measure, true);
  d.set_detected(std::make_shared<const cv::Mat>(2, 2, CV_8UC3));
  d.rotate_imshow_modes();
  d.set_view_scale(1, {0.5, 0.25});

  d.reset(2);
  const DisplaySnapshot s = d.snapshot();
  EXPECT_EQ(d.num_tabs(), 2u);
  EXPECT_EQ(d.rgbd(0), nullptr);
  EXPECT_EQ(s.mouse_loc, (std::array<int, 2>{0, 0}));
  EXPECT_TRUE(s.click_locs && s.click_locs->empty());
  EXPECT_FALSE(s.flags.measure);
  EXPECT_EQ(s.detected, nullptr);
  EXPECT_EQ(*s.flag_imshow_modes, (Modes{"rgb", "depth", "depth_norm", "depth_jet"}));
  EXPECT_EQ(s.mode(), "rgb");
  EXPECT_EQ(d.view_scale(1), (std::array<double, 2>{1.0, 1.0}));
  EXPECT_EQ(s.im_disp_scale, (std::array<int, 2>{640, 480}));
}

TEST(Display, FramesByTabCountNegativeIndicesFromTheEnd) {
  Display d;
  d.reset(3);
  auto a = frame(), b = frame();
  d.set_rgbd(-1, a);
  d.set_rgbd(0, b);
  EXPECT_EQ(d.rgbd(2), a);
  EXPECT_EQ(d.rgbd(-3), b);
  EXPECT_EQ(d.rgbd(3), nullptr);
  EXPECT_EQ(d.rgbd(-4), nullptr);
  EXPECT_THROW(d.set_rgbd(3, a), IndexError);
  EXPECT_THROW(d.set_rgbd(-4, a), IndexError);
  // A replacement made against a frame that changed meanwhile fails.
  EXPECT_FALSE(d.replace_rgbd(-1, b, frame()));
  EXPECT_EQ(d.rgbd(-1), a);
  auto c = frame();
  EXPECT_TRUE(d.replace_rgbd(-1, a, c));
  EXPECT_EQ(d.rgbd(-1), c);
}

TEST(Display, ClicksModesAndResultCopy) {
  Display d;
  d.reset(1);
  d.set_mouse_loc({1, 2});
  d.add_click();
  const auto first = d.click_locs();
  d.set_mouse_loc({3, 4});
  d.add_click();
  EXPECT_EQ(*d.click_locs(), (ClickLocs{{1, 2}, {3, 4}}));
  EXPECT_EQ(*first, (ClickLocs{{1, 2}})) << "a list handed out never changes";

  d.rotate_imshow_modes();
  EXPECT_EQ(d.snapshot().mode(), "depth");
  d.set_flag_imshow_modes({});
  EXPECT_EQ(d.snapshot().mode(), "rgb");
  d.rotate_imshow_modes();  // nothing to rotate

  EXPECT_FALSE(d.flag(&DisplayFlags::rot_90));
  d.set_flag(&DisplayFlags::rot_90, true);
  EXPECT_TRUE(d.flag(&DisplayFlags::rot_90));
  EXPECT_FALSE(d.flag(&DisplayFlags::show_roi));

  auto result = std::make_shared<const cv::Mat>(4, 4, CV_8UC1, cv::Scalar(7));
  d.set_detected(result);
  EXPECT_EQ(d.detected_disp(), nullptr);
  d.show_detected();
  ASSERT_NE(d.detected_disp(), nullptr);
  EXPECT_NE(d.detected_disp()->data, result->data) << "the shown copy is a copy";
  EXPECT_EQ(cv::countNonZero(*d.detected_disp() != *result), 0);
  d.set_detected(nullptr);
  d.show_detected();
  EXPECT_EQ(d.detected_disp(), nullptr);
}

TEST(Display, CameraFramesStopOnceARunFreezesTheTab) {
  Display d;
  d.reset(1);
  std::atomic<std::optional<bool>> flag_get_data{true};
  EXPECT_EQ(d.freeze_frame(0, flag_get_data), nullptr);
  EXPECT_EQ(flag_get_data.load(), std::optional<bool>(true)) << "a tab without a frame is not frozen";

  std::atomic<bool> stop{false};
  std::thread camera([&] {
    while (!stop) d.store_live_frame(0, frame(), flag_get_data);
  });
  std::shared_ptr<brindle::RGBD> taken;
  while (!taken) taken = d.freeze_frame(0, flag_get_data);
  // The camera goes on fetching; none of its frames replaces the taken one.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop = true;
  camera.join();
  EXPECT_EQ(flag_get_data.load(), std::optional<bool>(false));
  EXPECT_EQ(d.rgbd(0), taken);
  EXPECT_FALSE(d.store_live_frame(0, frame(), flag_get_data));
}

TEST(Display, MaskCacheMatchesPathAndBytes) {
  Display d;
  auto m = std::make_shared<DecodedMask>();
  m->path = "a.png";
  m->bytes = "xyz";
  d.set_cached_mask(m);
  EXPECT_EQ(d.cached_mask("a.png", "xyz"), m);
  EXPECT_EQ(d.cached_mask("a.png", "xy"), nullptr);
  EXPECT_EQ(d.cached_mask("b.png", "xyz"), nullptr);
}

// Several threads hand pictures to two tabs while one drainer, standing in
// for the window thread, runs the drain jobs the hand-overs ask for. Each
// tab ends showing its newest picture, pictures arrive in order, and no
// drain is asked for while one is pending.
TEST(Display, PicturesHandedOverFromManyThreadsEndWithTheNewest) {
  constexpr int kThreads = 4, kEach = 300;
  Display d;
  d.reset(2);
  d.set_labels({".a", ".b"});
  std::atomic<int> posted[2] = {0, 0};
  std::atomic<bool> done{false};
  std::uint64_t last_taken[2] = {0, 0};
  int out_of_order = 0;

  std::thread drainer([&] {
    for (;;) {
      const bool finished = done.load();
      for (std::size_t i = 0; i < 2; ++i) {
        if (posted[i].load() == 0) continue;
        --posted[i];
        if (std::optional<PendingPicture> p = d.take(i)) {
          if (p->seq <= last_taken[i]) ++out_of_order;
          last_taken[i] = p->seq;
        }
      }
      if (finished && posted[0] == 0 && posted[1] == 0) return;
    }
  });
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t)
    producers.emplace_back([&, t] {
      for (int k = 0; k < kEach; ++k) {
        const std::size_t i = static_cast<std::size_t>((t + k) % 2);
        if (d.hand_over(i, PendingPicture{cv::Mat(2, 2, CV_8UC1, cv::Scalar(k)), {2, 2}, "x", {1, 1}, 0}))
          ++posted[i];
      }
    });
  for (auto& p : producers) p.join();
  done = true;
  drainer.join();

  EXPECT_EQ(out_of_order, 0);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(d.take(i).has_value()) << "nothing is left behind";
    // Every hand-over was numbered: the newest is the last one taken.
    EXPECT_EQ(last_taken[i], d.next_seq(i) - 1);
  }
  // A slot whose drain could not be posted drops its picture.
  EXPECT_TRUE(d.hand_over(0, PendingPicture{}));
  EXPECT_FALSE(d.hand_over(0, PendingPicture{})) << "one drain job at a time";
  d.drop(0);
  EXPECT_FALSE(d.take(0).has_value());
  EXPECT_TRUE(d.hand_over(0, PendingPicture{})) << "a drop lets the next hand-over post";
  // No such tab: nothing is handed over.
  EXPECT_FALSE(d.hand_over(5, PendingPicture{}));
}

}  // namespace
}  // namespace mylo::vistrel
