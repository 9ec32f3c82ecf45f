/*
 * Tests PolyUtils and the Value converters: box and corner-polygon derivation, empty-input errors,
 * masks checked pixel by pixel and against PolyPath, and contour extraction. It also covers
 * MaskUtils point lists, outline drawing compared with expected colours or with equivalent calls,
 * and the annotation-file pipeline with its legend and failures. Drawing tests use black 20x20 BGR
 * images and count painted pixels through a grey conversion. The DrawPolysFromJson fixture writes
 * its annotation into a fresh temporary directory for each test.
 */
#include "mylo/utils/tramble/geometry/polyutils.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <set>

#include "mylo/testing/test_util.hpp"
#include "mylo/utils/tramble/geometry/maskutils.hpp"
#include "mylo/utils/tramble/geometry/polypath.hpp"
#include "mylo/utils/tramble/values/basdataobj.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/json.hpp"

namespace mylo::tramble {
namespace {

// Its box is (10, 5, 30, 40), and (10, 5) is not one of its vertices.
const Poly kTri{{10, 20}, {30, 5}, {15, 40}};

// ---- boxes, rectangles and corner polygons ----------------------------------

TEST(PolyUtils, BoxesTakeColumnExtremes) {
  PolyUtils pu;
  EXPECT_EQ(pu.poly2box(kTri), (Box{10, 5, 30, 40}));
  // Fractional bounds are kept as they are, with no rounding.
  EXPECT_EQ(pu.poly2box(PolyF{{1.5, 2}, {3, 4}}), (BoxF{1.5, 2.0, 3.0, 4.0}));
  // The left-top of a one-point polygon is that point.
  EXPECT_EQ(pu.polys2lefttops(std::vector<Poly>{kTri, {{3, 4}}}), (std::vector<Point>{{10, 5}, {3, 4}}));
  EXPECT_TRUE(pu.polys2lefttops(std::vector<Poly>{}).empty());
  EXPECT_EQ(pu.polys2lefttops(std::vector<PolyF>{{{0.5, 9}, {2, -1.25}}}),
            (std::vector<PointF>{{0.5, -1.25}}));
}

TEST(PolyUtils, NoPointsNoBox) {
  PolyUtils pu;
  EXPECT_THROW(pu.poly2box(Poly{}), ValueError);
  EXPECT_THROW(pu.poly2rect(PolyF{}), ValueError);
  // One empty polygon anywhere in the list fails the whole call, even after valid ones.
  EXPECT_THROW(pu.polys2lefttops(std::vector<Poly>{kTri, {}}), ValueError);
  // The empty polygon is rejected even when a shape is given.
  EXPECT_THROW(pu.poly2maskpts(Poly{}, GridShape{5, 5}), ValueError);
  EXPECT_THROW(pu.poly2mask(Poly{}, GridShape{5, 5}), ValueError);
}

TEST(PolyUtils, Poly2RectCountsCornersInclusively) {
  Rect r = PolyUtils().poly2rect(kTri);
  EXPECT_EQ(r.lefttop, (Point{10, 5}));
  EXPECT_EQ(r.rightbottom, (Point{30, 40}));
  // The rectangle counts corners inclusively: width 30 - 10 + 1 = 21 and height 40 - 5 + 1 = 36.
  EXPECT_EQ(r.width, 21);
  EXPECT_EQ(r.height, 36);
  RectF f = PolyUtils().poly2rect(PolyF{{1.5, 2}, {3, 4}});
  // The same +1 applies to floating point: 3 - 1.5 + 1 = 2.5.
  EXPECT_EQ(f.width, 2.5);
}

TEST(PolyUtils, CornerPolygons) {
  PolyUtils pu;
  EXPECT_EQ(pu.box2poly(Box{10, 5, 30, 40}), (Poly{{10, 5}, {30, 5}, {30, 40}, {10, 40}}));
  // A swapped box is not reordered: (30, 40) stays the first corner.
  EXPECT_EQ(pu.box2poly(Box{30, 40, 10, 5}), (Poly{{30, 40}, {10, 40}, {10, 5}, {30, 5}}));  // unordered
  EXPECT_EQ(pu.box2poly(BoxF{0.5, 1, 2, 3}), (PolyF{{0.5, 1}, {2, 1}, {2, 3}, {0.5, 3}}));
  // The Rect built from (30, 40) and (10, 5) holds (10, 5) as lefttop, so the polygon starts
  // there.
  EXPECT_EQ(pu.rect2poly(Rect({30, 40}, {10, 5})), (Poly{{10, 5}, {30, 5}, {30, 40}, {10, 40}}));
}

TEST(PolyUtils, BoxRoundTrip) {
  PolyUtils pu;
  std::mt19937 rng(3);
  std::uniform_int_distribution<std::int64_t> d(-50, 50);
  for (int i = 0; i < 100; ++i) {
    std::int64_t a = d(rng), b = d(rng), c = d(rng), e = d(rng);
    // The box is built sorted, because poly2box always returns sorted bounds and an unsorted box
    // would not round-trip.
    Box box{std::min(a, b), std::min(c, e), std::max(a, b), std::max(c, e)};
    EXPECT_EQ(pu.poly2box(pu.box2poly(box)), box);
    // The two corners are passed in varying order; only lefttop is compared after the round trip.
    Rect r(box[0] < box[2] ? Point{box[2], box[3]} : Point{box[0], box[1]}, {box[0], box[3]});
    EXPECT_EQ(pu.poly2rect(pu.rect2poly(r)).lefttop, r.lefttop);
  }
}

// ---- masks and point lists ----------------------------------------------------

TEST(PolyUtils, Poly2MaskWithoutShapeStopsShortOfTheExtremes) {
  // With no shape, the grid is 8 columns (largest x) by 6 rows (largest y), so column 8 and row 6
  // of the square fall outside.
  cv::Mat m = PolyUtils().poly2mask(Poly{{2, 1}, {8, 1}, {8, 6}, {2, 6}});
  ASSERT_EQ(m.type(), CV_8UC1);
  ASSERT_EQ(m.rows, 6);
  ASSERT_EQ(m.cols, 8);
  // The outline counts as inside, so column 2 and row 1 are 1; every other grid pixel with x >= 2
  // and y >= 1 lies within the square.
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(m.at<std::uint8_t>(y, x), (x >= 2 && y >= 1) ? 1 : 0) << x << "," << y;
}

TEST(PolyUtils, Poly2MaskWithShape) {
  PolyUtils pu;
  const Poly p{{2, 1}, {8, 1}, {8, 6}, {2, 6}};
  // In a 10x4 grid, column 8 now exists and lies on the right edge, so it is 1. Rows stop at 3,
  // which cuts off the bottom edge at y = 6.
  cv::Mat m = pu.poly2mask(p, GridShape{10, 4});
  ASSERT_EQ(m.rows, 4);
  ASSERT_EQ(m.cols, 10);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 10; ++x)
      EXPECT_EQ(m.at<std::uint8_t>(y, x), (x >= 2 && x <= 8 && y >= 1) ? 1 : 0) << x << "," << y;
  // A larger grid only adds zeros.
  cv::Mat big = pu.poly2mask(p, GridShape{12, 9});
  // A 12x9 grid holds the whole square: x 2..8 (7 columns) by y 1..6 (6 rows) gives 42 pixels.
  EXPECT_EQ(cv::countNonZero(big), 7 * 6);
  // Zero columns is allowed and yields a 3x0 mask; no pixel is tested.
  EXPECT_EQ(pu.poly2mask(p, GridShape{0, 3}).rows, 3);
  EXPECT_THROW(pu.poly2mask(p, GridShape{-1, 3}), ValueError);
  // 2^33 columns is beyond int range for a Mat size.
  EXPECT_THROW(pu.poly2mask(p, GridShape{std::int64_t{1} << 33, 3}), ValueError);
}

TEST(PolyUtils, Poly2MaskOfFloatPolygonNeedsAShape) {
  PolyUtils pu;
  const PolyF p{{1.5, 0.5}, {4.5, 0.5}, {4.5, 2.5}, {1.5, 2.5}};
  // Float extremes cannot size the mask, so a shape is required.
  EXPECT_THROW(pu.poly2mask(p), TypeError);
  cv::Mat m = pu.poly2mask(p, GridShape{6, 4});
  // The box 1.5..4.5 by 0.5..2.5 contains the whole pixels x 2..4 and y 1..2, listed row by row.
  EXPECT_EQ(MaskUtils().mask2pts(m), (std::vector<Point>{{2, 1}, {3, 1}, {4, 1}, {2, 2}, {3, 2}, {4, 2}}));
}

// The mask is exactly the point-in-polygon test on every grid pixel, also
// where only the polygon's box is visited.
TEST(PolyUtils, Poly2MaskAgreesWithContainPoints) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<std::int64_t> d(0, 30);
  for (int trial = 0; trial < 50; ++trial) {
    Poly p;
    // Each polygon has 3 to 8 vertices in 0..30, so many of them cross themselves.
    for (int i = 0; i < 3 + trial % 6; ++i) p.push_back({d(rng), d(rng)});
    // Grids of 1..31 per side sometimes cut the polygon's box, which exercises the clamping in
    // rasterize.
    GridShape shape{d(rng) + 1, d(rng) + 1};
    cv::Mat m = PolyUtils().poly2mask(p, shape);
    PolyPath path(p);
    // Every grid pixel is compared, including those outside the box that are never tested and must
    // stay 0.
    for (int y = 0; y < m.rows; ++y)
      for (int x = 0; x < m.cols; ++x)
        ASSERT_EQ(m.at<std::uint8_t>(y, x) == 1, path.contains_point(x, y)) << trial << ": " << x << "," << y;
  }
}

