/*
 * Checks the nistral helpers by comparing their results pixel by pixel with outlines drawn
 * directly with cv::line, and by reading the written JSON text back. The draw_poly tests cover the
 * outline on a copy, the default colour and thickness, and the inputs that are refused. The
 * save_polyogon_json tests pin down the exact one-line output, its key order and ASCII escaping,
 * and show that a failed write leaves an existing file as it was. The visualize_polygon tests
 * write their annotation files with save_polyogon_json, so they also check that the two helpers
 * agree on the file format. get_rect_from_poly is checked on integer and float points.
 */
#include "mylo/utils/nistral/nistral.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "mylo/omnivel.hpp"
#include "mylo/testing/test_util.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace {

using mylo::Value;
using mylo::nistral::Poly;
using mylo::testing::read_file;
using mylo::testing::TempDir;
namespace nistral = mylo::nistral;

// OpenCV scalars are in BGR order, so these are green and red. They match draw_poly's default
// colour and the first two class colours that visualize_polygon is expected to use.
const cv::Scalar kGreen(0, 255, 0);
const cv::Scalar kRed(0, 0, 255);

using mylo::testing::same_pixels;

// Every channel is 40, so a pixel the code under test leaves alone reads (40, 40, 40), which no
// colour used here produces.
cv::Mat grey_image(int rows = 60, int cols = 80) {
  return cv::Mat(rows, cols, CV_8UC3, cv::Scalar(40, 40, 40));
}

// The outline drawn by hand: point i to i + 1, then last to first.
void lines_by_hand(cv::Mat& im, const std::vector<cv::Point>& pts, const cv::Scalar& color, int thick) {
  // For one point the loop body never runs and only the closing segment is drawn, from the point
  // to itself. For two points the loop draws A to B and the closing segment draws B back to A.
  for (std::size_t i = 0; i + 1 < pts.size(); ++i) cv::line(im, pts[i], pts[i + 1], color, thick);
  cv::line(im, pts.back(), pts.front(), color, thick);
}

// ---- draw_poly -----------------------------------------------------------------

TEST(NistralDrawPoly, OutlinesOnACopy) {
  // The same coordinates are given twice: as a Poly for draw_poly and as cv::Point values for the
  // reference drawing.
  struct Case {
    Poly poly;
    std::vector<cv::Point> pts;
  };
  const std::vector<Case> cases{
      {{{5, 5}, {50, 10}, {20, 40}}, {{5, 5}, {50, 10}, {20, 40}}},  // triangle: three segments
      {{{7, 9}, {60, 30}}, {{7, 9}, {60, 30}}},                      // two points: forth and back
      {{{30, 20}}, {{30, 20}}},                                      // one point: zero-length line
  };
  for (const auto& c : cases) {
    cv::Mat im = grey_image();
    // Kept so the test can tell whether draw_poly painted on the image it was handed.
    const cv::Mat before = im.clone();
    // The colour (1, 2, 3) differs from the grey background and from the default green, so a
    // drawing that ignores the colour argument fails the comparison.
    cv::Mat out = nistral::draw_poly(im, c.poly, cv::Scalar(1, 2, 3), 3);
    cv::Mat expected = before.clone();
    lines_by_hand(expected, c.pts, cv::Scalar(1, 2, 3), 3);
    EXPECT_TRUE(same_pixels(out, expected)) << c.poly.size() << " points";
    EXPECT_TRUE(same_pixels(im, before)) << "the input was drawn on";
    // Equal pixels alone would not show that a new buffer came back; comparing the data pointers
    // shows the result does not share the input's memory.
    EXPECT_NE(out.data, im.data);
  }
}

