/*
 * Checks brindle's RGBD frame: how the work space is built and corrected, crops and padding,
 * rotation with fill values, the work-space grid, the share of zero depth, the display views, the
 * outline drawing and showing in a window. Most tests build frames from the shared pattern_rgb and
 * ramp_depth images and compare whole images with same. The display tests share test_frame,
 * outline_mask and expect_view_with_outline, so a picture must equal the expected view off the
 * outline and be green on it. The show tests swap in scripted image windows through ScriptedScope,
 * and one test opens a real OpenCV window when DISPLAY is set.
 */
#include "mylo/utils/brindle/rgbd.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>
#include <vector>

#include "mylo/utils/frame_common/rgbd_frame_geometry_tests.hpp"
#include "mylo/utils/tramble/display/window.hpp"

namespace mylo::brindle {
namespace {

using frame_common::testing_support::corners;
using frame_common::testing_support::pattern_rgb;
using frame_common::testing_support::ramp_depth;
using frame_common::testing_support::rect;
using frame_common::testing_support::same;
using tramble::Box;
using tramble::Poly;
using tramble::WorkSpace;

// The outline colour draw_workspace uses; it reads the same in red-green-blue and blue-green-red
// order.
const cv::Vec3b kGreen(0, 255, 0);

// ---- work space ---------------------------------------------------------------------

TEST(BrindleWorkspace, TooLargeBoxBecomesTheWholeImageWhileTheCallersObjectKeepsItsBox) {
  // Right edge 700 and bottom 400 lie beyond the 640 x 480 image, so the frame replaces this box
  // with the whole image.
  const WorkSpace ws(std::nullopt, Box{100, 50, 700, 400});
  auto f = RGBD::create({.rgb = pattern_rgb(480, 640), .workspace = ws});
  EXPECT_EQ(f->workspace->bbox, (Box{0, 0, 640, 480}));
  // The corrected polygon runs from (0, 0) down to (0, 480), across to (640, 480) and up to (640,
  // 0).
  EXPECT_EQ(f->workspace->pts, (Poly{{0, 0}, {0, 480}, {640, 480}, {640, 0}}));
  EXPECT_EQ(f->workspace->width, 640);
  EXPECT_EQ(f->workspace->height, 480);
  // The frame corrects its own work space; the WorkSpace the caller passed still holds its
  // original box.
  EXPECT_EQ(ws.bbox, (Box{100, 50, 700, 400}));
}

TEST(BrindleWorkspace, BuiltForTheWholeImageOrKeptWhenPresent) {
  auto f = RGBD::create({.rgb = pattern_rgb(480, 640)});
  EXPECT_EQ(f->workspace->bbox, (Box{0, 0, 640, 480}));
  EXPECT_EQ(f->workspace->pts, corners(0, 0, 640, 480));
  // A depth-only frame takes its work space from the depth size, 848 x 480.
  EXPECT_EQ(RGBD::create({.depth = ramp_depth(480, 848)})->workspace->bbox, (Box{0, 0, 848, 480}));
  // A frame with no image gets no work space at all.
  EXPECT_FALSE(RGBD::create()->workspace);

  // An existing work space is only corrected: the points are not used.
  auto g = RGBD::create(
      {.rgb = pattern_rgb(480, 640), .workspace = WorkSpace(std::nullopt, Box{10, 20, 300, 200})});
  // These points would span (1, 1, 5, 5), yet the existing box stays.
  g->set_workspace(Poly{{1, 1}, {5, 1}, {5, 5}});
  EXPECT_EQ(g->workspace->bbox, (Box{10, 20, 300, 200}));
  // Without one, the points decide the box, unchecked against the image.
  g->workspace = nullptr;
  g->set_workspace(Poly{{1, 2}, {900, 2}, {900, 700}});
  // The box is the bounding box of the points, even though 900 x 700 exceeds the 640 x 480 image.
  EXPECT_EQ(g->workspace->bbox, (Box{1, 2, 900, 700}));
}

// ---- geometry ----------------------------------------------------------------------------

TEST(BrindleGeometry, CropsOfTheWorkspaceBoxAndPaddedColour) {
  auto f = RGBD::create({.rgb = pattern_rgb(480, 640),
                         .depth = ramp_depth(480, 640),
                         .workspace = WorkSpace(std::nullopt, Box{100, 50, 300, 250})});
  // Every crop of the 100..300 by 50..250 work-space box is 200 x 200, whether it comes from
  // crop_rgb, crop_depth or crop.
  for (const cv::Mat& m : {*f->crop_rgb(), *f->crop_depth(), *f->crop()->rgb, *f->crop()->depth})
    EXPECT_EQ(m.size(), cv::Size(200, 200));
  EXPECT_TRUE(same(*f->crop_rgb(), (*f->rgb)(rect(100, 50, 300, 250))));
  // With only `left` given, the depth crop here still equals the work-space region.
  EXPECT_TRUE(same(*f->crop({.left = 10})->depth, (*f->depth)(rect(100, 50, 300, 250))));
  // A box reaching past every edge is clipped back to the full 640 width.
  EXPECT_EQ(f->crop({-5, -5, 10000, 10000})->width, 640);

  // Red (channel 0) everywhere but the top-left 10 x 10 pixels.
  const cv::Mat padded = *f->crop_rgb({0, 0, 10, 10}, std::array<std::uint8_t, 3>{255, 0, 0});
  // The padded crop keeps the full image size and fills everything outside the 10 x 10 box with
  // the given colour.
  cv::Mat expected(480, 640, CV_8UC3, cv::Scalar(255, 0, 0));
  (*f->rgb)(rect(0, 0, 10, 10)).copyTo(expected(rect(0, 0, 10, 10)));
  EXPECT_TRUE(same(padded, expected));

  auto portrait = RGBD::create({.depth = ramp_depth(600, 300)});
  // Boxes are (x1, y1, x2, y2): on a 300-wide, 600-tall map, y from 0 to 500 gives 500 rows.
  EXPECT_EQ(portrait->crop_depth({0, 0, 300, 500})->rows, 500);
}

TEST(BrindleGeometry, RotationFillsWhatItDoesNotCover) {
  auto f = RGBD::create({.rgb = pattern_rgb(480, 640), .depth = ramp_depth(480, 640)});
  // Each rotated frame must be a new object at the original size.
  auto check = [&](const std::shared_ptr<RGBD>& t, std::uint8_t rgb_fill, std::uint16_t depth_fill) {
    ASSERT_NE(t.get(), f.get());
    EXPECT_EQ(t->width, 640);
    EXPECT_EQ(t->height, 480);
    // At 90 degrees the 480-row image turns into a 480-wide band centred in 640 columns, leaving
    // (640 - 480) / 2 = 80 uncovered columns on each side that must hold the fill values.
    for (const cv::Rect band : {rect(0, 0, 80, 480), rect(560, 0, 640, 480)}) {
      EXPECT_TRUE(same((*t->rgb)(band), cv::Mat(band.size(), CV_8UC3, cv::Scalar::all(rgb_fill))));
      EXPECT_TRUE(same((*t->depth)(band), cv::Mat(band.size(), CV_16U, cv::Scalar(depth_fill))));
    }
    // Destination (x 300, y 200) maps back to source x 559 - 200 = 359, y 300 - 80 = 220, an exact
    // pixel, so cubic interpolation returns it unchanged.
    EXPECT_EQ(t->rgb->at<cv::Vec3b>(200, 300), f->rgb->at<cv::Vec3b>(300 - 80, 559 - 200));
  };
  check(f->rotate(90, 7, 9), 7, 9);
  check(f->rotate(90), 0, 0);
  // Fill values beyond the element type are brought into its range.
  check(f->rotate(90, 300, -5), 255, 0);
  auto corners30 = f->rotate(30, 255);
  // At 30 degrees the top-left corner is uncovered and takes the colour fill 255.
  EXPECT_EQ(corners30->rgb->at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));
  // The bottom-right depth corner takes the default depth fill 0.
  EXPECT_EQ(corners30->depth->at<std::uint16_t>(479, 639), 0);
  // Angle 0 returns the very same frame and ignores the fill values.
  EXPECT_EQ(f->rotate(0, 7, 9).get(), f.get());
}

TEST(BrindleGeometry, WorkspaceGridExamples) {
  struct Case {
    Box box;
    std::array<std::int64_t, 2> partitions;
    std::vector<std::int64_t> xs, ys;
  };
  // The expected lists fit p lines at x1 + k * ceil(width / p) for k below p, followed by the far
  // edge. For 5 pixels in 4 parts the step is 2, giving 0, 2, 4, 6 and then 5, so one line lies
  // beyond the box.
  const Case cases[] = {
      {{10, 20, 110, 70}, {5, 5}, {10, 30, 50, 70, 90, 110}, {20, 30, 40, 50, 60, 70}},
      {{0, 0, 100, 50}, {3, 2}, {0, 34, 68, 100}, {0, 25, 50}},
      {{0, 0, 5, 5}, {4, 1}, {0, 2, 4, 6, 5}, {0, 5}},
  };
  for (const Case& c : cases) {
    auto f = RGBD::create({.rgb = pattern_rgb(120, 160), .workspace = WorkSpace(std::nullopt, c.box)});
    // Returns the vertical segments first, then the horizontal ones.
    const auto [ver, hor] = f->workspace_grid(c.partitions);
    std::vector<std::int64_t> xs, ys;
    for (const auto& seg : ver) {
      xs.push_back(seg[0][0]);
      // Each vertical segment runs at its x from the box top y1 to its bottom y2.
      EXPECT_EQ(seg,
                (RGBD::Segment{tramble::Point{seg[0][0], c.box[1]}, tramble::Point{seg[0][0], c.box[3]}}));
    }
    for (const auto& seg : hor) {
      ys.push_back(seg[0][1]);
      // Each horizontal segment runs at its y from the box left x1 to its right x2.
      EXPECT_EQ(seg,
                (RGBD::Segment{tramble::Point{c.box[0], seg[0][1]}, tramble::Point{c.box[2], seg[0][1]}}));
    }
    EXPECT_EQ(xs, c.xs);
    EXPECT_EQ(ys, c.ys);
  }
}

// ---- invalid depth rate -----------------------------------------------------------------

TEST(BrindleInvalidDepthRate, ShareOfZeroPixelsOfTheWholeMap) {
  struct Case {
    cv::Mat depth;
    float rate;
  };
  // The float case counts 0 and -0 as invalid but not NaN or 0.5, so it expects 2 of 4 pixels.
  const Case cases[] = {
      {cv::Mat(48, 64, CV_16U, cv::Scalar(0)), 1.0f},
      {ramp_depth(48, 64), 0.0f},
      {(cv::Mat_<std::uint16_t>(2, 2) << 700, 0, 5, 1), 0.25f},
      {(cv::Mat_<float>(1, 4) << 0.f, 0.5f, NAN, -0.f), 0.5f},
  };
  for (const Case& c : cases) {
    auto f = RGBD::create({.depth = c.depth});
    const float rate = f->invalid_depth_rate();
    EXPECT_EQ(rate, c.rate);
    // Computing the rate leaves the depth map unchanged.
    EXPECT_TRUE(same(*f->depth, c.depth));
  }
  // The work space does not narrow what counts.
  auto f = RGBD::create({.depth = (cv::Mat_<std::uint16_t>(2, 2) << 0, 9, 9, 9),
                         .workspace = WorkSpace(std::nullopt, Box{1, 1, 2, 2})});
  // The box covers only the pixel holding 9, yet the single 0 still counts against all four
  // pixels.
  EXPECT_EQ(f->invalid_depth_rate(), 0.25f);
  // A colour-only frame has no depth, so the rate throws.
  EXPECT_THROW(RGBD::create({.rgb = pattern_rgb(4, 4)})->invalid_depth_rate(), ValueError);
}

// ---- display ----------------------------------------------------------------------------

// A 48 x 64 frame with a red pixel at (x 30, y 20), depth 0 at (31, 20) and
// depth beyond the window at (32, 20); work space (10, 8, 54, 40).
std::shared_ptr<RGBD> test_frame(bool with_rgb, bool with_depth) {
  cv::Mat rgb = pattern_rgb(48, 64);
  rgb.at<cv::Vec3b>(20, 30) = cv::Vec3b(255, 0, 0);
  cv::Mat depth = ramp_depth(48, 64);
  depth.at<std::uint16_t>(20, 31) = 0;
  // Depth 5000 lies above the display window, so it shows at the far end.
  depth.at<std::uint16_t>(20, 32) = 5000;
  // Every variant gets the same work space; images are added only as asked for.
  RGBDArgs args{.workspace = WorkSpace(std::nullopt, Box{10, 8, 54, 40})};
  if (with_rgb) args.rgb = rgb;
  if (with_depth) args.depth = depth;
  return RGBD::create(args);
}

// 255 on the pixels the work-space outline of test_frame covers, else 0.
cv::Mat outline_mask() {
  cv::Mat m(48, 64, CV_8UC3, cv::Scalar::all(0));
  // Draws the outline onto a black picture through a frame of the same size and box, so it lands
  // on the very pixels that disp would paint.
  RGBD::create({.rgb = m, .workspace = WorkSpace(std::nullopt, Box{10, 8, 54, 40})})->draw_workspace(m);
  cv::Mat gray;
  cv::cvtColor(m, gray, cv::COLOR_RGB2GRAY);
  // Any channel touched by the green line makes the grey value nonzero, and the comparison turns
  // that into a 255/0 mask.
  return gray > 0;
}

// Equal to `view` everywhere off the outline, green on it.
void expect_view_with_outline(const cv::Mat& picture, const cv::Mat& view) {
  ASSERT_EQ(picture.type(), CV_8UC3);
  ASSERT_EQ(picture.size(), view.size());
  const cv::Mat on = outline_mask();
  cv::Mat off;
  cv::bitwise_not(on, off);
  // NORM_INF under the off mask is 0 only if every pixel off the outline matches the view exactly.
  EXPECT_EQ(cv::norm(picture, view, cv::NORM_INF, off), 0);
  EXPECT_EQ(cv::norm(picture, cv::Mat(picture.size(), CV_8UC3, cv::Scalar(kGreen)), cv::NORM_INF, on), 0);
  // Guards against an empty mask, which would let both norm checks pass without comparing
  // anything.
  EXPECT_GT(cv::countNonZero(on), 0);
}

cv::Mat grey_view(const RGBD& f) {
  // The same depth_U8 matrix repeated in all three channels, matching disp's "depth" view.
  std::vector<cv::Mat> ch(3, f.depth_U8());
  cv::Mat out;
  cv::merge(ch, out);
  return out;
}

cv::Mat jet_view_reference(const RGBD& f) {
  cv::Mat jet, rgb;
  // Inverting first puts near pixels at the high, red end of the jet map; applyColorMap outputs
  // blue-green-red, so the result is swapped to red-green-blue.
  cv::applyColorMap(255 - f.depth_U8(), jet, cv::COLORMAP_JET);
  cv::cvtColor(jet, rgb, cv::COLOR_BGR2RGB);
  return rgb;
}

const char* const kModes[] = {"rgb", "depth", "depth_jet", "depth_norm"};

TEST(BrindleDisp, OneImageShowsThatImageInEveryMode) {
  auto colour = test_frame(true, false);
  auto depth = test_frame(false, true);
  for (const char* mode : kModes) {
    SCOPED_TRACE(mode);
    // With only colour, every mode shows the colour image.
    expect_view_with_outline(colour->disp(mode), *colour->rgb);
    // With only depth, every mode shows the grey depth view.
    expect_view_with_outline(depth->disp(mode), grey_view(*depth));
  }
  expect_view_with_outline(colour->disp(), *colour->rgb);
  // Another mode is no failure when there is only one image to show.
  expect_view_with_outline(colour->disp("nonsense"), *colour->rgb);
}

TEST(BrindleDisp, BothImagesGiveFourViewsInRedGreenBlueOrder) {
  auto f = test_frame(true, true);
  const cv::Mat rgb = f->disp("rgb"), grey = f->disp("depth"), jet = f->disp("depth_jet"),
                norm = f->disp("depth_norm");
  expect_view_with_outline(rgb, *f->rgb);
  expect_view_with_outline(grey, grey_view(*f));
  expect_view_with_outline(jet, jet_view_reference(*f));
  expect_view_with_outline(norm, tramble::Mavren().get_mat_normal_map_U8(*f->depth));
  const cv::Mat views[] = {rgb, grey, jet, norm};
  // Every pair of the four views must differ somewhere, so no two modes can render the same
  // picture.
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) EXPECT_GT(cv::norm(views[i], views[j], cv::NORM_INF), 0) << i << " " << j;