TEST(PolyUtils, Poly2MaskPts) {
  PolyUtils pu;
  const Poly p{{2, 1}, {8, 1}, {8, 6}, {2, 6}};
  // A 4x3 grid keeps columns 0..3 and rows 0..2, so the inside pixels are x 2..3 and y 1..2.
  auto pts = pu.poly2maskpts(p, GridShape{4, 3});
  EXPECT_EQ(pts, (std::vector<Point>{{2, 1}, {3, 1}, {2, 2}, {3, 2}}));
  // Without a shape, the inside covers x 2..7 (6 columns) and y 1..5 (5 rows): 30 points.
  EXPECT_EQ(pu.poly2maskpts(p).size(), 6u * 5u);
  // A largest y of 0 gives a grid of zero rows, and a largest x of 0 gives zero columns, so no
  // points are listed.
  EXPECT_TRUE(pu.poly2maskpts(Poly{{1, 0}, {5, 0}, {3, 0}}).empty());  // all y = 0
  EXPECT_TRUE(pu.poly2maskpts(Poly{{0, 1}, {0, 5}}).empty());          // all x = 0
}

TEST(PolyUtils, Mask2PolyGivesTheFirstContour) {
  PolyUtils pu;
  cv::Mat m = cv::Mat::zeros(8, 9, CV_8U);
  // cv::Rect takes (x, y, width, height).
  m(cv::Rect(2, 3, 4, 2)).setTo(1);  // columns 2..5, rows 3..4
  Poly got = pu.mask2poly(m);
  EXPECT_EQ(pu.poly2box(got), (Box{2, 3, 5, 4}));
  // CHAIN_APPROX_SIMPLE reduces the rectangle's border to its four corners.
  EXPECT_EQ(got.size(), 4u);
  for (auto corner : {Point{2, 3}, Point{5, 3}, Point{5, 4}, Point{2, 4}})
    EXPECT_NE(std::find(got.begin(), got.end(), corner), got.end());
  // Mask -> polygon -> mask round trip of a rectangle (the mask stops short
  // of the polygon's extremes, so compare inside that grid).
  cv::Mat back = pu.poly2mask(got, GridShape{9, 8});
  // The rasterized mask holds 1 where m holds 1, so the two must be equal element for element.
  EXPECT_EQ(cv::countNonZero(back != m), 0);

  // findContours treats any non-zero value as foreground, so 255 counts like 1. This adds column
  // 7, rows 0..1.
  m(cv::Rect(7, 0, 1, 2)).setTo(255);  // a second region
  Poly one = pu.mask2poly(m);
  Box b = pu.poly2box(one);
  // The order of contours is up to OpenCV, so either region's box is accepted.
  EXPECT_TRUE(b == (Box{2, 3, 5, 4}) || b == (Box{7, 0, 7, 1}));

  // An all-zero mask has no contour (IndexError). A 16-bit or 3-channel mask fails the type check
  // (ValueError).
  EXPECT_THROW(pu.mask2poly(cv::Mat::zeros(4, 4, CV_8U)), IndexError);
  EXPECT_THROW(pu.mask2poly(cv::Mat::ones(4, 4, CV_16U)), ValueError);
  EXPECT_THROW(pu.mask2poly(cv::Mat::ones(4, 4, CV_8UC3)), ValueError);
}

