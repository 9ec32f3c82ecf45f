// Tests of the shared frame geometry (crops, padding, patch and neighbourhood
// arrays, resize, rotation, work-space grid), written once for every frame
// class built on RGBDFrame. A module's test file instantiates them:
//   INSTANTIATE_TYPED_TEST_SUITE_P(Duskel, RGBDFrameGeometryTest, ::testing::Types<mylo::duskel::RGBD>);
// The frame class must offer rotate(angle) with fill 0.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <vector>

#include "mylo/utils/frame_common/rgbd_frame.hpp"
#include "mylo/utils/frame_common/rgbd_frame_tests.hpp"
#include "mylo/utils/tramble/arrays/mavren.hpp"
#include "mylo/utils/tramble/geometry/workspace.hpp"

namespace mylo::frame_common::testing_support {

// The shared rotation with fill values, which each module offers through its
// own rotate.
template <class Frame>
struct FilledRotation : Frame {
  // FilledRotation derives from the frame class only so that the protected rotate_filled can be
  // named; it is never constructed, and rotate works on any Frame passed in.
  static std::shared_ptr<Frame> rotate(Frame& f, double angle, double rgb_val, double depth_val) {
    // A pointer to an inherited member has the type of the class that declares it,
    // RGBDFrame<Frame>, so it can be applied to a plain Frame even though rotate_filled is
    // protected.
    auto turn = &FilledRotation::rotate_filled;
    return (f.*turn)(angle, rgb_val, depth_val);
  }
};

// Rows and columns of a box (left, top, right, bottom) as an OpenCV rectangle.
inline cv::Rect rect(int left, int top, int right, int bottom) {
  // OpenCV wants a width and height, so right - left and bottom - top are taken: rect(100, 50,
  // 300, 250) is {x 100, y 50, width 200, height 200}, columns 100 .. 299 and rows 50 .. 249.
  return {left, top, right - left, bottom - top};
}

// The box of `m` with the channels of `extra`'s box after its own.
inline cv::Mat joined(const cv::Mat& m, const cv::Mat& extra, const cv::Rect& r) {
  cv::Mat out;
  // The channels of m's box come first, then extra's: a 3-channel colour box with a 1-channel
  // depth_U8 box gives the 4-channel layout array() produces; both boxes must match in size and
  // depth for merge.
  cv::merge(std::vector<cv::Mat>{m(r), extra(r)}, out);
  return out;
}

// The x positions of the vertical lines and the y positions of the horizontal ones.
template <class Grid>
std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>> grid_positions(const Grid& grid) {
  std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>> out;
  // A vertical segment runs (x, top)-(x, bottom), so the x of its first point is its position.
  for (const auto& seg : grid.first) out.first.push_back(seg[0][0]);
  // A horizontal segment runs (left, y)-(right, y), so the y of its first point is its position.
  for (const auto& seg : grid.second) out.second.push_back(seg[0][1]);
  return out;
}

}  // namespace mylo::frame_common::testing_support