  // The red pixel has its value in the first channel.
  EXPECT_EQ(rgb.at<cv::Vec3b>(20, 30), cv::Vec3b(255, 0, 0));
  // No depth shows like depth_min: grey 5, the near (red) end of the jet map;
  // beyond depth_max: grey 250, the far (blue) end.
  EXPECT_EQ(grey.at<cv::Vec3b>(20, 31), cv::Vec3b(5, 5, 5));
  EXPECT_EQ(grey.at<cv::Vec3b>(20, 32), cv::Vec3b(250, 250, 250));
  // In red-green-blue order, near pixels have a strong channel 0 (red) and a zero channel 2; far
  // pixels the reverse.
  const cv::Vec3b near = jet.at<cv::Vec3b>(20, 31), far = jet.at<cv::Vec3b>(20, 32);
  EXPECT_GT(near[0], 100);
  EXPECT_EQ(near[2], 0);
  EXPECT_EQ(far[0], 0);
  EXPECT_GT(far[2], 100);
  cv::Mat reference;
  cv::applyColorMap(cv::Mat(1, 1, CV_8U, cv::Scalar(250)), reference, cv::COLORMAP_JET);
  const cv::Vec3b bgr = reference.at<cv::Vec3b>(0, 0);
  // The near pixel shows grey 5, and jet receives 255 - 5 = 250; the reference is swapped out of
  // blue-green-red for comparison.
  EXPECT_EQ(near, cv::Vec3b(bgr[2], bgr[1], bgr[0]));
}