TEST(MaskUtils, Mask2PtsRowMajor) {
  MaskUtils mu;
  cv::Mat m = cv::Mat::zeros(3, 3, CV_8U);
  m.at<std::uint8_t>(0, 2) = 1;
  m.at<std::uint8_t>(1, 0) = 1;
  // Points are (x, y) in row-major order, so (2, 0) in row 0 comes before (0, 1).
  EXPECT_EQ(mu.mask2pts(m), (std::vector<Point>{{2, 0}, {0, 1}}));
  EXPECT_TRUE(mu.mask2pts(cv::Mat::zeros(3, 3, CV_8U)).empty());
  EXPECT_TRUE(mu.mask2pts(cv::Mat()).empty());
  cv::Mat f = (cv::Mat_<double>(2, 2) << 0, -0.5, NAN, 0);
  // In a double mask, -0.5 and NaN count as non-zero and 0 does not.
  EXPECT_EQ(mu.mask2pts(f), (std::vector<Point>{{1, 0}, {0, 1}}));
  // A 3-channel mask and a 3-D mask are both rejected.
  EXPECT_THROW(mu.mask2pts(cv::Mat::zeros(2, 2, CV_8UC3)), ValueError);
  int sizes[] = {2, 2, 2};
  EXPECT_THROW(mu.mask2pts(cv::Mat(3, sizes, CV_8U, cv::Scalar(1))), ValueError);
}

