/*
 * Checks BasPoly against outlines drawn by hand with cv::line: default and configured colour and
 * thickness, annotation files written through BasJson, legends from arguments or configuration,
 * the choice of image source, frames, and boxes from points. Every comparison demands equal size,
 * type and pixels.
 */
#include "mylo/basic/ostrel/baspoly.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "mylo/basic/ostrel/basjson.hpp"
#include "mylo/testing/test_util.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace {

using mylo::Value;
using mylo::ostrel::BasPoly;
using mylo::ostrel::CFG;
using mylo::ostrel::Poly;
using mylo::testing::TempDir;
namespace ostrel = mylo::ostrel;

// NORM_INF is the largest absolute difference, so 0 means every pixel matches; size and type are
// compared first because norm needs them equal.
bool same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// 60 rows by 80 columns at 40 in every channel; the type parameter lets the one-channel cases
// reuse it.
cv::Mat grey(int type = CV_8UC3) { return cv::Mat(60, 80, type, cv::Scalar::all(40)); }

// The closed outline drawn by hand.
cv::Mat outline(cv::Mat im, const std::vector<cv::Point>& pts, const cv::Scalar& c, int thick) {
  // Same order as draw_poly: consecutive points, then the closing line. `im` is taken by value,
  // but a cv::Mat copy shares pixels, so the caller's matrix is drawn on too.
  for (std::size_t i = 0; i + 1 < pts.size(); ++i) cv::line(im, pts[i], pts[i + 1], c, thick);
  cv::line(im, pts.back(), pts.front(), c, thick);
  return im;
}

// The same triangle twice: as an annotation polygon and as cv::Point values for the hand drawing.
const Poly kTri{{5, 5}, {50, 10}, {20, 40}};
const std::vector<cv::Point> kTriPts{{5, 5}, {50, 10}, {20, 40}};

TEST(BasPolyDraw, PolyColourAndThickness) {
  const cv::Mat im = grey();
  BasPoly plain;
  // No configuration, so green at thickness 2.
  EXPECT_TRUE(same(plain.draw_poly(im, kTri), outline(grey(), kTriPts, {0, 255, 0}, 2)));
  EXPECT_TRUE(same(im, grey())) << "the image given is not drawn on";
  // One point: a dot of the line thickness.
  cv::Mat dot = plain.draw_poly(im, {{30, 20}}, ostrel::DrawColor{0, 0, 255}, 5);
  // The dot is centred at row 20, column 30; column 32 lies 2 pixels off, inside thickness 5,
  // while column 36 is 6 off and stays grey.
  EXPECT_EQ(dot.at<cv::Vec3b>(20, 32), cv::Vec3b(0, 0, 255));
  EXPECT_EQ(dot.at<cv::Vec3b>(20, 36), cv::Vec3b(40, 40, 40));

  auto cfg = std::make_shared<CFG>();
  cfg->set("line_color", Value::tuple({255, 0, 0}));
  cfg->set("line_thick", Value(5));
  BasPoly configured(cfg);
  // The colour passed wins over line_color; line_thick wins over the thickness passed.
  EXPECT_TRUE(same(configured.draw_poly(im, kTri, ostrel::DrawColor{0, 0, 255}, 1),
                   outline(grey(), kTriPts, {0, 0, 255}, 5)));
  // With no colour passed, line_color (255, 0, 0) applies, still at line_thick 5.
  EXPECT_TRUE(same(configured.draw_poly(im, kTri), outline(grey(), kTriPts, {255, 0, 0}, 5)));
  // One channel: the colour's first value.
  EXPECT_TRUE(same(configured.draw_poly(grey(CV_16UC1), kTri), outline(grey(CV_16UC1), kTriPts, {255}, 5)));

  // An empty polygon has no last point to close the outline.
  EXPECT_THROW(plain.draw_poly(im, {}), mylo::IndexError);
  // A coordinate of 1 << 40 is beyond int, so to_int refuses it.
  EXPECT_THROW(plain.draw_poly(im, {{0, 0}, {std::int64_t{1} << 40, 0}}), mylo::ValueError);
  // Thickness 0 is below the allowed range of 1 and up.
  EXPECT_THROW(plain.draw_poly(im, kTri, std::nullopt, 0), mylo::ValueError);
}

class BasPolyFiles : public ::testing::Test {
 protected:
  // An annotation with the classes given and one polygon per entry of polys.
  std::string annotation(const std::string& name, std::vector<std::string> classes, std::vector<Poly> polys) {
    // Builds the Classes and Polygons lists as Values and writes them through BasJson, so these
    // tests read exactly what the saver writes.
    std::vector<Value> cls, ps;
    for (auto& c : classes) cls.emplace_back(c);
    for (auto& p : polys) ps.push_back(mylo::tramble::poly_to_value(p));
    ostrel::BasJson().save_poly_json(name, Value::dict({{"filename", "x.png"}}), Value::list(cls),
                                     Value::list(ps), {tmp.path()});
    return tmp / name;
  }
  TempDir tmp;
  const Poly a{{5, 5}, {30, 5}, {30, 20}};
  const Poly b1{{40, 30}, {70, 30}, {70, 50}};
  // Only two points: its outline is one segment drawn there and back.
  const Poly b2{{10, 40}, {20, 55}};
};