TEST(BrindleDisp, NoViewFailsWithValueError) {
  // "jet" is not one of the four modes, so a frame with both images refuses it.
  EXPECT_THROW(test_frame(true, true)->disp("jet"), ValueError);
  EXPECT_THROW(test_frame(true, true)->disp(""), ValueError);
  EXPECT_THROW(RGBD::create()->disp(), ValueError);
  auto cleared = test_frame(true, false);
  // set_rgb without arguments removes the colour image, leaving a frame with neither image.
  cleared->set_rgb();
  EXPECT_THROW(cleared->disp("rgb"), ValueError);
}

TEST(BrindleDisp, PictureIsNewAndTheFrameUnchanged) {
  auto f = test_frame(true, true);
  const cv::Mat rgb = f->rgb->clone(), depth = f->depth->clone();
  for (const char* mode : kModes) {
    cv::Mat picture = f->disp(mode);
    // The picture must live in its own buffer, not the frame's colour image.
    EXPECT_NE(picture.data, f->rgb->data);
    // Writing into each picture must not reach the frame.
    picture.setTo(cv::Scalar::all(1));
  }
  auto colour = test_frame(true, false);
  colour->disp().setTo(cv::Scalar::all(1));
  EXPECT_TRUE(same(*f->rgb, rgb));
  EXPECT_TRUE(same(*f->depth, depth));
  // test_frame builds the same colour pattern each time, so the clone from f also serves as the
  // reference for this frame.
  EXPECT_TRUE(same(*colour->rgb, rgb));
}