// ---- values as geometry ------------------------------------------------------

TEST(PolyUtils, PolygonsFromValues) {
  // 3.0 is whole, so it is accepted as the integer 3.
  Value v = json_parse("[[1, 2], [3.0, 4], [5, -6]]");
  EXPECT_EQ(poly_from_value(v), (Poly{{1, 2}, {3, 4}, {5, -6}}));
  // Both converters round-trip through their _to_value counterparts.
  EXPECT_EQ(poly_from_value(poly_to_value(kTri)), kTri);
  EXPECT_EQ(box_from_value(box_to_value(Box{1, 2, 3, 4})), (Box{1, 2, 3, 4}));
  // A fractional coordinate and a string coordinate are TypeError; three coordinates is
  // ValueError; an object in place of a list is TypeError.
  EXPECT_THROW(poly_from_value(json_parse("[[1.5, 2]]")), TypeError);
  EXPECT_THROW(poly_from_value(json_parse("[[1, 2, 3]]")), ValueError);
  EXPECT_THROW(poly_from_value(json_parse("[[1, \"2\"]]")), TypeError);
  EXPECT_THROW(poly_from_value(json_parse("{\"a\": 1}")), TypeError);
  EXPECT_THROW(box_from_value(json_parse("[1, 2, 3]")), ValueError);
  // Colour values are kept as given here; truncation happens only when drawing.
  EXPECT_EQ(color_from_value(json_parse("[0.5, 255, 3]")), (DrawColor{0.5, 255, 3}));
  EXPECT_THROW(color_from_value(json_parse("[0, \"x\", 3]")), TypeError);
}

// ---- drawing -----------------------------------------------------------------

cv::Mat black(int rows = 20, int cols = 20) { return cv::Mat::zeros(rows, cols, CV_8UC3); }

using Px = cv::Vec3b;

// Pixels that differ from black.
int painted(const cv::Mat& im) {
  cv::Mat grey;
  cv::cvtColor(im, grey, cv::COLOR_BGR2GRAY);
  return cv::countNonZero(grey);
}

// The object holds only the two line options; anything else read from it raises AttributeError.
std::shared_ptr<BasDataObj> line_args(Value color, Value thick) {
  auto a = std::make_shared<BasDataObj>();
  a->set("line_color", color);
  a->set("line_thick", thick);
  return a;
}

TEST(DrawPoly, EmptyPolygonReturnsTheImageItself) {
  cv::Mat im = black();
  cv::Mat out = PolyUtils().draw_poly(im, Poly{});
  // Equal data pointers show that no copy was made.
  EXPECT_EQ(out.data, im.data);
  BasDataObj no_options;  // not looked at
  // For an empty polygon, the options are never read, so an object lacking them does not throw.
  EXPECT_EQ(PolyUtils().draw_poly(im, Poly{}, &no_options).data, im.data);
}

TEST(DrawPoly, SquareOutlineOnePixelThick) {
  cv::Mat im = black();
  // A thickness of 1 lets the test predict each outline pixel exactly.
  cv::Mat out = PolyUtils().draw_poly(im, Poly{{2, 3}, {10, 3}, {10, 12}, {2, 12}}, nullptr, {0, 255, 0}, 1);
  // The input is still black, so drawing went onto a copy.
  EXPECT_EQ(painted(im), 0);  // the given image is unchanged
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      // The edge pixels are rows 3 and 12 over x 2..10, and columns 2 and 10 over y 3..12.
      bool edge = (x >= 2 && x <= 10 && (y == 3 || y == 12)) || (y >= 3 && y <= 12 && (x == 2 || x == 10));
      EXPECT_EQ(out.at<Px>(y, x), edge ? Px(0, 255, 0) : Px(0, 0, 0)) << x << "," << y;
    }
}

