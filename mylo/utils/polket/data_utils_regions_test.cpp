/*
 * Tests the region helpers of DataUtils: get_random_pose2D draws a location inside a size plus an
 * angle, fix_roi_loc_on_image turns a region size and centre into a box moved inside the image,
 * and paste_roi_on_im scales, turns and pastes a masked region into an image and a 16-bit instance
 * mask. Pose and box tests call a fresh DataUtils with Value tuples and lists and compare exact
 * results. Paste tests run under the Paste fixture, which swaps in scripted image windows so that
 * shown steps are recorded and can be checked, then puts the previous windows back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <set>

#include "mylo/testing/test_util.hpp"
#include "mylo/utils/polket/data_utils.hpp"
#include "mylo/utils/tramble/display/window.hpp"

namespace mylo::polket {
namespace {

// Two-item tuple used for sizes, given as (rows, columns), and for centres and locations, given as
// (x, y), as the expected boxes below show.
Value pair(std::int64_t a, std::int64_t b) { return Value::tuple({a, b}); }

// Box in the (left, top, right, bottom) order that fix_roi_loc_on_image returns, so results
// compare with EXPECT_EQ.
Value box(std::int64_t l, std::int64_t t, std::int64_t r, std::int64_t b) {
  return Value::tuple({l, t, r, b});
}

using mylo::testing::same_pixels;

// Bounding box of the non-zero elements of a single-channel array.
cv::Rect nonzero_box(const cv::Mat& m) {
  std::vector<cv::Point> pts;
  cv::findNonZero(m, pts);
  // cv::Rect holds (x, y, width, height), so a box (15, 20, 35, 30) is compared as Rect(15, 20,
  // 20, 10).
  return cv::boundingRect(pts);
}

// ---- get_random_pose2D -------------------------------------------------------------

TEST(RandomPose, EmptyImageGivesTheOrigin) {
  // Fifty draws because the result is random; an empty size leaves the origin as the only
  // location, while the angle still ranges over 0..360.
  for (int i = 0; i < 50; ++i) {
    const Value pose = DataUtils().get_random_pose2D(pair(0, 0));
    // A pose is (location, angle).
    ASSERT_EQ(pose.size(), 2u);
    EXPECT_EQ(pose[0], pair(0, 0));
    EXPECT_GE(pose[1].as_int(), 0);
    EXPECT_LE(pose[1].as_int(), 360);
  }
}

// The size (2, 3) has 12 locations and 361 angles, so 20000 draws are enough to make missing any
// of them practically impossible. A list is accepted as well as a tuple.
TEST(RandomPose, DrawsCoverEveryValueOfTheInclusiveRanges) {
  std::set<std::int64_t> xs, ys, angles;
  for (int i = 0; i < 20000; ++i) {
    const Value pose = DataUtils().get_random_pose2D(Value::list({2, 3}));
    xs.insert(pose[0][0].as_int());
    ys.insert(pose[0][1].as_int());
    angles.insert(pose[1].as_int());
  }
  // x runs over 0..3, the second item (columns), and y over 0..2, the first item (rows), so both
  // ends of each range are drawn.
  EXPECT_EQ(xs, (std::set<std::int64_t>{0, 1, 2, 3}));
  EXPECT_EQ(ys, (std::set<std::int64_t>{0, 1, 2}));
  // 361 distinct values with 0 and 360 at the ends means every whole degree, both ends included.
  EXPECT_EQ(angles.size(), 361u);
  EXPECT_EQ(*angles.begin(), 0);
  EXPECT_EQ(*angles.rbegin(), 360);
}

// A size must have exactly two non-negative items (ValueError otherwise); a non-sequence or a
// non-integer item gives TypeError instead.
TEST(RandomPose, RefusesBadSizes) {
  DataUtils du;
  EXPECT_THROW(du.get_random_pose2D(Value::tuple({480, 640, 3})), ValueError);
  EXPECT_THROW(du.get_random_pose2D(Value::tuple({480})), ValueError);
  EXPECT_THROW(du.get_random_pose2D(pair(-1, 5)), ValueError);
  EXPECT_THROW(du.get_random_pose2D(pair(5, -1)), ValueError);
  EXPECT_THROW(du.get_random_pose2D(Value(5)), TypeError);
  EXPECT_THROW(du.get_random_pose2D(Value::tuple({2.5, 3})), TypeError);
}

// ---- fix_roi_loc_on_image ------------------------------------------------------------

TEST(RoiBox, PlacesAndMovesTheBoxInside) {
  // Image size and region size are (rows, columns); centre is (x, y); expect is (left, top, right,
  // bottom).
  struct Case {
    Value im_size, roi_size, center, expect;
  };
  // First case: a 20 x 40 region at (100, 50) spans x 80..120 and y 40..60. Second: at (5, 5) it
  // would start at (-15, -5), so it is moved to (0, 0). Third: at (200, 100) it would end at (220,
  // 110) in a 200 x 100 image, so it is moved left 20 and up 10. A region wider than the image
  // keeps its right edge at 200 and starts at -10; a taller one keeps its bottom at 100 and starts
  // at -20.
  const Case cases[] = {
      {pair(100, 200), pair(20, 40), pair(100, 50), box(80, 40, 120, 60)},
      {pair(100, 200), pair(20, 40), pair(5, 5), box(0, 0, 40, 20)},
      {pair(100, 200), pair(20, 40), pair(200, 100), box(160, 80, 200, 100)},
      // Touching an edge is not moving past it.
      {pair(100, 200), pair(20, 40), pair(20, 10), box(0, 0, 40, 20)},
      {pair(100, 200), pair(20, 40), pair(180, 90), box(160, 80, 200, 100)},
      // As large as the image: the whole image, wherever the centre.
      {pair(100, 200), pair(100, 200), pair(0, 0), box(0, 0, 200, 100)},
      {pair(100, 200), pair(100, 200), pair(1000, -1000), box(0, 0, 200, 100)},
      // Wider than the image: against the right edge, past the left one.
      {pair(100, 200), pair(20, 210), pair(100, 50), box(-10, 40, 200, 60)},
      {pair(100, 200), pair(120, 20), pair(0, 0), box(0, -20, 20, 100)},
      // Odd sizes centre exactly; even ones start one left of the middle.
      {pair(100, 200), pair(5, 5), pair(10, 10), box(8, 8, 13, 13)},
      {pair(100, 200), pair(4, 4), pair(10, 10), box(8, 8, 12, 12)},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // The case index in the message names the failing row.
    EXPECT_EQ(DataUtils().fix_roi_loc_on_image(c.im_size, c.roi_size, c.center), c.expect) << "case " << i;
  }
}

// The image is 10 rows by 20 columns; region sizes go past it (up to 12 rows, 25 columns) and
// centres go outside it on every side, and the box still always spans exactly wr by hr, zero
// included.
TEST(RoiBox, KeepsTheRegionSize) {
  for (int hr = 0; hr <= 12; hr += 3)
    for (int wr = 0; wr <= 25; wr += 5)
      for (int xc = -5; xc <= 25; xc += 6)
        for (int yc = -5; yc <= 15; yc += 4) {
          const Value b = DataUtils().fix_roi_loc_on_image(pair(10, 20), pair(hr, wr), pair(xc, yc));
          EXPECT_EQ(b[2].as_int() - b[0].as_int(), wr);
          EXPECT_EQ(b[3].as_int() - b[1].as_int(), hr);
        }
}

// A size or centre with the wrong number of items is a ValueError; a centre that is a string is a
// TypeError.
TEST(RoiBox, RefusesBadArguments) {
  DataUtils du;
  EXPECT_THROW(du.fix_roi_loc_on_image(Value::tuple({100, 200, 3}), pair(2, 2), pair(0, 0)), ValueError);
  EXPECT_THROW(du.fix_roi_loc_on_image(pair(100, 200), Value::list({2}), pair(0, 0)), ValueError);
  EXPECT_THROW(du.fix_roi_loc_on_image(pair(100, 200), pair(2, 2), Value("ab")), TypeError);
  // Coordinates that do not fit 64 bits are refused, not wrapped.
  const std::int64_t lo = std::numeric_limits<std::int64_t>::min();
  // Half the width (2) subtracted from the lowest 64-bit value cannot be represented, so the call
  // must throw rather than return a wrapped box.
  EXPECT_THROW(du.fix_roi_loc_on_image(pair(100, 200), pair(2, 4), pair(lo, 0)), ValueError);
}

// ---- paste_roi_on_im -------------------------------------------------------------

// Installs scripted image windows for one test.
class Paste : public ::testing::Test {
 protected:
  // The scripted windows are built with the key script {'q'}; set_image_windows returns the
  // windows it replaces, which are kept for TearDown.
  void SetUp() override {
    windows_ = std::make_shared<tramble::ScriptedWindows>(std::vector<int>{'q'});
    old_ = tramble::set_image_windows(windows_);
  }
  // Putting the saved windows back keeps the scripted ones from leaking into later tests.
  void TearDown() override { tramble::set_image_windows(old_); }
  // Tests read the recorded calls and shown images through windows_; old_ holds whatever was
  // installed before SetUp.
  std::shared_ptr<tramble::ScriptedWindows> windows_;
  std::shared_ptr<tramble::ImageWindows> old_;
};

// Size (rows, columns) of the image last shown in the window `title`.
std::pair<int, int> shown_size(const tramble::ScriptedWindows& w, const std::string& title) {
  const cv::Mat im = w.windows().at(title).image;
  return {im.rows, im.cols};
}

// The longer side is scaled to `scale` and the other in proportion: 200 x 100 at 50 gives 50 x 25,
// and 3 x 7 at 10 gives 4 x 10 (3 * 10 / 7 = 4.3). A 90-degree turn swaps the shape only when
// reshape is on.
TEST_F(Paste, ScalesTheLongerSideAndTurnsTheRegion) {
  struct Case {
    int rows, cols, scale;
    double angle;
    bool reshape;
    std::pair<int, int> scaled, turned;
  };
  const Case cases[] = {
      {200, 100, 50, 0, true, {50, 25}, {50, 25}},  {100, 200, 50, 0, false, {25, 50}, {25, 50}},
      {80, 80, 50, 0, true, {50, 50}, {50, 50}},    {3, 7, 10, 0, true, {4, 10}, {4, 10}},
      {200, 100, 50, 90, true, {50, 25}, {25, 50}}, {200, 100, 50, 90, false, {50, 25}, {50, 25}},
  };
  // Each case pastes into a fresh 120 x 120 image at its centre with an all-ones mask, so only the
  // shown sizes differ.
  for (const Case& c : cases) {
    cv::Mat im = cv::Mat::zeros(120, 120, CV_8UC3);
    const cv::Mat roi(c.rows, c.cols, CV_8UC3, cv::Scalar(10, 20, 30));
    const cv::Mat mask = cv::Mat::ones(c.rows, c.cols, CV_8U);
    DataUtils().paste_roi_on_im(im, roi, mask, pair(60, 60), c.angle, c.scale,
                                {.reshape = c.reshape, .show_steps = true});
    // The window titles name the steps; shown_size reads the last image shown under each.
    EXPECT_EQ(shown_size(*windows_, "1. scale roi"), c.scaled) << c.rows << "x" << c.cols;
    EXPECT_EQ(shown_size(*windows_, "2. rotate roi"), c.turned) << c.rows << "x" << c.cols;
  }
}

// With show_steps the input image and the region are shown first, then each step once, and the run
// ends with a single wait for a key with no time limit.
TEST_F(Paste, ShowsEachStepAndWaitsForOneKey) {
  cv::Mat im = cv::Mat::zeros(40, 40, CV_8UC3);
  const cv::Mat before = im.clone();
  const cv::Mat roi(10, 10, CV_8UC3, cv::Scalar(1, 2, 3));
  DataUtils().paste_roi_on_im(im, roi, cv::Mat::ones(10, 10, CV_8U), pair(20, 20), 0, 10,
                              {.show_steps = true});
  const std::vector<std::string> calls = {
      "show im",   "show roi", "show 1. scale roi", "show 2. rotate roi", "show 3. paste roi to im",
      "wait_key 0"};
  // The recorded call list must match exactly, so both the order and the number of window calls
  // are checked.
  EXPECT_EQ(windows_->calls(), calls);
  const auto shown = windows_->windows();
  EXPECT_TRUE(same_pixels(shown.at("im").image, before));  // as it was before pasting
  EXPECT_TRUE(same_pixels(shown.at("3. paste roi to im").image, im));

  // A fresh recorder starts with an empty call list; old_ still holds the windows from before
  // SetUp for TearDown.
  windows_ = std::make_shared<tramble::ScriptedWindows>();
  tramble::set_image_windows(windows_);
  DataUtils().paste_roi_on_im(im, roi, cv::Mat::ones(10, 10, CV_8U), pair(20, 20), 0, 10);
  // Without show_steps nothing is shown and no key is awaited.
  EXPECT_TRUE(windows_->calls().empty());
}

// A mask that is zero on its right half pastes only the left half of the region; the rest of the
// image keeps its value 7.
TEST_F(Paste, PastesMaskedPixelsIntoTheSameImage) {
  cv::Mat im(60, 80, CV_8UC3, cv::Scalar(7, 7, 7));
  const cv::Mat roi(10, 10, CV_8UC3, cv::Scalar(10, 20, 30));
  cv::Mat mask = cv::Mat::zeros(10, 10, CV_8U);
  mask(cv::Rect(0, 0, 5, 10)).setTo(1);  // left half
  // Centre (40, 30) and a 10 x 10 region give the box (35, 25, 45, 35).
  auto [out, inst] = DataUtils().paste_roi_on_im(im, roi, mask, pair(40, 30), 0, 10);

  // The returned image is the array passed in, written in place, not a copy.
  EXPECT_EQ(out.data, im.data);  // the very array passed in
  // When no instance mask is given, a new one is made: 16-bit, one channel, the size of the image.
  ASSERT_EQ(inst.type(), CV_16UC1);
  ASSERT_EQ(inst.size(), im.size());
  // Box (35, 25, 45, 35); only its left half is pasted.
  cv::Mat expect_inst = cv::Mat::zeros(60, 80, CV_16U);
  // With the default class and instance indices each pasted pixel gets the instance value 1000.
  expect_inst(cv::Rect(35, 25, 5, 10)).setTo(1000);
  EXPECT_TRUE(same_pixels(inst, expect_inst));
  cv::Mat expect_im(60, 80, CV_8UC3, cv::Scalar(7, 7, 7));
  expect_im(cv::Rect(35, 25, 5, 10)).setTo(cv::Scalar(10, 20, 30));
  EXPECT_TRUE(same_pixels(im, expect_im));
}

TEST_F(Paste, TurnsCounterClockwiseAndReshapes) {
  // 20 x 10 with a marked top row; a quarter turn counter-clockwise gives
  // 10 x 20 with that row as the left column.
  cv::Mat roi(20, 10, CV_8U, cv::Scalar(100));
  // The marked top row shows after the turn which way it went.
  roi.row(0).setTo(200);
  cv::Mat im = cv::Mat::zeros(50, 50, CV_8U);
  // Scale 20 equals the longer side, so the region keeps its size before turning.
  auto [out, inst] = DataUtils().paste_roi_on_im(im, roi, cv::Mat::ones(20, 10, CV_8U), pair(25, 25), 90, 20);
  // Box of a 10 x 20 region centred on (25, 25): (15, 20, 35, 30).
  EXPECT_EQ(nonzero_box(inst), cv::Rect(15, 20, 20, 10));
  // 200 = 10 x 20: the whole turned region lands, none of it clipped.
  EXPECT_EQ(cv::countNonZero(inst), 200);
  for (int r = 20; r < 30; ++r) {
    // Column 15 is the left edge of the box and holds the marked row; column 16 holds the rest of
    // the region.
    EXPECT_EQ(im.at<std::uint8_t>(r, 15), 200) << r;
    EXPECT_EQ(im.at<std::uint8_t>(r, 16), 100) << r;
  }
}

TEST_F(Paste, NinetyDegreesWithoutReshapeLosesTheTurnedOutParts) {
  // Scale 50 on a 200 x 104 region gives 50 x 26 (104 * 50 / 200 = 26).
  const cv::Mat roi(200, 104, CV_8U, cv::Scalar(50));
  cv::Mat im = cv::Mat::zeros(100, 100, CV_8U);
  auto [out, inst] = DataUtils().paste_roi_on_im(im, roi, cv::Mat::ones(200, 104, CV_8U), pair(50, 50), 90,
                                                 50, {.reshape = false});
  // The scaled 50 x 26 array keeps its size: only the 26 x 26 middle of the
  // turned region (its rows 12..37) stays inside; the box is (37, 25, 63, 75).
  EXPECT_EQ(nonzero_box(inst), cv::Rect(37, 37, 26, 26));
  // 676 = 26 x 26: the kept square is filled in full.
  EXPECT_EQ(cv::countNonZero(inst), 26 * 26);
}

// A location past any edge moves the box inside, as fix_roi_loc_on_image does.
TEST_F(Paste, LocationsAreMovedInsideTheImage) {
  const cv::Mat roi(10, 10, CV_8U, cv::Scalar(9));
  const cv::Mat mask = cv::Mat::ones(10, 10, CV_8U);
  {
    cv::Mat im = cv::Mat::zeros(30, 40, CV_8U);
    // Centre (0, 0) would start the box at (-5, -5); it is moved to (0, 0).
    auto [out, inst] = DataUtils().paste_roi_on_im(im, roi, mask, pair(0, 0), 0, 10);
    EXPECT_EQ(nonzero_box(inst), cv::Rect(0, 0, 10, 10));
    EXPECT_EQ(nonzero_box(im), cv::Rect(0, 0, 10, 10));
  }
  {
    cv::Mat im = cv::Mat::zeros(30, 40, CV_8U);
    // Centre (500, 900) in a 30 x 40 image moves the box to (30, 20, 40, 30).
    auto [out, inst] = DataUtils().paste_roi_on_im(im, roi, mask, pair(500, 900), 0, 10);
    EXPECT_EQ(nonzero_box(inst), cv::Rect(30, 20, 10, 10));
  }
}

TEST_F(Paste, RegionLargerThanTheImageIsClipped) {
  // A 40 x 40 ramp into a 20 x 30 image: the box is (-10, -20, 30, 20), so
  // image pixel (r, c) takes region pixel (r + 20, c + 10).
  cv::Mat roi(40, 40, CV_16U);
  // Each pixel holds 100 * row + column, so a pasted value tells which region pixel it came from.
  for (int r = 0; r < 40; ++r)
    for (int c = 0; c < 40; ++c) roi.at<std::uint16_t>(r, c) = static_cast<std::uint16_t>(100 * r + c);
  cv::Mat im = cv::Mat::zeros(20, 30, CV_16U);
  // Scale 40 keeps the region size; 600 = 20 x 30 is every pixel of the image.
  auto [out, inst] = DataUtils().paste_roi_on_im(im, roi, cv::Mat::ones(40, 40, CV_8U), pair(15, 10), 0, 40);
  EXPECT_EQ(cv::countNonZero(inst), 600);
  // Image (0, 0) takes region (20, 10), the value 2010.
  EXPECT_EQ(im.at<std::uint16_t>(0, 0), 100 * 20 + 10);
  // Image (19, 29) takes region (39, 39), the value 3939.
  EXPECT_EQ(im.at<std::uint16_t>(19, 29), 100 * 39 + 39);
}

TEST_F(Paste, EmptyMaskPastesNothing) {
  // Nothing above 0.5 (an unturned mask of 0.5; an empty mask turned).
  const cv::Mat roi(8, 8, CV_8UC3, cv::Scalar(200, 200, 200));
  const std::pair<cv::Mat, double> cases[] = {{cv::Mat(8, 8, CV_32F, cv::Scalar(0.5f)), 0},
                                              {cv::Mat::zeros(8, 8, CV_8U), 30}};
  // Neither case may change the image or set any instance pixel.
  for (const auto& [mask, angle] : cases) {
    cv::Mat im(20, 20, CV_8UC3, cv::Scalar(1, 2, 3));
    const cv::Mat before = im.clone();
    auto [out, inst] = DataUtils().paste_roi_on_im(im, roi, mask, pair(10, 10), angle, 8);
    EXPECT_TRUE(same_pixels(im, before)) << angle;
    EXPECT_EQ(cv::countNonZero(inst), 0) << angle;
  }
}

TEST_F(Paste, MaskForms) {
  // 0/255 8-bit, float above 0.5, and a mask of another size than the region
  // (it is scaled with the region).
  const cv::Mat roi(10, 10, CV_8U, cv::Scalar(5));
  const cv::Mat masks[] = {cv::Mat(10, 10, CV_8U, cv::Scalar(255)), cv::Mat(10, 10, CV_64F, cv::Scalar(0.6)),
                           cv::Mat::ones(5, 5, CV_8U)};
  // A fresh image for each mask keeps the counts independent.
  for (const cv::Mat& mask : masks) {
    cv::Mat im = cv::Mat::zeros(20, 20, CV_8U);
    auto [out, inst] = DataUtils().paste_roi_on_im(im, roi, mask, pair(10, 10), 0, 10);
    // All 100 region pixels are pasted in each form, including the 5 x 5 mask scaled up to 10 x
    // 10.
    EXPECT_EQ(cv::countNonZero(inst), 100);
    EXPECT_EQ(cv::countNonZero(im), 100);
  }
}

// Two pastes into one image and one given instance mask filled with 42; the second overlaps the
// first by 5 x 5.
TEST_F(Paste, InstanceValuesAndLayering) {
  const cv::Mat roi_a(10, 10, CV_8U, cv::Scalar(11));
  const cv::Mat roi_b(10, 10, CV_8U, cv::Scalar(22));
  const cv::Mat mask = cv::Mat::ones(10, 10, CV_8U);
  cv::Mat im = cv::Mat::zeros(30, 30, CV_8U);
  cv::Mat given(30, 30, CV_16U, cv::Scalar(42));
  auto [im1, inst1] = DataUtils().paste_roi_on_im(im, roi_a, mask, pair(10, 10), 0, 10, {.inst_mask = given});
  // The returned instance mask shares its data with `given`.
  EXPECT_EQ(inst1.data, given.data);  // the instance mask passed in, changed in place
  auto [im2, inst2] = DataUtils().paste_roi_on_im(im, roi_b, mask, pair(15, 15), 0, 10,
                                                  {.inst_mask = given, .cls_idx = 3, .inst_idx = 7});
  // First box (5, 5, 15, 15), second (10, 10, 20, 20): the second wins where
  // they overlap; everything outside both keeps its value.
  EXPECT_EQ(given.at<std::uint16_t>(5, 5), 1000);
  EXPECT_EQ(im.at<std::uint8_t>(5, 5), 11);
  EXPECT_EQ(given.at<std::uint16_t>(12, 12), 3007);
  EXPECT_EQ(im.at<std::uint8_t>(12, 12), 22);
  EXPECT_EQ(given.at<std::uint16_t>(19, 19), 3007);
  EXPECT_EQ(given.at<std::uint16_t>(0, 0), 42);
  EXPECT_EQ(given.at<std::uint16_t>(25, 25), 42);
  // The first box keeps 1000 on its 100 pixels less the 25 overlapped by the second.
  EXPECT_EQ(cv::countNonZero(given == 1000), 100 - 25);
  // The union of both boxes covers 100 + 100 - 25 = 175 of the 900 pixels; the other 725 keep 42.
  EXPECT_EQ(cv::countNonZero(given == 42), 900 - 175);

  // The largest value that fits: class 65, instance 535.
  cv::Mat im3 = cv::Mat::zeros(30, 30, CV_8U);
  // 65 * 1000 + 535 = 65535, the largest 16-bit value.
  auto [o3, inst3] =
      DataUtils().paste_roi_on_im(im3, roi_a, mask, pair(10, 10), 0, 10, {.cls_idx = 65, .inst_idx = 535});
  // The instance value sits at the box centre.
  EXPECT_EQ(inst3.at<std::uint16_t>(10, 10), 65535);
}

// Every bad argument must throw ValueError with the image, any given instance mask and the windows
// untouched, so all checks run before anything is written or shown.
TEST_F(Paste, RefusesBadArgumentsBeforeWriting) {
  const cv::Mat roi(10, 10, CV_8UC3, cv::Scalar(200, 200, 200));
  const cv::Mat mask = cv::Mat::ones(10, 10, CV_8U);
  struct Case {
    const char* what;
    cv::Mat roi, mask;
    Value loc;
    double angle;
    int scale;
    PasteOptions options;
  };
  // A NaN angle is one of the refused cases.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Value at = pair(5, 5);
  // The region must have the image's type: a one-channel or a 16-bit three-channel region is
  // refused against this 8-bit three-channel image.
  const cv::Mat grey(10, 10, CV_8U, cv::Scalar(1));
  const cv::Mat u16_3(10, 10, CV_16UC3, cv::Scalar::all(1));
  const cv::Mat mask3(10, 10, CV_8UC3, cv::Scalar::all(1));
  // Scale 9 on a 1 x 10 region gives 1 * 9 / 10 = 0.9, rounding to no rows.
  const cv::Mat thin(1, 10, CV_8UC3, cv::Scalar::all(1));
  // Instance values above 65535 (66 * 1000, or 65 * 1000 + 536) and negative ones are refused, as
  // are a three-channel or 16-bit mask and an instance mask of another size, depth or channel
  // count.
  const Case cases[] = {
      {"grey roi", grey, mask, at, 0, 10, {}},
      {"16-bit roi", u16_3, mask, at, 0, 10, {}},
      {"empty roi", cv::Mat(), mask, at, 0, 10, {}},
      {"three-channel mask", roi, mask3, at, 0, 10, {}},
      {"16-bit mask", roi, cv::Mat::ones(10, 10, CV_16U), at, 0, 10, {}},
      {"inst_mask size", roi, mask, at, 0, 10, {.inst_mask = cv::Mat::zeros(20, 21, CV_16U)}},
      {"inst_mask type", roi, mask, at, 0, 10, {.inst_mask = cv::Mat::zeros(20, 20, CV_8U)}},
      {"inst_mask channels", roi, mask, at, 0, 10, {.inst_mask = cv::Mat::zeros(20, 20, CV_16UC3)}},
      {"class 66", roi, mask, at, 0, 10, {.cls_idx = 66}},
      {"class 65 instance 536", roi, mask, at, 0, 10, {.cls_idx = 65, .inst_idx = 536}},
      {"negative value", roi, mask, at, 0, 10, {.cls_idx = 0, .inst_idx = -1}},
      {"scale leaves no rows", thin, cv::Mat::ones(1, 10, CV_8U), at, 0, 9, {}},
      {"zero scale", roi, mask, at, 0, 0, {}},
      {"order 2", roi, mask, at, 0, 10, {.order = 2}},
      {"NaN angle", roi, mask, at, nan, 10, {}},
      {"three-item location", roi, mask, Value::tuple({5, 5, 5}), 0, 10, {}},
  };
  for (const Case& c : cases) {
    cv::Mat im(20, 20, CV_8UC3, cv::Scalar(1, 2, 3));
    const cv::Mat before = im.clone();
    PasteOptions options = c.options;
    cv::Mat inst_before;
    // A copy of the given instance mask is kept to prove it is not written.
    if (options.inst_mask) inst_before = options.inst_mask->clone();
    // show_steps is forced on so that an empty call list proves nothing was shown before the
    // error.
    options.show_steps = true;
    EXPECT_THROW(DataUtils().paste_roi_on_im(im, c.roi, c.mask, c.loc, c.angle, c.scale, options), ValueError)
        << c.what;
    EXPECT_TRUE(same_pixels(im, before)) << c.what;
    if (options.inst_mask) {
      EXPECT_TRUE(same_pixels(*options.inst_mask, inst_before)) << c.what;
    }
    EXPECT_TRUE(windows_->calls().empty()) << c.what;
  }
}

}  // namespace
}  // namespace mylo::polket