TEST(BrindleDisp, WithoutWorkspaceNoOutline) {
  auto f = test_frame(true, true);
  f->workspace = nullptr;
  // Without a work space, disp returns the plain view with nothing drawn on it.
  EXPECT_TRUE(same(f->disp("rgb"), *f->rgb));
  EXPECT_TRUE(same(f->disp("depth_jet"), jet_view_reference(*f)));
}

TEST(BrindleDisp, FullImageWorkspaceRunsAlongTheBorder) {
  // No work space is given, so the frame builds one for the whole image.
  auto f = RGBD::create({.rgb = cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(0))});
  const cv::Mat picture = f->disp();
  // The test expects the thickness-2 lines along x 64 and y 48, just outside the image, to still
  // paint column 63 and row 47.
  for (cv::Point p : {cv::Point(0, 0), cv::Point(63, 0), cv::Point(0, 47), cv::Point(63, 47),
                      cv::Point(30, 0), cv::Point(63, 20)})
    EXPECT_EQ(picture.at<cv::Vec3b>(p), kGreen) << p;
  // The centre stays black because the outline is not filled.
  EXPECT_EQ(picture.at<cv::Vec3b>(24, 32), cv::Vec3b(0, 0, 0));
}

TEST(BrindleDisp, ThreadsRenderAtTheSameTime) {
  auto f = test_frame(true, true);
  std::vector<cv::Mat> expected;
  for (const char* mode : kModes) expected.push_back(f->disp(mode));
  // Each thread writes only its own counter, so the threads never share a write.
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Each thread renders its own frame and the shared one.
      auto own = test_frame(true, true);
      for (int i = 0; i < 20; ++i)
        for (int m = 0; m < 4; ++m) {
          // Odd passes render the thread's own frame; it is built like f, so the same expected
          // pictures apply.
          const RGBD& frame = (i % 2) ? *own : *f;
          if (!same(frame.disp(kModes[m]), expected[m])) ++mismatches[t];
        }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << t;
}