TEST(DrawPoly, TriangleIsClosedAndTwoPointsMakeOneSegment) {
  cv::Mat tri = PolyUtils().draw_poly(black(), Poly{{1, 1}, {15, 1}, {1, 15}}, nullptr, {255, 0, 0}, 1);
  for (auto [x, y] : {std::pair{1, 1}, {8, 1}, {15, 1}, {1, 8}, {1, 15}, {8, 8}})  // (8, 8): closing edge
    EXPECT_EQ(tri.at<Px>(y, x), Px(255, 0, 0)) << x << "," << y;
  EXPECT_EQ(tri.at<Px>(4, 4), Px(0, 0, 0));
  // The top row x 1..15 gives 15 pixels. The diagonal (15, 1)-(1, 15) adds 14, without the shared
  // (15, 1). The closing column x = 1 adds 13, without both ends. That makes 42.
  EXPECT_EQ(painted(tri), 15 + 14 + 13);

  cv::Mat seg = PolyUtils().draw_poly(black(), Poly{{3, 5}, {12, 5}}, nullptr, {0, 0, 255}, 1);
  // Ten pixels, x 3..12; the closing line retraces them.
  EXPECT_EQ(painted(seg), 10);
  for (int x = 3; x <= 12; ++x) EXPECT_EQ(seg.at<Px>(5, x), Px(0, 0, 255));
}

TEST(DrawPoly, ThicknessWidensTheOutline) {
  PolyUtils pu;
  const Poly seg{{3, 10}, {16, 10}};
  auto column = [](const cv::Mat& im) {
    int n = 0;
    for (int y = 0; y < im.rows; ++y) n += im.at<Px>(y, 9) != Px(0, 0, 0);
    return n;
  };
  EXPECT_EQ(column(pu.draw_poly(black(), seg)), 3);  // default 2 pixels thick
  EXPECT_GE(column(pu.draw_poly(black(), seg, nullptr, {0, 255, 0}, 4)), 4);
  // Thicknesses 0 and 40000 fall outside 1..32767.
  EXPECT_THROW(pu.draw_poly(black(), seg, nullptr, {0, 255, 0}, 0), ValueError);
  EXPECT_THROW(pu.draw_poly(black(), seg, nullptr, {0, 255, 0}, 40000), ValueError);
}

TEST(DrawPoly, ColourTruncatedToThreeIntegers) {
  PolyUtils pu;
  const Poly seg{{3, 5}, {12, 5}};
  // 0.9 → 0, 255.7 → 255 and 3.2 → 3. The fourth value, 128, is ignored.
  EXPECT_EQ(pu.draw_poly(black(), seg, nullptr, {0.9, 255.7, 3.2}).at<Px>(5, 6), Px(0, 255, 3));
  EXPECT_EQ(pu.draw_poly(black(), seg, nullptr, {255, 0, 0, 128}).at<Px>(5, 6), Px(255, 0, 0));
  // Two colour values give IndexError, a NaN component gives ValueError, and an empty image gives
  // ValueError.
  EXPECT_THROW(pu.draw_poly(black(), seg, nullptr, {255, 0}), IndexError);
  EXPECT_THROW(pu.draw_poly(black(), seg, nullptr, {NAN, 0, 0}), ValueError);
  EXPECT_THROW(pu.draw_poly(cv::Mat(), seg), ValueError);
}

TEST(DrawPoly, OnePointIsATiltedCross) {
  PolyUtils pu;
  cv::Mat im = black();
  // Thickness 7 has no effect on the one-point marker.
  cv::Mat cross = pu.draw_poly(im, Poly{{5, 5}}, nullptr, {0, 255, 0}, 7);
  EXPECT_EQ(painted(im), 0);
  // The cross is tilted, so its arms run diagonally through (2, 2) to (8, 8) and (2, 8) to (8, 2),
  // while axial points 4 away stay black.
  for (auto [x, y] : {std::pair{5, 5}, {2, 2}, {8, 8}, {2, 8}, {8, 2}})
    EXPECT_EQ(cross.at<Px>(y, x), Px(0, 255, 0)) << x << "," << y;
  for (auto [x, y] : {std::pair{5, 1}, {1, 5}, {5, 9}, {9, 5}, {12, 12}})
    EXPECT_EQ(cross.at<Px>(y, x), Px(0, 0, 0)) << x << "," << y;
  // The marker is the same whatever the thickness; args change its colour only.
  EXPECT_EQ(
      cv::countNonZero(cv::Mat(cross != pu.draw_poly(im, Poly{{5, 5}}, nullptr, {0, 255, 0}, 1)).reshape(1)),
      0);
  // The args thickness of 7 is ignored as well; only the colour comes from args.
  auto args = line_args(Value::tuple({255, 0, 0}), 7);
  cv::Mat blue = pu.draw_poly(im, Poly{{5, 5}}, args.get());
  EXPECT_EQ(blue.at<Px>(5, 5), Px(255, 0, 0));
  EXPECT_EQ(painted(blue), painted(cross));
}

