// Mavren's frame tile with a stand-in frame that records the box it is asked
// to cut (the frame modules test it with their real frames).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "mylo/utils/tramble/arrays/mavren.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::tramble {
namespace {

struct StandInFrame {
  struct Box {
    std::optional<std::int64_t> left{}, top{}, right{}, bottom{};
  };
  std::optional<std::int64_t> width, height;
  // The box as handed over: (left, top, right, bottom).
  std::shared_ptr<std::array<std::int64_t, 4>> crop(const Box& b) const {
    return std::make_shared<std::array<std::int64_t, 4>>(
        std::array<std::int64_t, 4>{*b.left, *b.top, *b.right, *b.bottom});
  }
};

TEST(SingleRgbdPartition, HandsTheTileBoxToTheFramesCrop) {
  struct Case {
    std::int64_t width, height;
    std::array<std::int64_t, 2> partitions, loc;
    std::array<std::int64_t, 4> box;
  };
  const Case cases[] = {
      {640, 480, {5, 5}, {2, 3}, {384, 192, 512, 288}},
      {640, 480, {5, 5}, {0, 0}, {0, 0, 128, 96}},
      {10, 481, {5, 1}, {4, 0}, {0, 388, 10, 481}},  // the last band takes what remains
      {10, 7, {5, 1}, {3, 0}, {0, 6, 10, 7}},
      {10, 7, {5, 1}, {4, 0}, {0, 8, 10, 7}},  // below the frame: the crop clamps it to nothing
      {640, 480, {2, 3}, {1, 2}, {428, 240, 640, 480}},
  };
  for (const Case& c : cases) {
    const StandInFrame frame{c.width, c.height};
    const auto [tile, left, top] = Mavren().get_single_rgbd_partition(frame, c.partitions, c.loc);
    EXPECT_EQ(*tile, c.box);
    EXPECT_EQ(left, c.box[0]);
    EXPECT_EQ(top, c.box[1]);
  }
}

TEST(SingleRgbdPartition, Failures) {
  const Mavren m;
  const StandInFrame frame{640, 480};
  EXPECT_THROW(m.get_single_rgbd_partition(frame, {0, 5}), ZeroDivisionError);
  EXPECT_THROW(m.get_single_rgbd_partition(frame, {5, 0}), ZeroDivisionError);
  EXPECT_THROW(m.get_single_rgbd_partition(frame, {-5, 5}), ValueError);
  EXPECT_THROW(m.get_single_rgbd_partition(StandInFrame{}), ValueError);
  EXPECT_THROW(m.get_single_rgbd_partition(frame, {5, 5}, {INT64_MAX, 0}), ValueError);
}

}  // namespace
}  // namespace mylo::tramble
