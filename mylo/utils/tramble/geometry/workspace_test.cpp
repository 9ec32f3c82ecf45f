/*
 * Tests WorkSpace end to end: construction from points or a box, copies and correct_ws,
 * center_bias values, masks and edge bands against pixel-by-pixel expectations, and named field
 * access including deep copies held in a Value. Most mask tests use the square (20, 20)-(120, 120)
 * with the default margin 10, whose 120 x 120 mask is anchored at pixel (0, 0).
 */
#include "mylo/utils/tramble/geometry/workspace.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>

#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::tramble {
namespace {

// Checks that the six scalar fields mirror bbox and that width and height match the expected
// values, which are negative for a reversed box.
void expect_box(const WorkSpace& ws, const Box& bbox, std::int64_t width, std::int64_t height) {
  EXPECT_EQ(ws.bbox, bbox);
  EXPECT_EQ(ws.left, bbox[0]);
  EXPECT_EQ(ws.top, bbox[1]);
  EXPECT_EQ(ws.right, bbox[2]);
  EXPECT_EQ(ws.bottom, bbox[3]);
  EXPECT_EQ(ws.width, width);
  EXPECT_EQ(ws.height, height);
}

// box2poly lists the corners as top-left, top-right, bottom-right, bottom-left, and the default
// margin is 10.
TEST(WorkSpace, FromABox) {
  WorkSpace ws(std::nullopt, Box{0, 0, 640, 480});
  EXPECT_EQ(ws.pts, (Poly{{0, 0}, {640, 0}, {640, 480}, {0, 480}}));
  expect_box(ws, {0, 0, 640, 480}, 640, 480);
  EXPECT_EQ(ws.bound_margin, 10);
}

// The box comes from the extreme vertex coordinates, (10, 5, 30, 40) with width 20 and height 35.
// A given bbox is ignored when pts are present, and a none margin stays none.
TEST(WorkSpace, PointsWinOverABox) {
  const Poly p{{10, 20}, {30, 5}, {25, 40}};
  WorkSpace ws(p);
  EXPECT_EQ(ws.pts, p);
  expect_box(ws, {10, 5, 30, 40}, 20, 35);
  WorkSpace both(p, Box{0, 0, 640, 480}, std::nullopt);
  expect_box(both, {10, 5, 30, 40}, 20, 35);
  EXPECT_EQ(both.bound_margin, std::nullopt);
}

// An empty polygon has no box, and a left of the smallest int64 makes right - left overflow.
TEST(WorkSpace, ConstructionFailures) {
  EXPECT_THROW(WorkSpace(), AssertionError);
  EXPECT_THROW(WorkSpace(std::nullopt, std::nullopt, 5), AssertionError);
  EXPECT_THROW(WorkSpace(Poly{}), ValueError);
  constexpr auto lo = std::numeric_limits<std::int64_t>::min();
  EXPECT_THROW(WorkSpace(std::nullopt, Box{lo, 0, 1, 0}), ValueError);
}

// The constructor takes the polygon by value, so later changes to the caller's vector are not
// seen.
TEST(WorkSpace, KeepsItsOwnPoints) {
  Poly p{{10, 20}, {30, 5}, {25, 40}};
  WorkSpace ws(p);
  p.push_back({100, 100});
  EXPECT_EQ(ws.pts.size(), 3u);
}

// The box (10, 10, 5, 5) is stored as given with width and height -5, but copy() derives its box
// from the corner points, giving (5, 5, 10, 10). Changing the copy through correct_ws leaves the
// original untouched.
TEST(WorkSpace, CopyDerivesTheBoxAgain) {
  WorkSpace ws(std::nullopt, Box{10, 10, 5, 5});
  expect_box(ws, {10, 10, 5, 5}, -5, -5);
  WorkSpace c = ws.copy();
  expect_box(c, {5, 5, 10, 10}, 5, 5);
  EXPECT_EQ(c.pts, ws.pts);

  WorkSpace a(Poly{{10, 20}, {30, 5}, {25, 40}}, std::nullopt, 7);
  WorkSpace b = a.copy();
  EXPECT_EQ(b.pts, a.pts);
  EXPECT_EQ(b.bbox, a.bbox);
  EXPECT_EQ(b.bound_margin, 7);
  b.correct_ws({20, 20});
  expect_box(a, {10, 5, 30, 40}, 20, 35);
  expect_box(b, {0, 0, 20, 20}, 20, 20);
}

// A right of 641 or a bottom of 481 exceeds (640, 480) and replaces the region with the whole
// image. Equal ends and negative left and top do not, and the margin 3 survives either way.
TEST(WorkSpace, CorrectWs) {
  struct Case {
    Box bbox;
    bool changes;
  };
  for (auto c : {Case{{100, 50, 640, 480}, false}, Case{{100, 50, 641, 300}, true},
                 Case{{100, 50, 600, 481}, true}, Case{{-20, -10, 600, 400}, false}}) {
    WorkSpace ws(std::nullopt, c.bbox, 3);
    ws.correct_ws({640, 480});
    if (c.changes) {
      EXPECT_EQ(ws.pts, (Poly{{0, 0}, {0, 480}, {640, 480}, {640, 0}}));
      expect_box(ws, {0, 0, 640, 480}, 640, 480);
    } else {
      EXPECT_EQ(ws.pts, PolyUtils().box2poly(c.bbox));
      expect_box(ws, c.bbox, c.bbox[2] - c.bbox[0], c.bbox[3] - c.bbox[1]);
    }
    EXPECT_EQ(ws.bound_margin, 3);
  }
}

// Box (0, 0, 6, 8) has centre (3, 4) and half diagonal sqrt(36 + 64) / 2 = 5, so (6, 4) gives 3 /
// 5. Box (0, 0, 5, 5) has floored centre (2, 2) and half diagonal sqrt(50) / 2, so (0, 0) gives
// 0.8 and (5, 5) gives 1.2. A one-point polygon has width and height 0, so 0 and 1 are divided by
// 0.
TEST(WorkSpace, CenterBias) {
  WorkSpace a(std::nullopt, Box{0, 0, 6, 8});
  auto b = a.center_bias(std::vector<Point>{{0, 0}, {3, 4}, {6, 8}, {6, 4}});
  ASSERT_EQ(b.size(), 4u);
  EXPECT_DOUBLE_EQ(b[0], 1.0);
  EXPECT_DOUBLE_EQ(b[1], 0.0);
  EXPECT_DOUBLE_EQ(b[2], 1.0);
  EXPECT_DOUBLE_EQ(b[3], 0.6);
  WorkSpace odd(std::nullopt, Box{0, 0, 5, 5});
  auto c = odd.center_bias(std::vector<PointF>{{0, 0}, {5, 5}, {2, 2}});
  EXPECT_NEAR(c[0], 0.8, 1e-12);
  EXPECT_NEAR(c[1], 1.2, 1e-12);
  EXPECT_DOUBLE_EQ(c[2], 0.0);
  WorkSpace neg(std::nullopt, Box{-5, -5, 0, 0});  // centre (-3, -3), floored
  EXPECT_DOUBLE_EQ(neg.center_bias(std::vector<Point>{{-3, -3}})[0], 0.0);
  EXPECT_THROW(a.center_bias(std::vector<Point>{}), ValueError);
  WorkSpace dot(Poly{{4, 4}});
  auto z = dot.center_bias(std::vector<Point>{{4, 4}, {5, 4}});
  EXPECT_TRUE(std::isnan(z[0]));
  EXPECT_TRUE(std::isinf(z[1]));
}

// The square of Part examples: (20, 20)-(120, 120), bound_margin 10.
WorkSpace square() { return WorkSpace(Poly{{20, 20}, {120, 20}, {120, 120}, {20, 120}}); }

// Every pixel of the 120 x 120 mask must match contain_points for that pixel, so the rasterizer
// and the point-in-polygon test agree on the outline as well. The mask is indexed (row, column),
// hence at(y, x).
TEST(WorkSpace, MaskAndContainPointsAgree) {
  WorkSpace ws = square();
  EXPECT_EQ(ws.contain_points(std::vector<Point>{{70, 70}, {5, 5}, {200, 70}}),
            (std::vector<bool>{true, false, false}));
  cv::Mat m = ws.get_mask();
  ASSERT_EQ(m.rows, 120);
  ASSERT_EQ(m.cols, 120);
  EXPECT_EQ(m.at<std::uint8_t>(70, 70), 1);
  EXPECT_EQ(m.at<std::uint8_t>(5, 5), 0);
  std::vector<Point> grid;
  for (std::int64_t y = 0; y < 120; ++y)
    for (std::int64_t x = 0; x < 120; ++x) grid.push_back({x, y});
  auto inside = ws.contain_points(grid);
  for (std::size_t i = 0; i < grid.size(); ++i)
    ASSERT_EQ(inside[i], m.at<std::uint8_t>(int(grid[i][1]), int(grid[i][0])) == 1);
  EXPECT_EQ(ws.poly_path().vertices().size(), 4u);
}

// Square (1, 1)-(3, 3) gives a 3 x 3 mask with ones at x and y from 1 to 2. Pixels come back with
// x varying fastest.
TEST(WorkSpace, MaskPointsRowByRow) {
  WorkSpace ws(Poly{{1, 1}, {3, 1}, {3, 3}, {1, 3}});
  EXPECT_EQ(ws.get_mask_pts(), (std::vector<Point>{{1, 1}, {2, 1}, {1, 2}, {2, 2}}));
}

// (25, 70) lies 6 pixels inside the left edge, within the 10-pixel band. (115, 70) sits near the
// mask's last column, where the border does not erode.
TEST(WorkSpace, BoundPt) {
  WorkSpace ws = square();
  EXPECT_TRUE(ws.bound_pt({25, 70}));
  EXPECT_FALSE(ws.bound_pt({70, 70}));   // farther than 10 pixels from the edge
  EXPECT_FALSE(ws.bound_pt({5, 5}));     // outside
  EXPECT_FALSE(ws.bound_pt({115, 70}));  // no band along the largest x
  EXPECT_FALSE(ws.bound_pt({-1, 70}));
  EXPECT_FALSE(ws.bound_pt({1000, 1000}));
}

// With margin 10 the band is columns 20 to 29 and rows 20 to 29 of the square, 100·100 - 90·90 =
// 1900 pixels. The bound margin line is the next two columns and rows, 30 and 31.
TEST(WorkSpace, BandAlongLeftAndTopOnly) {
  WorkSpace ws = square();
  cv::Mat band = ws.get_bound_mask();
  ASSERT_EQ(band.size(), cv::Size(120, 120));
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 120; ++x) {
      bool in = x >= 20 && y >= 20 && (x <= 29 || y <= 29);
      ASSERT_EQ(band.at<std::uint8_t>(y, x), in ? 1 : 0) << x << "," << y;
    }
  auto pts = ws.get_bound_mask_pts();
  EXPECT_EQ(pts.size(), std::size_t(100 * 100 - 90 * 90));
  EXPECT_EQ(pts.front(), (Point{20, 20}));