TEST(DrawPoly, ArgsReplaceColourAndThickness) {
  PolyUtils pu;
  const Poly tri{{2, 2}, {17, 4}, {6, 16}};
  auto args = line_args(Value::tuple({255, 0, 0}), 4);
  // The args colour and thickness override the explicit red and thickness 1.
  cv::Mat with_args = pu.draw_poly(black(), tri, args.get(), {0, 0, 255}, 1);
  cv::Mat plain = pu.draw_poly(black(), tri, nullptr, {255, 0, 0}, 4);
  EXPECT_EQ(cv::countNonZero(cv::Mat(with_args != plain).reshape(1)), 0);

  BasDataObj only_color;
  only_color.set("line_color", Value::tuple({1, 2, 3}));
  // Setting only line_color leaves line_thick missing (AttributeError); a thickness of 2.5 is not
  // an integer (TypeError).
  EXPECT_THROW(pu.draw_poly(black(), tri, &only_color), AttributeError);
  EXPECT_THROW(pu.draw_poly(black(), tri, line_args(Value::tuple({1, 2, 3}), 2.5).get()), TypeError);
}

TEST(DrawPolys, DefaultsCopiesAndOrder) {
  PolyUtils pu;
  cv::Mat im = black();
  // Even with no polygons, the result is a fresh copy.
  cv::Mat none = pu.draw_polys(im, {});
  EXPECT_NE(none.data, im.data);
  EXPECT_EQ(painted(none), 0);

  const std::vector<Poly> polys{{{2, 5}, {17, 5}}, {{10, 1}, {10, 18}}, {{4, 15}}};
  cv::Mat out = pu.draw_polys(im, polys);
  EXPECT_EQ(painted(im), 0);
  cv::Mat want = im.clone();
  // The reference chains draw_poly with the defaults: green, thickness 2.
  for (const auto& p : polys) want = pu.draw_poly(want, p, nullptr, {0, 255, 0}, 2);
  EXPECT_EQ(cv::countNonZero(cv::Mat(out != want).reshape(1)), 0);

  // A later polygon covers an earlier one where they cross.
  cv::Mat two =
      pu.draw_polys(im, polys, nullptr, std::vector<DrawColor>{{0, 0, 255}, {255, 0, 0}, {0, 255, 0}}, 1);
  // Row 5, column 10 is where the horizontal segment meets the vertical one, and the later
  // (second) polygon's blue wins.
  EXPECT_EQ(two.at<Px>(5, 10), Px(255, 0, 0));
  EXPECT_EQ(two.at<Px>(5, 3), Px(0, 0, 255));
  EXPECT_EQ(two.at<Px>(15, 4), Px(0, 255, 0));
}

TEST(DrawPolys, ArgsWinOverColoursAndThickness) {
  PolyUtils pu;
  const std::vector<Poly> polys{{{2, 5}, {17, 5}}, {{10, 1}, {10, 18}}, {{4, 15}}};
  auto args = line_args(Value::tuple({0, 0, 255}), 3);
  // With args, one colour for three polygons raises nothing, and thickness 1 is overridden by 3.
  cv::Mat a = pu.draw_polys(black(), polys, args.get(), std::vector<DrawColor>{{1, 1, 1}}, 1);
  cv::Mat b = pu.draw_polys(black(), polys, nullptr, std::vector<DrawColor>(3, DrawColor{0, 0, 255}), 3);
  EXPECT_EQ(cv::countNonZero(cv::Mat(a != b).reshape(1)), 0);
  // A one-point polygon stays a thin cross also when thick is 5.
  cv::Mat c = pu.draw_polys(black(), {{{5, 5}}}, nullptr, std::nullopt, 5);
  EXPECT_EQ(cv::countNonZero(cv::Mat(c != pu.draw_poly(black(), Poly{{5, 5}})).reshape(1)), 0);
}

TEST(DrawPolys, FewerColoursThanPolygonsIsAnIndexError) {
  PolyUtils pu;
  cv::Mat im = black();
  const std::vector<Poly> polys{{{2, 5}, {17, 5}}, {{10, 1}, {10, 18}}};
  // The count check fails before anything is drawn, so im stays black.
  EXPECT_THROW(pu.draw_polys(im, polys, nullptr, std::vector<DrawColor>{{0, 0, 255}}), IndexError);
  EXPECT_THROW(pu.draw_polys(im, polys, nullptr, std::vector<DrawColor>{}), IndexError);
  EXPECT_EQ(painted(im), 0);
  BasDataObj empty;
  // An args object without line options fails before any polygon is drawn.
  EXPECT_THROW(pu.draw_polys(im, polys, &empty), AttributeError);
}

// ---- class colours and annotation files -------------------------------------