TEST(NistralDrawPoly, DefaultsAndEdgeCases) {
  cv::Mat im = grey_image();
  // Defaults: green, 2 pixels.
  cv::Mat expected = im.clone();
  // The reference uses kGreen and thickness 2, so a call that gives only the image and the points
  // must use those values.
  lines_by_hand(expected, {{10, 10}, {40, 10}, {40, 40}}, kGreen, 2);
  EXPECT_TRUE(same_pixels(nistral::draw_poly(im, {{10, 10}, {40, 10}, {40, 40}}), expected));
  // One point marks a dot of width `thick` at that point.
  cv::Mat dot = nistral::draw_poly(im, {{30, 20}}, kRed, 5);
  // at<Vec3b>(row, col) takes y first, so (20, 30) is the point itself. Together with the next two
  // checks, this shows the thickness-5 dot reaches two pixels to the right but not six.
  EXPECT_EQ(dot.at<cv::Vec3b>(20, 30), cv::Vec3b(0, 0, 255));
  EXPECT_EQ(dot.at<cv::Vec3b>(20, 32), cv::Vec3b(0, 0, 255));
  EXPECT_EQ(dot.at<cv::Vec3b>(20, 36), cv::Vec3b(40, 40, 40));
  // No points: the plain copy.
  cv::Mat copy = nistral::draw_poly(im, {});
  // An empty point list still gives an equal image in a separate buffer, not the input returned as
  // is.
  EXPECT_TRUE(same_pixels(copy, im));
  EXPECT_NE(copy.data, im.data);
  // Points outside the int range and impossible thicknesses are refused.
  EXPECT_THROW(nistral::draw_poly(im, {{0, 0}, {std::int64_t{1} << 40, 0}}), mylo::ValueError);
  // A thickness of zero is refused, as is one too large for an int on the next line.
  EXPECT_THROW(nistral::draw_poly(im, {{0, 0}, {5, 5}}, kGreen, 0), mylo::ValueError);
  EXPECT_THROW(nistral::draw_poly(im, {{0, 0}, {5, 5}}, kGreen, std::int64_t{1} << 40), mylo::ValueError);
}

// ---- save_polyogon_json ------------------------------------------------------------

Value info() { return Value::dict({{"filename", "cup.png"}, {"width", 640}, {"height", 480}, {"depth", 3}}); }

TEST(NistralSavePolygonJson, WritesOneAsciiLineInKeyOrder) {
  TempDir tmp;
  const std::string path = tmp / "cup.json";
  // Points as pairs (tuples) and as lists; a class name with a non-ASCII letter.
  Value polygon = Value::list({Value::tuple({1, 2}), Value::list({30, 4}), Value::tuple({5, 60})});
  // The Info keys come out in the order info() inserted them, not sorted.
  nistral::save_polyogon_json(path, info(), Value::list({"Tasse \xc3\xa9"}), Value::list({polygon}));
  EXPECT_EQ(read_file(path),
            "{\"Info\": {\"filename\": \"cup.png\", \"width\": 640, \"height\": 480, \"depth\": 3}, "
            "\"Classes\": [\"Tasse \\u00e9\"], \"Polygons\": [[[1, 2], [30, 4], [5, 60]]]}");
}

TEST(NistralSavePolygonJson, ValuesGoInUnchecked) {
  TempDir tmp;
  const std::string path = tmp / "a.json";
  // Lengths need not agree; an empty record is written as it is.
  nistral::save_polyogon_json(path, Value::dict(), Value::list({"a", "b"}), Value::list());
  EXPECT_EQ(read_file(path), "{\"Info\": {}, \"Classes\": [\"a\", \"b\"], \"Polygons\": []}");
}

TEST(NistralSavePolygonJson, ReplacesAFileWholeAndKeepsItOnFailure) {
  TempDir tmp;
  // The file starts with 500 characters, far longer than the new content. A write that did not
  // truncate would leave trailing x's, so comparing the whole file proves it was replaced.
  const std::string path = tmp.write("a.json", std::string(500, 'x'));
  nistral::save_polyogon_json(path, Value::dict(), Value::list(), Value::list());
  const std::string written = "{\"Info\": {}, \"Classes\": [], \"Polygons\": []}";
  EXPECT_EQ(read_file(path), written);
  // A value without a JSON form fails before the file is opened.
  EXPECT_THROW(nistral::save_polyogon_json(path, Value(cv::Mat(2, 2, CV_8UC1)), Value::list(), Value::list()),
               mylo::TypeError);
  // A bytes value inside Classes has no JSON form either, and it raises the same TypeError as the
  // image value in Info.
  EXPECT_THROW(
      nistral::save_polyogon_json(path, Value::dict(), Value::list({Value::bytes("b")}), Value::list()),
      mylo::TypeError);
  // The content from the successful write survives both failed calls, so a failed call never
  // truncated the file.
  EXPECT_EQ(read_file(path), written);
}

TEST(NistralSavePolygonJson, MissingFolderFailsAndCreatesNothing) {
  TempDir tmp;
  // The parent folder "no" does not exist. The call raises FileNotFoundError instead of creating
  // it, and the next line confirms that no folder appeared.
  EXPECT_THROW(nistral::save_polyogon_json(tmp / "no/a.json", info(), Value::list(), Value::list()),
               mylo::FileNotFoundError);
  EXPECT_FALSE(mylo::path_exists(tmp / "no"));
}

// ---- visualize_polygon --------------------------------------------------------------