TEST_F(BasPolyFiles, LoadAndDrawPolys) {
  // Classes b, a, b: the sorted distinct list is a then b, so a takes colour 0 and b colour 1.
  const std::string json = annotation("ann.json", {"b", "a", "b"}, {b1, a, b2});
  BasPoly poly;
  // Nothing has been loaded yet, so draw_polys refuses to draw.
  EXPECT_THROW(poly.draw_polys(grey()), mylo::AttributeError) << "nothing loaded yet";
  poly.get_info_from_json(json);
  EXPECT_EQ(poly.classes_unq, (std::vector<std::string>{"a", "b"}));
  const auto list = mylo::omnivel::Tramble().get_color_list(2);
  EXPECT_EQ(poly.colors, list);
  EXPECT_EQ(poly.color_dict.at("a"), list[0]);
  EXPECT_EQ(poly.color_dict.at("b"), list[1]);

  auto scalar = [](const mylo::tramble::Color& c) {
    return cv::Scalar(double(c[0]), double(c[1]), double(c[2]));
  };
  // Drawn in polygon order, as draw_polys does, so pixels where lines cross end up the same.
  cv::Mat expected = grey();
  outline(expected, {{40, 30}, {70, 30}, {70, 50}}, scalar(list[1]), 2);
  outline(expected, {{5, 5}, {30, 5}, {30, 20}}, scalar(list[0]), 2);
  outline(expected, {{10, 40}, {20, 55}}, scalar(list[1]), 2);
  EXPECT_TRUE(same(poly.draw_polys(grey()), expected));

  // Pairs up to the shorter list.
  poly.get_info_from_json(annotation("short.json", {"a", "b", "b"}, {a, b1}));
  // Three classes but two polygons: the third class is ignored, while the distinct list is still
  // a, b with the same colours.
  cv::Mat two = grey();
  outline(two, {{5, 5}, {30, 5}, {30, 20}}, scalar(list[0]), 2);
  outline(two, {{40, 30}, {70, 30}, {70, 50}}, scalar(list[1]), 2);
  EXPECT_TRUE(same(poly.draw_polys(grey()), two));

  // A missing entry fails; members replaced up to it.
  tmp.write("n.json", "{\"Info\": {}, \"Classes\": [\"z\"]}");
  // The file has "Info" and "Classes" but no "Polygons"; the classes were already replaced when
  // the lookup failed.
  EXPECT_THROW(poly.get_info_from_json(tmp / "n.json"), mylo::KeyError);
  EXPECT_EQ(poly.classes, std::vector<std::string>{"z"});
  // No file exists at that path, so loading asserts.
  EXPECT_THROW(poly.get_info_from_json(tmp / "missing.json"), mylo::AssertionError);
}

TEST_F(BasPolyFiles, LegendFromArgumentsOrConfiguration) {
  const std::string json = annotation("dogs.json", {"dog", "cat", "dog"}, {b1, a, b2});
  BasPoly plain;
  // No configuration, so the PolysFromJsonArgs defaults drive the legend.
  const cv::Mat out = plain.draw_polys_from_json(json, {.im = grey()});
  // Reuses the annotation that draw_polys_from_json just loaded.
  const cv::Mat drawn = plain.draw_polys(grey());
  // Two lines, cat then dog, each in its class colour, with the defaults.
  EXPECT_TRUE(same(out, mylo::omnivel::VisUtils().draw_texts_blend(
                            drawn, {"cat", "dog"}, std::array<std::int64_t, 4>{0, 0, 100, 100}, 0.5, true,
                            plain.colors, 1.5, 3, 10)));
  // Pixel (2, 2) lies inside the default panel, so it is blended.
  EXPECT_NE(out.at<cv::Vec3b>(2, 2), drawn.at<cv::Vec3b>(2, 2)) << "the panel lies over the corner";

  auto cfg = std::make_shared<CFG>();
  cfg->set("text_scale", Value(0.8));
  cfg->set("text_thick", Value(2));
  cfg->set("text_rect", Value::tuple({10, 0, 50, 60}));
  cfg->set("text_space", Value(20));
  cfg->set("text_alpha", Value(0.7));
  cfg->set("up2down", Value(false));
  BasPoly configured(cfg);
  // text_scale 3 and space 1 are passed but ignored: the configuration supplies all six legend
  // settings.
  const cv::Mat c_out = configured.draw_polys_from_json(json, {.im = grey(), .text_scale = 3, .space = 1});
  EXPECT_TRUE(
      same(c_out, mylo::omnivel::VisUtils().draw_texts_blend(configured.draw_polys(grey()), {"cat", "dog"},
                                                             std::array<std::int64_t, 4>{10, 0, 50, 60}, 0.7,
                                                             false, configured.colors, 0.8, 2, 20)));
  auto partial = std::make_shared<CFG>();
  partial->set("text_scale", Value(1));
  // Only text_scale is set, so reading the next setting throws.
  EXPECT_THROW(BasPoly(partial).draw_polys_from_json(json, {.im = grey()}), mylo::AttributeError);

  // No classes: the outlines only, no legend.
  const std::string empty = annotation("empty.json", {}, {});
  // No classes and no polygons: nothing is drawn and no legend is added.
  EXPECT_TRUE(same(plain.draw_polys_from_json(empty, {.im = grey()}), grey()));
}