// ---- work-space outline -------------------------------------------------------------------

TEST(BrindleDrawWorkspace, ClosedPolygonOfAnyNumberOfPoints) {
  auto f = RGBD::create({.rgb = cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(0))});
  auto draw = [&](Poly pts) {
    // Replaces the work space with one built from the points, then draws into a fresh black
    // picture.
    f->workspace = std::make_shared<WorkSpace>(pts);
    cv::Mat im(48, 64, CV_8UC3, cv::Scalar::all(0));
    cv::Mat& out = f->draw_workspace(im);
    // draw_workspace returns the picture it was given, not a copy.
    EXPECT_EQ(&out, &im);
    return im;
  };
  auto green = [](const cv::Mat& im, int x, int y) { return im.at<cv::Vec3b>(y, x) == kGreen; };

  // Three points: the closing line from the last point back to the first.
  cv::Mat tri = draw({{10, 10}, {50, 10}, {50, 40}});
  EXPECT_TRUE(green(tri, 30, 10));
  EXPECT_TRUE(green(tri, 50, 25));
  // At x 30 the closing line from (50, 40) to (10, 10) lies at y = 10 + 20 * 30 / 40 = 25.
  EXPECT_TRUE(green(tri, 30, 25));  // on the line (50, 40) -> (10, 10)
  // (20, 30) is off all three edges, and the triangle is not filled.
  EXPECT_FALSE(green(tri, 20, 30));

  // Two points: one segment (drawn twice); one point: a dot.
  cv::Mat two = draw({{10, 20}, {50, 20}});
  EXPECT_TRUE(green(two, 30, 20));
  EXPECT_FALSE(green(two, 30, 25));
  // x 55 lies past the segment's end at 50.
  EXPECT_FALSE(green(two, 55, 20));
  cv::Mat dot = draw({{30, 30}});
  EXPECT_TRUE(green(dot, 30, 30));
  cv::Mat dot_gray;
  cv::cvtColor(dot, dot_gray, cv::COLOR_RGB2GRAY);
  // With thickness 2, a single point covers at most a 3 x 3 patch.
  EXPECT_LE(cv::countNonZero(dot_gray), 9);

  // Far-away points are clipped by the line drawing; points beyond the
  // drawing range are refused.
  cv::Mat far = draw(corners(-1000000000, -5, 1000000000, 20));
  EXPECT_TRUE(green(far, 0, 20));
  EXPECT_TRUE(green(far, 63, 20));
  EXPECT_FALSE(green(far, 30, 30));
  // ±1e12 exceeds the int range, so drawing throws instead of clipping.
  f->workspace = std::make_shared<WorkSpace>(corners(-1000000000000, -5, 1000000000000, 20));
  cv::Mat im(48, 64, CV_8UC3, cv::Scalar::all(0));
  EXPECT_THROW(f->draw_workspace(im), ValueError);

  // Without a work space nothing is drawn.
  f->workspace = nullptr;
  cv::Mat none(48, 64, CV_8UC3, cv::Scalar::all(3));
  // The picture keeps its fill value 3 untouched.
  EXPECT_TRUE(same(f->draw_workspace(none), cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(3))));
}