// An annotation file of the given classes and polygons.
std::string annotation(const TempDir& tmp, const std::string& name, const std::vector<std::string>& classes,
                       const std::vector<Poly>& polys) {
  // Builds the Classes and Polygons lists item by item, the same way a caller would.
  Value cls = Value::list();
  for (const auto& c : classes) cls.items().push_back(c);
  Value ps = Value::list();
  // poly_to_value gives each Poly the Value form that save_polyogon_json writes as an array of
  // point pairs.
  for (const auto& p : polys) ps.items().push_back(mylo::tramble::poly_to_value(p));
  const std::string path = tmp / name;
  // Every annotation file shares the info() record. The tests here only vary the classes and
  // polygons.
  nistral::save_polyogon_json(path, info(), cls, ps);
  return path;
}

// The three triangles lie in separate parts of a 200 x 200 image and all lie outside the top-left
// 100 x 100 legend panel. A single pixel on one edge can therefore be checked without overlap from
// another shape or the panel.
const Poly kP1{{120, 120}, {180, 120}, {180, 170}};
const Poly kP2{{20, 150}, {80, 150}, {80, 190}};
const Poly kP3{{130, 20}, {190, 20}, {190, 60}};

TEST(NistralVisualizePolygon, ClassColoursAndLegend) {
  TempDir tmp;
  // The class list has duplicates and is out of order. The sorted unique classes are a and b, so
  // kP1 and kP3 (class b) take colour 1 and kP2 (class a) takes colour 0.
  const std::string path = annotation(tmp, "a.json", {"b", "a", "b"}, {kP1, kP2, kP3});
  const cv::Mat im = grey_image(200, 200);
  const cv::Mat before = im.clone();
  // With only .im set, every other option keeps its default.
  cv::Mat out = nistral::visualize_polygon(path, {.im = im});
  EXPECT_TRUE(same_pixels(im, before));

  // a sorts first: colour 0 (red); b: colour 1 (green).
  cv::Mat expected = im.clone();
  lines_by_hand(expected, {{120, 120}, {180, 120}, {180, 170}}, kGreen, 2);
  lines_by_hand(expected, {{20, 150}, {80, 150}, {80, 190}}, kRed, 2);
  lines_by_hand(expected, {{130, 20}, {190, 20}, {190, 60}}, kGreen, 2);
  // These arguments are the legend defaults: panel rect 0,0 to 100,100, alpha 0.5, top to bottom,
  // one colour per sorted class, text scale 1.5, thickness 3 and spacing 10. The legend is drawn
  // after the outlines, over them.
  expected = mylo::tramble::VisUtils().draw_texts_blend(
      expected, {"a", "b"}, std::array<std::int64_t, 4>{0, 0, 100, 100}, 0.5, true,
      std::vector<mylo::tramble::Color>{{0, 0, 255}, {0, 255, 0}}, 1.5, 3, 10);
  EXPECT_TRUE(same_pixels(out, expected));
  // Row 120, column 150 lies on kP1's top edge, which runs from x 120 to 180 at y 120. The check
  // confirms that class b is green.
  EXPECT_EQ(out.at<cv::Vec3b>(120, 150), cv::Vec3b(0, 255, 0));
  // Row 150, column 50 lies on kP2's top edge, the class a polygon, which is red.
  EXPECT_EQ(out.at<cv::Vec3b>(150, 50), cv::Vec3b(0, 0, 255));
  // The legend panel covers the top-left 100 x 100 pixels, half white.
  EXPECT_NE(out.at<cv::Vec3b>(95, 95), before.at<cv::Vec3b>(95, 95));
  EXPECT_EQ(out.at<cv::Vec3b>(105, 105), before.at<cv::Vec3b>(105, 105));
}

TEST(NistralVisualizePolygon, ColoursFollowEachFilesOwnClasses) {
  TempDir tmp;
  const cv::Mat im = grey_image(200, 200);
  cv::Mat two = nistral::visualize_polygon(annotation(tmp, "two.json", {"a", "b"}, {kP2, kP1}), {.im = im});
  cv::Mat one = nistral::visualize_polygon(annotation(tmp, "one.json", {"b"}, {kP1}), {.im = im});
  // In two.json the sorted classes are a and b, so kP1 (class b) is colour 1, green.
  EXPECT_EQ(two.at<cv::Vec3b>(120, 150), cv::Vec3b(0, 255, 0));
  // In one.json the only class is b, so the same polygon at the same pixel is colour 0, red.
  // Colour indices come from each file's own sorted class list, not from anything kept between
  // calls.
  EXPECT_EQ(one.at<cv::Vec3b>(120, 150), cv::Vec3b(0, 0, 255));
}