TEST_F(BasPolyFiles, ImageSources) {
  const std::string json = annotation("one.json", {"a"}, {a});
  // The fill (1, 2, 3) differs from the grey 40, so the source that was used shows in the corner
  // pixel.
  const cv::Mat file_im(60, 80, CV_8UC3, cv::Scalar(1, 2, 3));
  ASSERT_TRUE(cv::imwrite(tmp / "im.png", file_im));
  // Exists but is no image file, so `im` is kept.
  const std::string text = tmp.write("note.txt", "not an image");
  BasPoly poly;
  const cv::Mat from_file = poly.draw_polys_from_json(json, {.im = grey(), .im_path = tmp / "im.png"});
  // The default panel covers the whole picture: half white, half picture.
  EXPECT_EQ(from_file.at<cv::Vec3b>(59, 79), cv::Vec3b(128, 128, 129)) << "the file's image wins";
  const cv::Mat from_im = poly.draw_polys_from_json(json, {.im = grey(), .im_path = text});
  // The grey 40 blended with white gives about midway between 40 and 255.
  EXPECT_EQ(from_im.at<cv::Vec3b>(59, 79), cv::Vec3b(147, 147, 147)) << "not an image file: the image passed";
  // Neither `im` nor im_path is given.
  EXPECT_THROW(poly.draw_polys_from_json(json), mylo::AssertionError);
  // Nothing exists at the path, which is tested before the annotation is read.
  EXPECT_THROW(poly.draw_polys_from_json(json, {.im_path = tmp / "none.png"}), mylo::FileNotFoundError);
  // Not an image and no `im`: the image stays empty.
  EXPECT_THROW(poly.draw_polys_from_json(json, {.im_path = text}), mylo::ValueError);
}

TEST_F(BasPolyFiles, OnFrames) {
  const std::string json = annotation("f.json", {"a"}, {a});
  BasPoly poly;
  const cv::Mat rgb = grey();
  // A 16-bit depth map filled with 800, drawn alongside the colour plane.
  const cv::Mat depth(60, 80, CV_16UC1, cv::Scalar(800));
  auto frame = mylo::omnivel::RGBD::create({.rgb = rgb, .depth = depth});
  const cv::Mat pic = poly.draw_polys_on_rgbd(json, *frame);
  // The class colour (0, 0, 255) goes into the red-green-blue picture as given.
  EXPECT_EQ(pic.at<cv::Vec3b>(5, 15), cv::Vec3b(0, 0, 255));
  // draw_polys works on clones, so the frame passed in keeps its planes.
  EXPECT_TRUE(same(*frame->rgb, rgb)) << "the frame given is unchanged";
  // Depth only: the outline carries the colour's first value as a depth count.
  auto d = mylo::omnivel::RGBD::create({.depth = depth});
  const cv::Mat dpic = poly.draw_polys_on_rgbd(json, *d);
  auto expected =
      mylo::omnivel::RGBD::create({.depth = outline(depth.clone(), {{5, 5}, {30, 5}, {30, 20}}, {0}, 2)});
  EXPECT_TRUE(same(dpic, expected->disp()));
}

TEST(BasPolyRect, FromPoints) {
  BasPoly poly;
  // A single point gives a box of zero size.
  EXPECT_EQ(poly.get_rect_from_poly(Poly{{3, 7}}), (mylo::tramble::Box{3, 7, 3, 7}));
  // Minimum x 2, minimum y 1, maximum x 8, maximum y 9.
  EXPECT_EQ(poly.get_rect_from_poly(Poly{{5, 1}, {2, 9}, {8, 4}}), (mylo::tramble::Box{2, 1, 8, 9}));
  // The float overload accepts negative and fractional coordinates.
  EXPECT_EQ(poly.get_rect_from_poly(mylo::tramble::PolyF{{0.5, 1.5}, {-2, 3}}),
            (mylo::tramble::BoxF{-2, 1.5, 0.5, 3}));
  // Without points there is nothing to seed the box.
  EXPECT_THROW(poly.get_rect_from_poly(Poly{}), mylo::ValueError);
}

}  // namespace