TEST(ClsColorDict, SortedDistinctClassesInBaseColours) {
  auto d = PolyUtils().get_cls_color_dict({"b", "a", "b"});
  ASSERT_EQ(d.size(), 2u);
  // The classes are sorted, so "a" comes first and takes the first colour.
  EXPECT_EQ(d.begin()->first, "a");
  EXPECT_EQ(d.at("a"), (Color{0, 0, 255}));
  EXPECT_EQ(d.at("b"), (Color{0, 255, 0}));
  EXPECT_TRUE(PolyUtils().get_cls_color_dict({}).empty());
  auto many = PolyUtils().get_cls_color_dict({"g", "f", "e", "d", "c", "b", "a"});
  // "f" is sixth in sorted order, a..g, so it takes the sixth colour.
  EXPECT_EQ(many.at("f"), (Color{255, 0, 255}));
  EXPECT_EQ(many.size(), 7u);
}

class DrawPolysFromJson : public ::testing::Test {
 protected:
  // Classes ["b", "a", "b"]: vertical segments at x = 150, 200 and 250.
  void SetUp() override {
    // Three vertical segments over y 120..190. The duplicate "b" gives the first and third
    // polygons the same colour.
    json_ = dir_.write(
        "ann.json",
        R"({"Info": {"filename": "x.png"}, "Classes": ["b", "a", "b"], )"
        R"("Polygons": [[[150, 120], [150, 190]], [[200, 120], [200, 190]], [[250, 120], [250, 190]]]})");
    im_ = cv::Mat::zeros(200, 300, CV_8UC3);
  }
  PolysFromJsonOptions opts() const {
    PolysFromJsonOptions o;
    o.im = im_;
    return o;
  }
  mylo::testing::TempDir dir_;
  std::string json_;
  cv::Mat im_;
};

// Colours of the pixels of rows [r0, r1) and columns [c0, c1).
std::set<std::array<int, 3>> colours(const cv::Mat& im, int r0, int r1, int c0, int c1) {
  std::set<std::array<int, 3>> out;
  for (int r = r0; r < r1; ++r)
    for (int c = c0; c < c1; ++c) {
      Px p = im.at<Px>(r, c);
      out.insert({p[0], p[1], p[2]});
    }
  return out;
}

TEST_F(DrawPolysFromJson, PolygonsInClassColoursAndALegend) {
  auto o = opts();
  // The legend panel covers rows 0..99 across the full width, with a line spacing of 30.
  o.rect = Box{0, 0, 100, 300};
  o.space = 30;
  o.text_scale = 1;
  o.text_thick = 1;
  cv::Mat out = PolyUtils().draw_polys_from_json(json_, o);
  EXPECT_EQ(painted(im_), 0);
  // Both "b" polygons are green and the "a" polygon is red.
  EXPECT_EQ(out.at<Px>(150, 150), Px(0, 255, 0));  // "b": second base colour
  EXPECT_EQ(out.at<Px>(150, 200), Px(0, 0, 255));  // "a": first
  EXPECT_EQ(out.at<Px>(150, 250), Px(0, 255, 0));
  EXPECT_EQ(out.at<Px>(150, 100), Px(0, 0, 0));
  // Legend: a white panel at half weight, "a" (red) on the first line and
  // "b" (green) on the second, each colour at half weight.
  EXPECT_EQ(out.at<Px>(95, 295), Px(127, 127, 127));
  // White at half weight over black gives 127, and red at half weight gives (0, 0, 127).
  EXPECT_EQ(colours(out, 0, 34, 0, 300), (std::set<std::array<int, 3>>{{127, 127, 127}, {0, 0, 127}}));
  EXPECT_EQ(colours(out, 36, 64, 0, 300), (std::set<std::array<int, 3>>{{127, 127, 127}, {0, 127, 0}}));
  // Rows 100..109 lie below the panel and stay black.
  EXPECT_EQ(colours(out, 100, 110, 0, 300), (std::set<std::array<int, 3>>{{0, 0, 0}}));
}