TEST(NistralVisualizePolygon, PairsUpToTheShorterList) {
  TempDir tmp;
  const cv::Mat im = grey_image(200, 200);
  // More classes than polygons: c still takes a colour and a legend line.
  cv::Mat more_classes =
      nistral::visualize_polygon(annotation(tmp, "c.json", {"b", "c", "a"}, {kP1}), {.im = im});
  cv::Mat expected = im.clone();
  lines_by_hand(expected, {{120, 120}, {180, 120}, {180, 170}}, kGreen, 2);
  expected = mylo::tramble::VisUtils().draw_texts_blend(
      expected, {"a", "b", "c"}, std::array<std::int64_t, 4>{0, 0, 100, 100}, 0.5, true,
      std::vector<mylo::tramble::Color>{{0, 0, 255}, {0, 255, 0}, {255, 0, 0}}, 1.5, 3, 10);
  EXPECT_TRUE(same_pixels(more_classes, expected));
  // More polygons than classes: the polygon without a class is not drawn,
  // whatever it holds.
  const std::string path = tmp / "p.json";
  // The second polygon is a plain string. With only one class it has no partner and is skipped, so
  // its bad content never raises.
  nistral::save_polyogon_json(path, info(), Value::list({"a"}),
                              Value::list({mylo::tramble::poly_to_value(kP1), Value("not a polygon")}));
  cv::Mat more_polys = nistral::visualize_polygon(path, {.im = im});
  // kP1 is paired with a, the only class, so it is drawn red.
  EXPECT_EQ(more_polys.at<cv::Vec3b>(120, 150), cv::Vec3b(0, 0, 255));
}

TEST(NistralVisualizePolygon, LegendOptionsAndNoClasses) {
  TempDir tmp;
  const cv::Mat im = grey_image(200, 200);
  const std::string path = annotation(tmp, "a.json", {"a"}, {kP1});
  // Every legend option is set away from its default, to show that each one reaches the legend
  // drawing.
  cv::Mat out = nistral::visualize_polygon(path, {.im = im,
                                                  .text_scale = 0.5,
                                                  .text_thick = 1,
                                                  .rect = {100, 100, 200, 200},
                                                  .space = 20,
                                                  .alpha = 1.0,
                                                  .up2down = false});
  cv::Mat expected = im.clone();
  // The outline stays at thickness 2 even though the legend text thickness changes.
  lines_by_hand(expected, {{120, 120}, {180, 120}, {180, 170}}, kRed, 2);
  // The options reach draw_texts_blend as rect, alpha, up2down, colours, text scale, text
  // thickness and spacing.
  expected = mylo::tramble::VisUtils().draw_texts_blend(
      expected, {"a"}, std::array<std::int64_t, 4>{100, 100, 200, 200}, 1.0, false,
      std::vector<mylo::tramble::Color>{{0, 0, 255}}, 0.5, 1, 20);
  EXPECT_TRUE(same_pixels(out, expected));

  // No classes: the copy under an empty legend panel.
  cv::Mat empty = nistral::visualize_polygon(annotation(tmp, "e.json", {}, {}), {.im = im});
  // With no classes the expected image is the default panel with no texts, built with the single
  // colour black.
  cv::Mat panel = mylo::tramble::VisUtils().draw_texts_blend(
      im, {}, std::array<std::int64_t, 4>{0, 0, 100, 100}, 0.5, true, mylo::tramble::Color{0, 0, 0});
  EXPECT_TRUE(same_pixels(empty, panel));
}

TEST(NistralVisualizePolygon, ImageFileWinsOverTheGivenImage) {
  TempDir tmp;
  const std::string path = annotation(tmp, "a.json", {"a"}, {kP1});
  const cv::Mat given = grey_image(200, 200);
  // The file image is a colour that differs from the grey given image, so the pixel checked shows
  // which source was used.
  const cv::Mat on_disk(200, 200, CV_8UC3, cv::Scalar(200, 100, 0));
  const std::string png = tmp / "im.png";
  ASSERT_TRUE(cv::imwrite(png, on_disk));
  // A text file with a .png name, so that the name alone does not make a file an image.
  const std::string not_image = tmp.write("notes.png", "plain text");
  // A folder with an image-like name, to test a path that exists but is not a file.
  mylo::path_makedirs(tmp / "folder.png", true);

  // Pixel (190, 190) is outside every polygon and outside the legend panel, so it shows only the
  // background image.
  const cv::Vec3b disk_px(200, 100, 0), given_px(40, 40, 40);
  struct Case {
    std::optional<cv::Mat> im;
    std::string im_path;
    cv::Vec3b px;
  };
  // A readable image file wins whether or not an image is also given. A folder or an undecodable
  // file at im_path falls back to the given image.
  for (const Case& c : {Case{given, png, disk_px}, Case{std::nullopt, png, disk_px},
                        Case{given, tmp / "folder.png", given_px}, Case{given, not_image, given_px}}) {
    cv::Mat out = nistral::visualize_polygon(path, {.im = c.im, .im_path = c.im_path});
    EXPECT_EQ(out.at<cv::Vec3b>(190, 190), c.px) << c.im_path;
  }
}