// ---- show -------------------------------------------------------------------------------

struct ScriptedScope {
  // Declared before prev because prev's initializer installs win; members initialize in
  // declaration order.
  std::shared_ptr<tramble::ScriptedWindows> win = std::make_shared<tramble::ScriptedWindows>();
  std::shared_ptr<tramble::ImageWindows> prev = tramble::set_image_windows(win);
  // Restores the previous image windows so later tests do not draw into this scripted one.
  ~ScriptedScope() { tramble::set_image_windows(prev); }
};

TEST(BrindleShow, WindowGetsTheViewInBlueGreenRedOrder) {
  ScriptedScope s;
  auto f = test_frame(true, true);
  f->show();
  f->show("depth window", "depth_jet");
  f->show("depth window", "depth_jet");
  auto windows = s.win->windows();
  ASSERT_EQ(windows.count("viewer"), 1u);
  cv::Mat rgb;
  cv::cvtColor(windows["viewer"].image, rgb, cv::COLOR_BGR2RGB);
  EXPECT_TRUE(same(rgb, f->disp()));
  // The red pixel arrives in blue-green-red order.
  EXPECT_EQ(windows["viewer"].image.at<cv::Vec3b>(20, 30), cv::Vec3b(0, 0, 255));
  // Showing twice under one title reuses the window and counts two shows.
  EXPECT_EQ(windows["depth window"].shows, 2);
  cv::cvtColor(windows["depth window"].image, rgb, cv::COLOR_BGR2RGB);
  EXPECT_TRUE(same(rgb, f->disp("depth_jet")));
  // Near pixels are red in the window.
  const cv::Vec3b near = windows["depth window"].image.at<cv::Vec3b>(20, 31);
  // In the window's blue-green-red order, red is channel 2.
  EXPECT_GT(near[2], 100);
  EXPECT_EQ(near[0], 0);
  // Exactly three show calls reach the windows, in order.
  EXPECT_EQ(s.win->calls(),
            (std::vector<std::string>{"show viewer", "show depth window", "show depth window"}));
  EXPECT_THROW(RGBD::create()->show(), ValueError);
  EXPECT_THROW(f->show("viewer", "jet"), ValueError);
  // The two failing calls throw before reaching the window, so "viewer" still counts one show.
  EXPECT_EQ(s.win->windows()["viewer"].shows, 1);
}

// A real OpenCV window (runs under Xvfb).
TEST(BrindleShow, HighguiWindow) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run the tests under xvfb-run)";
  // Keeps the previous windows so they can be restored at the end.
  auto prev = tramble::set_image_windows(nullptr);
  auto f = RGBD::create({.rgb = pattern_rgb(120, 160), .depth = ramp_depth(120, 160)});
  f->show("brindle show");
  f->show("brindle show", "depth_norm");  // the same window, a new picture; does not block
  // Pumps OpenCV's event loop so the window actually appears and takes the picture.
  for (int i = 0; i < 5; ++i) cv::waitKey(20);
  // OpenCV reports a negative value for a window that does not exist.
  EXPECT_GE(cv::getWindowProperty("brindle show", cv::WND_PROP_VISIBLE), 0);
  const cv::Rect r = cv::getWindowImageRect("brindle show");
  // The window's image area matches the 160 x 120 frame.
  EXPECT_EQ(r.width, 160);
  EXPECT_EQ(r.height, 120);
  cv::destroyAllWindows();
  // Lets the event loop process the destruction before the next test runs.
  cv::waitKey(1);
  tramble::set_image_windows(prev);
}

}  // namespace
}  // namespace mylo::brindle