TEST_F(DrawPolysFromJson, ArgsSetTheLegendOnly) {
  auto args = std::make_shared<BasDataObj>();
  args->set("text_scale", 1.0);
  args->set("text_thick", 2);
  args->set("text_rect", Value::tuple({10, 20, 90, 290}));
  args->set("text_space", 25);
  args->set("text_alpha", 0.8);
  args->set("up2down", false);
  // The line options are ignored: the polygons still come out green and 2 pixels thick.
  args->set("line_color", Value::tuple({255, 255, 255}));  // not used for the polygons
  args->set("line_thick", 9);
  auto o = opts();
  o.args = args.get();
  cv::Mat with_args = PolyUtils().draw_polys_from_json(json_, o);

  auto e = opts();
  e.text_scale = 1.0;
  e.text_thick = 2;
  e.rect = Box{10, 20, 90, 290};
  e.space = 25;
  e.alpha = 0.8;
  e.up2down = false;
  cv::Mat explicit_opts = PolyUtils().draw_polys_from_json(json_, e);
  // Options taken from args and the same values set directly give identical images.
  EXPECT_EQ(cv::countNonZero(cv::Mat(with_args != explicit_opts).reshape(1)), 0);
  EXPECT_EQ(with_args.at<Px>(150, 150), Px(0, 255, 0));
  // Column 149 is painted and column 147 is not, so line_thick 9 was not applied.
  EXPECT_EQ(with_args.at<Px>(152, 149), Px(0, 255, 0));  // 2 pixels thick: columns 149..151
  EXPECT_EQ(with_args.at<Px>(152, 147), Px(0, 0, 0));

  // A None text_rect makes the panel cover the whole image. Its bottom-left pixel becomes 255 ×
  // 0.8 = 204.
  args->set("text_rect", Value());  // none: the whole image
  cv::Mat whole = PolyUtils().draw_polys_from_json(json_, o);
  EXPECT_EQ(whole.at<Px>(199, 0), Px(204, 204, 204));

  BasDataObj partial;
  partial.set("text_scale", 1.0);
  o.args = &partial;
  // args lacking the other legend options raises AttributeError.
  EXPECT_THROW(PolyUtils().draw_polys_from_json(json_, o), AttributeError);
}

TEST_F(DrawPolysFromJson, ImageFileWinsOverGivenImage) {
  std::string png = dir_ / "white.png";
  ASSERT_TRUE(cv::imwrite(png, cv::Mat(200, 300, CV_8UC3, cv::Scalar::all(255))));
  auto o = opts();
  o.im_path = png;
  cv::Mat out = PolyUtils().draw_polys_from_json(json_, o);
  // The file's white background replaces the black im, and the "a" polygon is still red.
  EXPECT_EQ(out.at<Px>(150, 100), Px(255, 255, 255));
  EXPECT_EQ(out.at<Px>(150, 200), Px(0, 0, 255));

  // A path that is not an image leaves the given image in use.
  o.im_path = json_;
  // The JSON path exists but is not an image, so the given black image is used.
  EXPECT_EQ(PolyUtils().draw_polys_from_json(json_, o).at<Px>(150, 100), Px(0, 0, 0));
  PolysFromJsonOptions only_path;
  only_path.im_path = json_;
  // With only a non-image path, there is no image to draw on, which is a ValueError.
  EXPECT_THROW(PolyUtils().draw_polys_from_json(json_, only_path), ValueError);
}

TEST_F(DrawPolysFromJson, Failures) {
  PolyUtils pu;
  // Neither im nor im_path is given.
  EXPECT_THROW(pu.draw_polys_from_json(json_, {}), AssertionError);
  auto o = opts();
  // The annotation file does not exist.
  EXPECT_THROW(pu.draw_polys_from_json(dir_ / "missing.json", o), AssertionError);
  o.im_path = dir_ / "missing.png";
  // The image path names nothing.
  EXPECT_THROW(pu.draw_polys_from_json(json_, o), FileNotFoundError);

  o = opts();
  auto check = [&](const std::string& text, auto error) {
    std::string p = dir_.write("bad.json", text);
    EXPECT_THROW(pu.draw_polys_from_json(p, o), decltype(error)) << text;
  };
  // Missing "Polygons" or missing "Classes" is a KeyError; two polygons for one label is an
  // IndexError from draw_polys.
  check(R"({"Classes": ["a"]})", KeyError());
  check(R"({"Polygons": []})", KeyError());
  check(R"({"Classes": ["a"], "Polygons": [[[1, 1]], [[2, 2]]]})", IndexError());
  // A numeric label, a top-level array and a fractional coordinate are TypeError; malformed JSON
  // is ValueError.
  check(R"({"Classes": [1], "Polygons": []})", TypeError());
  check(R"([1, 2])", TypeError());
  check(R"({"Classes": ["a"], "Polygons": [[[1.5, 1]]]})", TypeError());
  check("{", ValueError());
  // None of the failures changed the given image.
  EXPECT_EQ(painted(im_), 0);

  // More labels than polygons: every polygon drawn, every label listed.
  std::string p =
      dir_.write("more.json", R"({"Classes": ["a", "b"], "Polygons": [[[150, 120], [150, 190]]]})");
  cv::Mat out = pu.draw_polys_from_json(p, o);
  // The only polygon takes "a"'s colour; "b" gets a legend line but no polygon.
  EXPECT_EQ(out.at<Px>(150, 150), Px(0, 0, 255));
}

}  // namespace
}  // namespace mylo::tramble