TEST(NistralVisualizePolygon, Failures) {
  TempDir tmp;
  const cv::Mat im = grey_image();
  const std::string good = annotation(tmp, "a.json", {"a"}, {kP1});
  // Calling with neither an image nor an image path is an AssertionError, not a ValueError.
  EXPECT_THROW(nistral::visualize_polygon(good), mylo::AssertionError);
  // An im_path that does not exist fails even when an image is given. An empty path, on the next
  // line, fails the same way.
  EXPECT_THROW(nistral::visualize_polygon(good, {.im = im, .im_path = tmp / "missing.png"}),
               mylo::FileNotFoundError);
  EXPECT_THROW(nistral::visualize_polygon(good, {.im = im, .im_path = ""}), mylo::FileNotFoundError);
  EXPECT_THROW(nistral::visualize_polygon(tmp / "missing.json", {.im = im}), mylo::FileNotFoundError);
  // Truncated JSON is a ValueError, while a missing annotation file, on the line before, is a
  // FileNotFoundError.
  EXPECT_THROW(nistral::visualize_polygon(tmp.write("bad.json", "{\"Info\": "), {.im = im}),
               mylo::ValueError);
  // Each text leaves out one of the three required keys, and each omission is a KeyError.
  for (const char* text : {"{\"Classes\": [], \"Polygons\": []}", "{\"Info\": {}, \"Polygons\": []}",
                           "{\"Info\": {}, \"Classes\": []}"})
    EXPECT_THROW(nistral::visualize_polygon(tmp.write("k.json", text), {.im = im}), mylo::KeyError) << text;
  // A top-level array instead of an object is a TypeError, and so is a class that is not a string,
  // below.
  EXPECT_THROW(nistral::visualize_polygon(tmp.write("l.json", "[1, 2]"), {.im = im}), mylo::TypeError);
  EXPECT_THROW(nistral::visualize_polygon(
                   tmp.write("c.json", "{\"Info\": {}, \"Classes\": [1], \"Polygons\": []}"), {.im = im}),
               mylo::TypeError);
  // No image: neither a given one nor an image file.
  const std::string text_file = tmp.write("t.txt", "text");
  // The same kind of undecodable file that fell back to the given image in the test above becomes
  // a ValueError here, because there is no given image to fall back on.
  EXPECT_THROW(nistral::visualize_polygon(good, {.im_path = text_file}), mylo::ValueError);
  // An image file that cannot be decoded (a PNG signature and nothing else).
  const std::string broken = tmp.write("broken.png", std::string("\x89PNG\r\n\x1a\n", 8));
  // With no given image, a file that cannot be decoded is a ValueError, not a fallback.
  EXPECT_THROW(nistral::visualize_polygon(good, {.im_path = broken}), mylo::ValueError);
}

// ---- get_rect_from_poly --------------------------------------------------------------

TEST(NistralGetRectFromPoly, BoxOfThePoints) {
  // The box is {min x, min y, max x, max y}: x values 3, 10 and 5 give 3 to 10, and y values 7, 2
  // and 9 give 2 to 9.
  EXPECT_EQ(nistral::get_rect_from_poly(Poly{{3, 7}, {10, 2}, {5, 9}}), (mylo::nistral::Box{3, 2, 10, 9}));
  // The float form takes its bounds the same way: x goes from -2 to 1.5 and y from 2.25 to 7, with
  // fractions kept.
  EXPECT_EQ(nistral::get_rect_from_poly(mylo::nistral::PolyF{{1.5, 7}, {-2, 2.25}}),
            (mylo::nistral::BoxF{-2, 2.25, 1.5, 7}));
  // A single point gives a box with no area whose corners are that point.
  EXPECT_EQ(nistral::get_rect_from_poly(Poly{{4, 4}}), (mylo::nistral::Box{4, 4, 4, 4}));
  // An empty polygon has no box and raises ValueError.
  EXPECT_THROW(nistral::get_rect_from_poly(Poly{}), mylo::ValueError);
}

}  // namespace