  cv::Mat line = ws.get_bound_margin();
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 120; ++x) {
      bool in = x >= 30 && y >= 30 && (x <= 31 || y <= 31);
      ASSERT_EQ(line.at<std::uint8_t>(y, x), in ? 1 : 0) << x << "," << y;
    }
}

// Margin 0 gives a 1 x 1 kernel and an empty band, so get_bound_margin reduces to the mask minus
// its 5 x 5 erosion. A box from (0, 0) fills its whole mask, and with no 0 pixel inside the array
// nothing erodes.
TEST(WorkSpace, BandEdgeCases) {
  WorkSpace zero(Poly{{20, 20}, {120, 20}, {120, 120}, {20, 120}}, std::nullopt, 0);
  EXPECT_EQ(cv::countNonZero(zero.get_bound_mask()), 0);
  cv::Mat m = zero.get_mask(), e;
  cv::erode(m, e, cv::Mat::ones(5, 5, CV_8U));
  EXPECT_EQ(cv::countNonZero(zero.get_bound_margin() != (m - e)), 0);

  WorkSpace whole(std::nullopt, Box{0, 0, 64, 48});  // the outline covers row 0 and column 0
  EXPECT_EQ(cv::countNonZero(whole.get_mask()), 64 * 48);
  EXPECT_EQ(cv::countNonZero(whole.get_bound_mask()), 0);
  EXPECT_EQ(cv::countNonZero(whole.get_bound_margin()), 0);

  // A margin wider than the mask bands the whole polygon.
  WorkSpace wide(Poly{{20, 20}, {120, 20}, {120, 120}, {20, 120}}, std::nullopt,
                 std::numeric_limits<std::int64_t>::max());
  // The largest int64 is cut to the mask's side, which erodes everything. The band is therefore
  // all 100 x 100 polygon pixels, and the line beyond it is empty.
  EXPECT_EQ(cv::countNonZero(wide.get_bound_mask()), 100 * 100);
  EXPECT_EQ(cv::countNonZero(wide.get_bound_margin()), 0);

  // Without a margin every band function raises TypeError, bound_pt included, while the mask still
  // works and gives the triangle's 28 pixels.
  WorkSpace no_margin(Poly{{2, 2}, {9, 9}, {2, 9}}, std::nullopt, std::nullopt);
  EXPECT_THROW(no_margin.get_bound_mask(), TypeError);
  EXPECT_THROW(no_margin.get_bound_margin(), TypeError);
  EXPECT_THROW(no_margin.get_bound_mask_pts(), TypeError);
  EXPECT_THROW(no_margin.bound_pt({3, 8}), TypeError);
  EXPECT_EQ(no_margin.get_mask_pts().size(), 28u);  // the mask works without a margin
  WorkSpace negative(Poly{{2, 2}, {9, 9}, {2, 9}}, std::nullopt, -1);
  EXPECT_THROW(negative.get_bound_mask(), ValueError);

  // A polygon on row 0 has largest y 0, so its mask has no rows and the band comes back empty.
  WorkSpace flat(Poly{{3, 0}, {9, 0}});  // no rows: empty mask and band
  EXPECT_EQ(flat.get_bound_mask().rows, 0);
  EXPECT_TRUE(flat.get_bound_mask_pts().empty());
}