namespace mylo::frame_common {

// Typed fixture: every test below runs once for each frame class a module lists in its
// INSTANTIATE_TYPED_TEST_SUITE_P.
template <class Frame>
class RGBDFrameGeometryTest : public ::testing::Test {
 protected:
  // 640 x 480 with colour, depth, a work space (100, 50, 300, 250), a depth
  // window of its own, depth_unit 2 and both backgrounds.
  static std::shared_ptr<Frame> full_frame() {
    // Each setting differs from what a new frame gets (work space not the full image, depth_unit
    // not 1, backgrounds present), so expect_new_frame can tell a carried setting from a reset
    // one; the 320 x 240 backgrounds are stored resized to 640 x 480.
    return Frame::create({.rgb = testing_support::pattern_rgb(480, 640),
                          .depth = testing_support::ramp_depth(480, 640),
                          .workspace = tramble::WorkSpace(std::nullopt, tramble::Box{100, 50, 300, 250}),
                          .rgb_bg = testing_support::pattern_rgb(240, 320),
                          .depth_bg = testing_support::ramp_depth(240, 320),
                          .depth_unit = 2,
                          .depth_min = 400,
                          .depth_max = 900});
  }
};
// Declares the parameterised suite; the tests become runnable only through
// REGISTER_TYPED_TEST_SUITE_P at the end and a module's instantiation.
TYPED_TEST_SUITE_P(RGBDFrameGeometryTest);

using namespace testing_support;  // NOLINT: test helpers

// A frame made by a geometry operation: the depth window of `src` and
// nothing else of its settings, and the full-image work space.
template <class F, class G>
void expect_new_frame(const F& out, const G& src, std::int64_t width, std::int64_t height) {
  // Compared as untyped pointers so that a result of a different frame type can still be checked
  // for not being the source object.
  EXPECT_NE(static_cast<const void*>(out.get()), static_cast<const void*>(src.get()));
  EXPECT_EQ(out->width, width);
  EXPECT_EQ(out->height, height);
  EXPECT_EQ(out->depth_min, src->depth_min);
  EXPECT_EQ(out->depth_max, src->depth_max);
  // Sources here have depth_unit 2, 3 or 4, so 1 shows the unit was reset rather than copied.
  EXPECT_EQ(out->depth_unit, 1);
  EXPECT_FALSE(out->depth_inpaint_rad || out->depth_denoise_ksize);
  ASSERT_TRUE(out->workspace);
  // The source's own work space is never the one expected here, so this shows it was not carried
  // over.
  EXPECT_EQ(out->workspace->bbox, (tramble::Box{0, 0, width, height}));
}

// ---- crops ----------------------------------------------------------------------

TYPED_TEST_P(RGBDFrameGeometryTest, CropOfTheFullWorkspaceOwnsItsCopies) {
  auto f = TypeParam::create({.rgb = pattern_rgb(480, 640), .depth = ramp_depth(480, 640), .depth_unit = 3});
  auto c = f->crop();
  expect_new_frame(c, f, 640, 480);
  // With no box, crop uses the work space, which the constructor made the full image, so the crop
  // holds every pixel.
  EXPECT_TRUE(same(*c->rgb, *f->rgb));
  EXPECT_TRUE(same(*c->depth, *f->depth));
  EXPECT_FALSE(c->has_bg || c->rgb_bg || c->depth_bg);
  // Writing into the crop and then checking the source shows the crop owns its images instead of
  // viewing the source's.
  c->rgb->setTo(cv::Scalar::all(1));
  c->depth->setTo(cv::Scalar(1));
  EXPECT_TRUE(same(*f->rgb, pattern_rgb(480, 640)));
  EXPECT_TRUE(same(*f->depth, ramp_depth(480, 640)));
}

TYPED_TEST_P(RGBDFrameGeometryTest, CropBoxes) {
  auto f = this->full_frame();
  struct Case {
    BoxArgs box;
    cv::Rect cut;  // the source's rows and columns the crop holds
  };
  // All four given: each is clamped, -10 and -5 to 0, 10000 to 640 and 480; the last case's bottom
  // 900 becomes 480, leaving rows 100 .. 479.
  const Case cases[] = {
      {{-10, -5, 10000, 10000}, rect(0, 0, 640, 480)},
      {{.left = 0, .top = 0, .right = 100}, rect(100, 50, 300, 250)},  // one absent: the work-space box
      {{}, rect(100, 50, 300, 250)},
      {{10, 20, 110, 70}, rect(10, 20, 110, 70)},
      {{0, 100, 640, 900}, rect(0, 100, 640, 480)},
  };
  for (const Case& c : cases) {
    auto out = f->crop(c.box);
    expect_new_frame(out, f, c.cut.width, c.cut.height);
    EXPECT_TRUE(same(*out->rgb, (*f->rgb)(c.cut)));
    EXPECT_TRUE(same(*out->depth, (*f->depth)(c.cut)));
    EXPECT_FALSE(out->has_bg || out->rgb_bg || out->depth_bg);
  }
  // A box of no columns gives images of no columns.
  auto empty = f->crop({20, 0, 10, 5});
  EXPECT_EQ(shape(*empty->rgb), (std::vector<int>{5, 0, 3}));
  EXPECT_EQ(shape(*empty->depth), (std::vector<int>{5, 0}));
  EXPECT_EQ(empty->width, 0);
  EXPECT_EQ(empty->height, 5);
}

TYPED_TEST_P(RGBDFrameGeometryTest, CropKeepsOnlyTheImagesTheSourceHas) {
  // depth_unit and depth_min are set only to be checked as reset (unit) and carried (window) by
  // expect_new_frame.
  auto depth_only = TypeParam::create({.depth = ramp_depth(480, 640), .depth_unit = 4, .depth_min = 100});
  auto c = depth_only->crop({10, 20, 110, 70});
  expect_new_frame(c, depth_only, 100, 50);
  EXPECT_FALSE(c->hasRgb || c->rgb);
  // The crop's first pixel is the source's row 20, column 10.
  EXPECT_EQ(at16(*c->depth, 0, 0), 500 + 10 + 20);
  // Box columns 1 .. 4 and rows 2 .. 8: 4 columns by 7 rows, hence shape {7, 4, 3}.
  auto colour_only = TypeParam::create({.rgb = pattern_rgb(48, 64)})->crop({1, 2, 5, 9});
  EXPECT_TRUE(colour_only->hasRgb);
  EXPECT_FALSE(colour_only->hasDepth || colour_only->depth);
  EXPECT_EQ(shape(*colour_only->rgb), (std::vector<int>{7, 4, 3}));
}

TYPED_TEST_P(RGBDFrameGeometryTest, CropsWithoutAWorkspace) {
  auto f = this->full_frame();
  // A none value removes the work space.
  f->set("workspace", Value());
  EXPECT_THROW(f->crop(), ValueError);
  // With one coordinate absent the crop falls back to the work space, so this fails just like no
  // box.
  EXPECT_THROW(f->crop({.left = 1, .top = 1, .right = 5}), ValueError);
  EXPECT_THROW(f->crop_rgb(), ValueError);
  EXPECT_THROW(f->crop_gray(), ValueError);
  // All four coordinates need only the frame's size for clamping, not a work space.
  EXPECT_EQ(f->crop({0, 0, 10, 10})->width, 10);
  // Without colour crop_rgb is absent before it looks for a box.
  auto depth_only = TypeParam::create({.depth = ramp_depth(8, 8)});
  depth_only->set("workspace", Value());
  EXPECT_FALSE(depth_only->crop_rgb());
  // Given coordinates need a size to clamp against.
  EXPECT_THROW(TypeParam::create()->crop({0, 0, 1, 1}), ValueError);
}

TYPED_TEST_P(RGBDFrameGeometryTest, CropRgbCopiesOrPads) {
  auto f = this->full_frame();
  const cv::Mat& src = *f->rgb;
  // bottom 900 is clamped to 480, so rows 100 .. 479 are copied.
  cv::Mat plain = *f->crop_rgb({0, 100, 640, 900});
  EXPECT_TRUE(same(plain, src(rect(0, 100, 640, 480))));
  // top -7 is clamped to 0.
  EXPECT_TRUE(same(*f->crop_rgb({0, -7, 5, 5}), src(rect(0, 0, 5, 5))));
  EXPECT_TRUE(same(*f->crop_rgb(), src(rect(100, 50, 300, 250))));
  // Overwriting the returned copy leaves the frame's own colour image untouched.
  plain.setTo(cv::Scalar::all(9));
  EXPECT_TRUE(same(*f->rgb, pattern_rgb(480, 640)));

  // pad_val is (red, green, blue); the frame stores red first, so the expected image uses
  // Scalar(255, 0, 0) in the same channel order.
  const cv::Mat padded = *f->crop_rgb({100, 100, 200, 150}, std::array<std::uint8_t, 3>{255, 0, 0});
  cv::Mat expected(480, 640, CV_8UC3, cv::Scalar(255, 0, 0));
  src(rect(100, 100, 200, 150)).copyTo(expected(rect(100, 100, 200, 150)));
  EXPECT_TRUE(same(padded, expected));
  // An empty box: the pad colour everywhere.
  EXPECT_TRUE(same(*f->crop_rgb({10, 10, 10, 20}, std::array<std::uint8_t, 3>{1, 2, 3}),
                   cv::Mat(480, 640, CV_8UC3, cv::Scalar(1, 2, 3))));
}

TYPED_TEST_P(RGBDFrameGeometryTest, CropGrayCutsTheWorkspaceBox) {
  auto f = this->full_frame();
  // crop_gray equals gray() of the whole image cut afterwards, at the work-space box.
  const cv::Mat g = f->gray();
  EXPECT_TRUE(same(f->crop_gray(), g(rect(100, 50, 300, 250))));
  // A work-space box reaching past the top-left corner is clipped to the image.
  f->change_workspace(std::make_shared<tramble::WorkSpace>(std::nullopt, tramble::Box{-10, -10, 600, 400}));
  EXPECT_TRUE(same(f->crop_gray(), g(rect(0, 0, 600, 400))));
  // A depth-only frame has no colour to turn gray.
  EXPECT_THROW(TypeParam::create({.depth = ramp_depth(8, 8)})->crop_gray(), ValueError);
}

TYPED_TEST_P(RGBDFrameGeometryTest, CropPatchSlidesInwardsAndIsCutShortAtTheFarEdges) {
  auto f = TypeParam::create({.rgb = pattern_rgb(480, 640), .depth = ramp_depth(480, 640)});
  struct Case {
    cv::Point center;
    cv::Size pad_size;
    cv::Rect cut;
  };
  // Worked boxes: centre (635, 475), size 20 gives left 625 and right min(645, 640) = 640, only 15
  // columns; size 5 at 100 gives left 100 - 2 = 98, right 103; size 4 gives 98 .. 101; (64, 32) at
  // (320, 240) gives columns 288 .. 351, rows 224 .. 255.
  const Case cases[] = {
      {{5, 5}, {20, 20}, rect(0, 0, 20, 20)},           {{635, 475}, {20, 20}, rect(625, 465, 640, 480)},
      {{100, 100}, {5, 5}, rect(98, 98, 103, 103)},     {{100, 100}, {4, 4}, rect(98, 98, 102, 102)},
      {{320, 240}, {64, 32}, rect(288, 224, 352, 256)},
  };
  for (const Case& c : cases) {
    auto p = f->crop_patch(c.center, c.pad_size);
    expect_new_frame(p, f, c.cut.width, c.cut.height);
    EXPECT_TRUE(same(*p->rgb, (*f->rgb)(c.cut))) << c.center;
    EXPECT_TRUE(same(*p->depth, (*f->depth)(c.cut))) << c.center;
  }
}

// ---- padding ----------------------------------------------------------------------

TYPED_TEST_P(RGBDFrameGeometryTest, DiagonalPadParameters) {
  struct Case {
    int width, height;
    std::array<std::int64_t, 5> params;
  };
  // Order (left, top, right, bottom, length). For 200 x 100: sqrt(50000) = 223.6 gives 223, top
  // (223 - 100) // 2 = 61, bottom 62, left (223 - 200) // 2 = 11, right 12. For 4 x 3: length 5,
  // left 0 and right 1.
  const Case cases[] = {
      {640, 480, {80, 160, 80, 160, 800}},
      {200, 100, {11, 61, 12, 62, 223}},
      {1280, 720, {94, 374, 94, 374, 1468}},
      {4, 3, {0, 1, 1, 1, 5}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TypeParam::create({.depth = ramp_depth(c.height, c.width)})->get_diag_pad_params(), c.params);
  EXPECT_THROW(TypeParam::create()->get_diag_pad_params(), ValueError);
  // One width alone falls back to the diagonal parameters, which need a size.
  EXPECT_THROW(TypeParam::create()->pad({.left = 1}), ValueError);
}

TYPED_TEST_P(RGBDFrameGeometryTest, PadDefaultsToTheDiagonalSquare) {
  auto f = this->full_frame();
  // Both give the 800 x 800 square of the 640 x 480 frame: 80 columns and 160 rows of border each
  // side.
  for (auto p : {f->pad(), f->pad({.left = 10})}) {  // one width alone is ignored
    expect_new_frame(p, f, 800, 800);
    EXPECT_FALSE(p->has_bg || p->rgb_bg || p->depth_bg);
    EXPECT_EQ(p->depth->type(), CV_16U);
    // The source sits at columns 80 .. 719, rows 160 .. 639 of the padded images.
    EXPECT_TRUE(same((*p->rgb)(rect(80, 160, 720, 640)), *f->rgb));
    EXPECT_TRUE(same((*p->depth)(rect(80, 160, 720, 640)), *f->depth));
    // Row 159 is the last border row above the source; the next checks take column 720 to the
    // right and row 640 below, column 79 to the left.
    EXPECT_EQ(at3(*p->rgb, 159, 400), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(at3(*p->rgb, 400, 720), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(at16(*p->depth, 640, 79), 0);
  }
}

TYPED_TEST_P(RGBDFrameGeometryTest, PadWithGivenBordersAndValues) {
  auto f = this->full_frame();
  auto p =
      f->pad({.left = 10, .top = 0, .right = 0, .bottom = 5, .rgb_val = {255, 255, 255}, .depth_val = 7});
  // 640 + 10 columns and 480 + 5 rows.
  expect_new_frame(p, f, 650, 485);
  EXPECT_TRUE(same((*p->rgb)(rect(10, 0, 650, 480)), *f->rgb));
  EXPECT_EQ(at3(*p->rgb, 100, 9), cv::Vec3b(255, 255, 255));
  // Row 480 is the first of the five bottom border rows; (484, 649) below is the bottom-right
  // corner.
  EXPECT_EQ(at3(*p->rgb, 480, 300), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(at16(*p->depth, 100, 9), 7);
  EXPECT_EQ(at16(*p->depth, 484, 649), 7);
  // All four given as 0: no border at all, so rgb_val never shows and pixel (0, 0) is the
  // source's.
  EXPECT_EQ(at3(*f->pad({0, 0, 0, 0, {1, 2, 3}})->rgb, 0, 0), at3(*f->rgb, 0, 0));

  // A 3 x 4 map has diagonal 5, giving a 5 x 5 square.
  auto depth_only = TypeParam::create({.depth = ramp_depth(3, 4)})->pad();
  EXPECT_FALSE(depth_only->hasRgb);
  EXPECT_EQ(shape(*depth_only->depth), (std::vector<int>{5, 5}));
  EXPECT_THROW(f->pad({.left = -1, .top = 0, .right = 0, .bottom = 0}), ValueError);
}

// ---- patch and neighbourhood arrays --------------------------------------------------

TYPED_TEST_P(RGBDFrameGeometryTest, CropPatchArrayResizesTheCutPatch) {
  auto f = TypeParam::create({.rgb = pattern_rgb(480, 640), .depth = ramp_depth(480, 640)});
  // Centre (320, 240) with 64 x 64 cuts columns 288 .. 351 and rows 208 .. 271, then resizes to 32
  // x 32.
  const cv::Mat four = *f->crop_patch_array({320, 240}, {64, 64}, std::array<std::int64_t, 2>{32, 32});
  EXPECT_EQ(shape(four), (std::vector<int>{32, 32, 4}));
  EXPECT_TRUE(same(four, *f->crop({288, 208, 352, 272})->resize({32, 32})->array()));
  // depth2norm swaps depth_U8 for the 3-channel normal map: 3 + 3 channels.
  EXPECT_EQ(shape(*f->crop_patch_array({320, 240}, {64, 64}, std::array<std::int64_t, 2>{32, 32}, true, true,
                                       true)),
            (std::vector<int>{32, 32, 6}));
  EXPECT_EQ(
      shape(*f->crop_patch_array({320, 240}, {64, 64}, std::array<std::int64_t, 2>{32, 32}, true, false)),
      (std::vector<int>{32, 32, 3}));
  // dsize is (rows, columns) while pad_size is (width, height).
  EXPECT_EQ(shape(*f->crop_patch_array({320, 240}, {64, 32}, std::array<std::int64_t, 2>{16, 48})),
            (std::vector<int>{16, 48, 4}));
  // A patch cut short at the border is stretched to the output size.
  const cv::Mat border = *f->crop_patch_array({635, 475}, {20, 20}, std::array<std::int64_t, 2>{20, 20});
  EXPECT_TRUE(same(border, *f->crop({625, 465, 640, 480})->resize({20, 20})->array()));
  // Without dsize the patch comes at its nominal size (height, width) of pad_size.
  EXPECT_TRUE(same(*f->crop_patch_array({635, 475}, {20, 20}), border));
  // pad_size (64, 32) is width 64, height 32, so the result has 32 rows and 64 columns.
  EXPECT_EQ(shape(*f->crop_patch_array({320, 240}, {64, 32})), (std::vector<int>{32, 64, 4}));

  auto depth_only = TypeParam::create({.depth = ramp_depth(48, 64)});
  // Only colour is selected and this frame has none, so nothing is left to stack.
  EXPECT_FALSE(depth_only->crop_patch_array({20, 20}, {8, 8}, std::nullopt, true, false));
}

TYPED_TEST_P(RGBDFrameGeometryTest, NeighbourhoodArraysAtScaleOne) {
  auto f = TypeParam::create({.rgb = pattern_rgb(480, 640), .depth = ramp_depth(480, 640)});
  const cv::Mat u8 = f->depth_U8();
  // r = 3 gives 7 x 7 = 49 windows; index (dy + 3) * 7 + (dx + 3), so 24 is the centre, 0 is (-3,
  // -3), 48 is (3, 3) and 25 is one step right.
  const auto arrays = *f->get_nb_arrays({320, 240}, {32, 32});
  ASSERT_EQ(arrays.size(), 49u);
  for (const cv::Mat& a : arrays) EXPECT_EQ(shape(a), (std::vector<int>{32, 32, 4}));
  // The centre window: columns 320 - 16 = 304 .. 335, rows 224 .. 255.
  EXPECT_TRUE(same(arrays[24], joined(*f->rgb, u8, rect(304, 224, 336, 256))));
  EXPECT_TRUE(same(arrays[0], joined(*f->rgb, u8, rect(301, 221, 333, 253))));
  EXPECT_TRUE(same(arrays[48], joined(*f->rgb, u8, rect(307, 227, 339, 259))));
  EXPECT_TRUE(same(arrays[25], joined(*f->rgb, u8, rect(305, 224, 337, 256))));  // dx = 1

  const auto one = *f->get_nb_arrays({320, 240}, {32, 32}, std::nullopt, true, true, 0);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(same(one[0], arrays[24]));
  // A negative r yields a present but empty list, unlike the absent result for an unselected
  // image.
  const auto none = f->get_nb_arrays({320, 240}, {32, 32}, std::nullopt, true, true, -1);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // Channel forms.
  const cv::Rect w = rect(304, 224, 336, 256);
  // Normals are computed over the whole depth map and then cut, matching how the windows take
  // views at the frame's size.
  const cv::Mat normals = tramble::Mavren().get_mat_normal_map_U8(*f->depth);
  EXPECT_TRUE(same((*f->get_nb_arrays({320, 240}, {32, 32}, std::nullopt, true, false))[24], (*f->rgb)(w)));
  cv::Mat u8x3;
  cv::merge(std::vector<cv::Mat>{u8, u8, u8}, u8x3);
  // Without colour the depth view comes as depth_U8 repeated on three channels.
  EXPECT_TRUE(same((*f->get_nb_arrays({320, 240}, {32, 32}, std::nullopt, false))[24], u8x3(w)));
  EXPECT_TRUE(
      same((*f->get_nb_arrays({320, 240}, {32, 32}, std::nullopt, false, true, 3, true))[24], normals(w)));
  EXPECT_TRUE(same((*f->get_nb_arrays({320, 240}, {32, 32}, std::nullopt, true, true, 3, true))[24],
                   joined(*f->rgb, normals, w)));
  EXPECT_FALSE(f->get_nb_arrays({320, 240}, {32, 32}, std::nullopt, false, false));
}

TYPED_TEST_P(RGBDFrameGeometryTest, NeighbourhoodArraysOwnTheirPixels) {
  auto f = TypeParam::create({.rgb = pattern_rgb(480, 640), .depth = ramp_depth(480, 640)});
  auto colour = *f->get_nb_arrays({320, 240}, {32, 32}, std::nullopt, true, false);
  const cv::Mat before = colour[25].clone();
  // Window 25 shares 31 columns of source pixels with window 24, so its being unchanged shows each
  // window has its own storage.
  colour[24].setTo(cv::Scalar::all(0));
  EXPECT_TRUE(same(*f->rgb, pattern_rgb(480, 640)));
  EXPECT_TRUE(same(colour[25], before));  // windows do not overlap in storage
}

TYPED_TEST_P(RGBDFrameGeometryTest, NeighbourhoodArraysOfAScaledFrame) {
  auto f = TypeParam::create({.rgb = pattern_rgb(480, 640), .depth = ramp_depth(480, 640)});
  cv::Mat rgb2, u82;
  // dsize 64 over pad_size 32 scales the frame by 2 both ways; the expected arrays are cut from
  // images scaled the same way.
  cv::resize(*f->rgb, rgb2, cv::Size(), 2.0, 2.0, cv::INTER_CUBIC);
  cv::resize(f->depth_U8(), u82, cv::Size(), 2.0, 2.0, cv::INTER_CUBIC);
  ASSERT_EQ(rgb2.size(), cv::Size(1280, 960));
  const auto arrays = *f->get_nb_arrays({320, 240}, {32, 32}, cv::Size(64, 64));
  ASSERT_EQ(arrays.size(), 49u);
  // Centre (640, 480) in the scaled frame with a 64 x 64 window: columns 608 .. 671, rows 448 ..
  // 511.
  EXPECT_TRUE(same(arrays[24], joined(rgb2, u82, rect(608, 448, 672, 512))));
  EXPECT_TRUE(same(arrays[25], joined(rgb2, u82, rect(609, 448, 673, 512))));  // half a source pixel on

  // Different factors across and down: 32 columns by 16 rows.
  const auto wide = *f->get_nb_arrays({320, 240}, {16, 16}, cv::Size(32, 16));
  EXPECT_EQ(shape(wide[24]), (std::vector<int>{16, 32, 4}));
}

TYPED_TEST_P(RGBDFrameGeometryTest, NeighbourhoodArraysNearTheBorder) {
  auto f = TypeParam::create({.rgb = pattern_rgb(480, 640), .depth = ramp_depth(480, 640)});
  // The enlarged size 16 + 3 needs 10 <= x < 630.
  EXPECT_FALSE(f->get_nb_arrays({9, 240}, {16, 16}));
  EXPECT_FALSE(f->get_nb_arrays({630, 240}, {16, 16}));
  // At dx = -3 the centre x is 7 and left = max(0, 7 - 8) = 0; at dx = -2 it is 8, left also 0, so
  // windows 21 and 22 cover the same columns 0 .. 15.
  const auto arrays = *f->get_nb_arrays({10, 240}, {16, 16});
  // dy = 0 holds positions 21 .. 27; dx = -3 would start at column -1 and slides to 0.
  EXPECT_TRUE(same(arrays[21], arrays[22]));
  EXPECT_TRUE(same(arrays[22], joined(*f->rgb, f->depth_U8(), rect(0, 232, 16, 248))));
  // A zero pad width makes the scale factor divide by zero.
  EXPECT_THROW(f->get_nb_arrays({320, 240}, {0, 16}), ZeroDivisionError);
}

// ---- resize, rotation, work-space grid -----------------------------------------------

TYPED_TEST_P(RGBDFrameGeometryTest, ResizeToTheOwnSizeIsTheSameFrame) {
  auto f = this->full_frame();
  // Same size: the frame itself comes back, not a copy.
  EXPECT_EQ(f->resize({480, 640}).get(), f.get());
  // A frame no shared_ptr holds cannot hand itself out.
  TypeParam on_stack({.rgb = pattern_rgb(4, 4)});
  EXPECT_THROW(on_stack.resize({4, 4}), ValueError);
}

TYPED_TEST_P(RGBDFrameGeometryTest, ResizeMakesANewFrame) {
  auto f = this->full_frame();
  // The source's backgrounds are stored at 640 x 480; the new frame refits them to 320 x 240.
  auto r = f->resize({240, 320});
  expect_new_frame(r, f, 320, 240);
  EXPECT_EQ(shape(*r->rgb), (std::vector<int>{240, 320, 3}));
  EXPECT_EQ(shape(*r->depth), (std::vector<int>{240, 320}));
  EXPECT_EQ(r->depth->type(), CV_16U);
  cv::Mat expected;
  cv::resize(*f->rgb, expected, cv::Size(320, 240), 0, 0, cv::INTER_CUBIC);
  EXPECT_TRUE(same(*r->rgb, expected));
  // The backgrounds come along, fitted to the new size.
  EXPECT_TRUE(r->has_bg);
  EXPECT_EQ(shape(*r->rgb_bg), (std::vector<int>{240, 320, 3}));
  EXPECT_EQ(shape(*r->depth_bg), (std::vector<int>{240, 320}));

  // The first count is rows.
  auto tall = f->resize({640, 480});
  EXPECT_EQ(tall->width, 480);
  EXPECT_EQ(tall->height, 640);

  auto depth_only = TypeParam::create({.depth = ramp_depth(48, 64)})->resize({24, 32});
  EXPECT_FALSE(depth_only->hasRgb);
  EXPECT_EQ(shape(*depth_only->depth), (std::vector<int>{24, 32}));
  EXPECT_FALSE(depth_only->has_bg);
  // OpenCV refuses zero and negative sizes.
  EXPECT_THROW(f->resize({0, 10}), ValueError);
  EXPECT_THROW(f->resize({-5, 10}), ValueError);
}

TYPED_TEST_P(RGBDFrameGeometryTest, RotateByZeroIsTheSameFrame) {
  auto f = this->full_frame();
  // Zero as int and as double both count as no turn.
  EXPECT_EQ(f->rotate(0).get(), f.get());
  EXPECT_EQ(f->rotate(0.0).get(), f.get());
  // 360 is not zero, so a new frame is built; resampling may differ by at most one count per
  // pixel.
  auto full_turn = f->rotate(360);
  expect_new_frame(full_turn, f, 640, 480);
  EXPECT_LE(cv::norm(*full_turn->rgb, *f->rgb, cv::NORM_INF), 1);
  EXPECT_LE(cv::norm(*full_turn->depth, *f->depth, cv::NORM_INF), 1);
}

TYPED_TEST_P(RGBDFrameGeometryTest, RotateQuarterTurnLeavesBandsOfTheFill) {
  auto f = this->full_frame();
  auto check = [&](const std::shared_ptr<TypeParam>& t, std::uint8_t rgb_fill, std::uint16_t depth_fill) {
    expect_new_frame(t, f, 640, 480);
    EXPECT_FALSE(t->has_bg || t->rgb_bg || t->depth_bg);
    EXPECT_EQ(t->depth->type(), CV_16U);
    // Turned by a quarter, the 480-wide content spans columns 80 .. 559, leaving 80 columns of
    // fill each side.
    for (const cv::Rect band : {rect(0, 0, 80, 480), rect(560, 0, 640, 480)}) {
      EXPECT_TRUE(same((*t->rgb)(band), cv::Mat(band.size(), CV_8UC3, cv::Scalar::all(rgb_fill))));
      EXPECT_TRUE(same((*t->depth)(band), cv::Mat(band.size(), CV_16U, cv::Scalar(depth_fill))));
    }
    // Counter-clockwise: the output pixel (x, y) shows the source pixel (559 - y, x - 80).
    for (const cv::Point p :
         {cv::Point(80, 0), cv::Point(100, 10), cv::Point(559, 479), cv::Point(300, 200)}) {
      // at3 takes (row, column): output (80, 0) shows source row 0, column 559; output (559, 479)
      // shows source row 479, column 80.
      EXPECT_EQ(at3(*t->rgb, p.y, p.x), at3(*f->rgb, p.x - 80, 559 - p.y)) << p;
      EXPECT_EQ(at16(*t->depth, p), at16(*f->depth, p.x - 80, 559 - p.y)) << p;
    }
  };
  // The module's rotate fills with 0, so checking it against 0 also checks its fill.
  check(f->rotate(90), 0, 0);
  check(FilledRotation<TypeParam>::rotate(*f, 90, 255, 7), 255, 7);
  // Uncovered corners take the fill.
  auto t = FilledRotation<TypeParam>::rotate(*f, 30, 255, 0);
  EXPECT_EQ(at3(*t->rgb, 0, 0), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(at16(*t->depth, 0, 0), 0);
}

TYPED_TEST_P(RGBDFrameGeometryTest, RotateAnEmptyFrame) {
  // A frame with no images; the turn still builds a new frame that only carries the depth window.
  auto f = TypeParam::create({.depth_min = 400, .depth_max = 900});
  auto t = f->rotate(45);
  EXPECT_NE(t.get(), f.get());
  EXPECT_FALSE(t->hasRgb || t->hasDepth || t->width || t->workspace);
  EXPECT_EQ(t->depth_min, 400);
  EXPECT_EQ(t->depth_max, 900);
}

TYPED_TEST_P(RGBDFrameGeometryTest, WorkspaceGridPositions) {
  struct Case {
    tramble::Box box;
    std::array<std::int64_t, 2> partitions;
    std::vector<std::int64_t> xs, ys;
  };
  // x positions advance by ceil(width / px): ceil(203 / 5) = 41 gives 0 .. 164, then 203. For {0,
  // 0, 10, 10} with 7, ceil(10 / 7) = 2 gives 0 .. 12, past the right side 10, which still comes
  // last since positions are not clipped.
  const Case cases[] = {
      {{0, 0, 640, 480}, {5, 5}, {0, 128, 256, 384, 512, 640}, {0, 96, 192, 288, 384, 480}},
      {{100, 50, 300, 250}, {5, 5}, {100, 140, 180, 220, 260, 300}, {50, 90, 130, 170, 210, 250}},
      {{0, 0, 203, 100}, {5, 2}, {0, 41, 82, 123, 164, 203}, {0, 50, 100}},
      {{0, 0, 10, 10}, {7, 1}, {0, 2, 4, 6, 8, 10, 12, 10}, {0, 10}},
      {{10, 20, 110, 70}, {5, 5}, {10, 30, 50, 70, 90, 110}, {20, 30, 40, 50, 60, 70}},
      {{0, 0, 100, 50}, {3, 2}, {0, 34, 68, 100}, {0, 25, 50}},
      {{0, 0, 5, 5}, {4, 1}, {0, 2, 4, 6, 5}, {0, 5}},
  };
  for (const Case& c : cases) {
    auto f = TypeParam::create(
        {.depth = ramp_depth(480, 640), .workspace = tramble::WorkSpace(std::nullopt, c.box)});
    const auto grid = f->workspace_grid(c.partitions);
    const auto [xs, ys] = grid_positions(grid);
    EXPECT_EQ(xs, c.xs);
    EXPECT_EQ(ys, c.ys);
    for (const auto& seg : grid.first) {
      // Each vertical segment runs from the box top to its bottom at its own x.
      EXPECT_EQ(seg[0][1], c.box[1]);
      EXPECT_EQ(seg[1], (tramble::Point{seg[0][0], c.box[3]}));
    }
    for (const auto& seg : grid.second) {
      EXPECT_EQ(seg[0][0], c.box[0]);
      EXPECT_EQ(seg[1], (tramble::Point{c.box[2], seg[0][1]}));
    }
  }
  // The default grid, and one cell: the four sides of the box.
  auto f = TypeParam::create({.depth = ramp_depth(480, 640)});
  EXPECT_EQ(grid_positions(f->workspace_grid()).first,
            (std::vector<std::int64_t>{0, 128, 256, 384, 512, 640}));
  using Seg = typename TypeParam::Segment;
  // One cell: left then right, top then bottom, the four sides of the box.
  const auto sides = f->workspace_grid({1, 1});
  EXPECT_EQ(sides.first, (std::vector<Seg>{Seg{{{0, 0}, {0, 480}}}, Seg{{{640, 0}, {640, 480}}}}));
  EXPECT_EQ(sides.second, (std::vector<Seg>{Seg{{{0, 0}, {640, 0}}}, Seg{{{0, 480}, {640, 480}}}}));

  EXPECT_THROW(f->workspace_grid({0, 5}), ZeroDivisionError);
  // A negative count is rejected rather than producing lines.
  EXPECT_THROW(f->workspace_grid({5, -1}), ValueError);
  f->set("workspace", Value());
  EXPECT_THROW(f->workspace_grid(), ValueError);
}

// Mavren's tile of a frame, through the frame's crop.
TYPED_TEST_P(RGBDFrameGeometryTest, SingleRgbdPartition) {
  const tramble::Mavren mavren;
  auto f = TypeParam::create({.rgb = pattern_rgb(480, 640), .depth = ramp_depth(480, 640)});
  // The tile size is the frame size over the counts, rounded up: 128 columns and 96 rows; index
  // (2, 3) starts at row 2 * 96 = 192 and column 3 * 128 = 384.
  const auto [tile, left, top] = mavren.get_single_rgbd_partition(*f, {5, 5}, {2, 3});
  EXPECT_EQ(left, 384);
  EXPECT_EQ(top, 192);
  expect_new_frame(tile, f, 128, 96);
  EXPECT_TRUE(same(*tile->rgb, (*f->rgb)(rect(384, 192, 512, 288))));
  EXPECT_EQ(std::get<0>(mavren.get_single_rgbd_partition(*f))->width, 128);

  auto tall = TypeParam::create({.depth = ramp_depth(481, 10)});
  // 481 rows in 5 bands: ceil(481 / 5) = 97 rows each, so band 4 starts at row 388 and has 481 -
  // 388 = 93.
  EXPECT_EQ(std::get<0>(mavren.get_single_rgbd_partition(*tall, {5, 1}, {0, 0}))->height, 97);
  EXPECT_EQ(std::get<0>(mavren.get_single_rgbd_partition(*tall, {5, 1}, {4, 0}))->height, 93);

  auto small = TypeParam::create({.depth = ramp_depth(7, 10)});
  // 7 rows in 5 bands of ceil(7 / 5) = 2 rows: band 3 starts at row 6, leaving one row.
  EXPECT_EQ(std::get<0>(mavren.get_single_rgbd_partition(*small, {5, 1}, {3, 0}))->height, 1);
  // The last band starts below the frame: a tile of no rows.
  const auto [beyond, beyond_left, beyond_top] = mavren.get_single_rgbd_partition(*small, {5, 1}, {4, 0});
  // Band 4 would start at row 4 * 2 = 8, past the 7 rows, so the tile has none.
  EXPECT_EQ(beyond_top, 8);
  EXPECT_EQ(beyond_left, 0);
  EXPECT_EQ(beyond->height, 0);

  EXPECT_THROW(mavren.get_single_rgbd_partition(*f, {0, 5}), ZeroDivisionError);
  // A frame with no size has nothing to split.
  EXPECT_THROW(mavren.get_single_rgbd_partition(*TypeParam::create()), ValueError);
}

// Every test above must be listed here; one left out fails the suite's registration check.
REGISTER_TYPED_TEST_SUITE_P(RGBDFrameGeometryTest, CropOfTheFullWorkspaceOwnsItsCopies, CropBoxes,
                            CropKeepsOnlyTheImagesTheSourceHas, CropsWithoutAWorkspace, CropRgbCopiesOrPads,
                            CropGrayCutsTheWorkspaceBox, CropPatchSlidesInwardsAndIsCutShortAtTheFarEdges,
                            DiagonalPadParameters, PadDefaultsToTheDiagonalSquare,
                            PadWithGivenBordersAndValues, CropPatchArrayResizesTheCutPatch,
                            NeighbourhoodArraysAtScaleOne, NeighbourhoodArraysOwnTheirPixels,
                            NeighbourhoodArraysOfAScaledFrame, NeighbourhoodArraysNearTheBorder,
                            ResizeToTheOwnSizeIsTheSameFrame, ResizeMakesANewFrame,
                            RotateByZeroIsTheSameFrame, RotateQuarterTurnLeavesBandsOfTheFill,
                            RotateAnEmptyFrame, WorkspaceGridPositions, SingleRgbdPartition);

}  // namespace mylo::frame_common