// Keys follow the field table order. Unknown names raise AttributeError on get, while set stores
// them as extra attributes listed after the fields. Assigning none to bound_margin clears it, and
// a float for an integer field raises TypeError.
TEST(WorkSpace, FieldsByName) {
  auto ws = std::make_shared<WorkSpace>(Poly{{10, 20}, {30, 5}, {25, 40}});
  Value d = ws->todict();
  std::vector<std::string> keys;
  for (const auto& k : d.as_dict().keys()) keys.push_back(k.as_str());
  EXPECT_EQ(keys, (std::vector<std::string>{"pts", "bbox", "bound_margin", "left", "top", "right", "bottom",
                                            "height", "width"}));
  EXPECT_EQ(d["bbox"], Value::tuple({10, 5, 30, 40}));
  EXPECT_EQ(ws->get<std::int64_t>("height"), 35);
  EXPECT_TRUE(ws->has("pts"));
  EXPECT_FALSE(ws->has("nothing"));
  EXPECT_THROW(ws->get("nothing"), AttributeError);

  ws->set("note", "kept");
  ws->set("bound_margin", Value());
  EXPECT_EQ(ws->bound_margin, std::nullopt);
  EXPECT_TRUE(ws->get("bound_margin").is_none());
  EXPECT_THROW(ws->set("left", 1.5), TypeError);
  EXPECT_EQ(ws->todict().as_dict().keys().back(), Value("note"));

  // Held in a Value as an object; deepcopy gives an independent work space.
  Value v(ws);
  // deepcopy yields a different object, so correct_ws on the copy leaves the original's right at
  // 30, and unlike copy() the extra attribute comes along.
  Value c = v.deepcopy();
  auto copy = c.as<WorkSpace>();
  EXPECT_NE(copy.get(), ws.get());
  copy->correct_ws({10, 10});
  EXPECT_EQ(ws->right, 30);
  EXPECT_EQ(copy->right, 10);
  EXPECT_EQ(copy->get("note"), Value("kept"));
}

}  // namespace
}  // namespace mylo::tramble
