// Tests of the shared frame code, written once for every frame class built on
// RGBDFrame. A module's test file instantiates them for its RGBD:
//   INSTANTIATE_TYPED_TEST_SUITE_P(Duskel, RGBDFrameTest, ::testing::Types<mylo::duskel::RGBD>);
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "mylo/testing/test_util.hpp"
#include "mylo/utils/frame_common/rgbd_frame.hpp"
#include "mylo/utils/tramble/arrays/mat_helpers.hpp"
#include "mylo/utils/tramble/arrays/mavren.hpp"
#include "mylo/utils/tramble/geometry/workspace.hpp"

namespace mylo::frame_common::testing_support {

using tramble::Box;
using tramble::Poly;
using tramble::WorkSpace;

// Colour image whose pixel (y, x) is (x, y, x + y) modulo 256.
inline cv::Mat pattern_rgb(int rows, int cols) {
  // Each channel is cast to uchar, so values wrap: at column 300 the first channel holds 44. The
  // tests treat this channel order as the frame's own colour order, so bgr() must reverse it.
  cv::Mat m(rows, cols, CV_8UC3);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      m.at<cv::Vec3b>(y, x) =
          cv::Vec3b(static_cast<uchar>(x), static_cast<uchar>(y), static_cast<uchar>(x + y));
  return m;
}

// Depth map whose pixel (y, x) is 500 + x + y.
inline cv::Mat ramp_depth(int rows, int cols) {
  // Values grow by one per step right or down, so a pixel's value gives its position: in a 480×640
  // map they run from 500 to 1618, and the crop tests read a crop's top-left value to find where
  // it began.
  cv::Mat m(rows, cols, CV_16U);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) m.at<std::uint16_t>(y, x) = static_cast<std::uint16_t>(500 + x + y);
  return m;
}

// Gives rows and columns for a single-channel array and adds the channel count otherwise, as the
// expectations {480, 640} for depth and {480, 640, 3} for colour show; a crop with no columns
// still reports {5, 0}.
inline std::vector<int> shape(const cv::Mat& m) { return tramble::detail::array_shape(m); }

// Same shape, element type and values.
inline bool same(const cv::Mat& a, const cv::Mat& b) {
  // Type and shape are checked before cv::norm, which needs both arrays of one type and size.
  if (a.type() != b.type() || shape(a) != shape(b)) return false;
  // Two empty arrays of equal type and shape count as equal without calling norm.
  if (a.empty()) return true;
  // The largest absolute difference over all elements and channels is zero only when every value
  // matches.
  return cv::norm(a, b, cv::NORM_INF) == 0;
}

// Pixels of frame arrays (the frame's fields have dependent types in the tests).
inline std::uint16_t at16(const cv::Mat& m, int y, int x) { return m.at<std::uint16_t>(y, x); }
// The cv::Point form takes x first, then y, the reverse of the (y, x) overload above; the
// inpainting tests use it with point lists.
inline std::uint16_t at16(const cv::Mat& m, cv::Point p) { return m.at<std::uint16_t>(p); }
// Reads an 8-bit three-channel pixel by row and column, in the frame's stored channel order.
inline cv::Vec3b at3(const cv::Mat& m, int y, int x) { return m.at<cv::Vec3b>(y, x); }

// Lists corners clockwise in image coordinates from the top-left. A work space the frame makes for
// itself matches this order, but one corrected to the image comes back in another order, so the
// tests spell that one out.
inline Poly corners(std::int64_t l, std::int64_t t, std::int64_t r, std::int64_t b) {
  return {{l, t}, {r, t}, {r, b}, {l, b}};
}

}  // namespace mylo::frame_common::testing_support

namespace mylo::frame_common {

// The fixture holds no state; each test works only through TypeParam, the frame class, whose
// static create returns a shared pointer to a new frame.
template <class Frame>
class RGBDFrameTest : public ::testing::Test {};
// Declares a type-parameterised suite: the tests below compile once per type named in a module's
// instantiation, and each must also appear in the registration list at the end.
TYPED_TEST_SUITE_P(RGBDFrameTest);

using namespace testing_support;  // NOLINT: test helpers

// ---- construction -------------------------------------------------------------

TYPED_TEST_P(RGBDFrameTest, EmptyFrameHasTheDefaults) {
  auto f = TypeParam::create();
  EXPECT_FALSE(f->hasRgb);
  EXPECT_FALSE(f->hasDepth);
  // Unset fields test false; width and height stay unset until an image supplies them.
  EXPECT_FALSE(f->width || f->height || f->rgb || f->depth || f->rgb_bg || f->depth_bg);
  EXPECT_FALSE(f->workspace || f->depth_inpaint_rad || f->depth_denoise_ksize);
  // The default depth window of 300 to 1200 is the one depth_U8 and depth_hist use unless it is
  // changed.
  EXPECT_EQ(f->depth_unit, 1);
  EXPECT_EQ(f->depth_min, 300);
  EXPECT_EQ(f->depth_max, 1200);
  EXPECT_FALSE(f->has_bg);
  // has reports names stored beyond the fixed fields; a fresh frame has none.
  EXPECT_FALSE(f->has("dp"));
  // todict yields the fixed fields in a fixed order, fifteen entries; adding a field means
  // updating this list and the count of sixteen in the only_copy test.
  const Value d = f->todict();
  std::vector<std::string> keys;
  for (const auto& [k, v] : d.as_dict()) keys.push_back(k.as_str());
  EXPECT_EQ(keys, (std::vector<std::string>{"depth_inpaint_rad", "depth_denoise_ksize", "hasRgb", "hasDepth",
                                            "width", "height", "depth", "rgb", "depth_bg", "rgb_bg",
                                            "depth_unit", "workspace", "depth_min", "depth_max", "has_bg"}));
  // Unset optional fields come out as none values rather than being left out of the dict.
  EXPECT_TRUE(d["width"].is_none());
  EXPECT_TRUE(d["workspace"].is_none());
  EXPECT_EQ(d["depth_max"], Value(1200));
  EXPECT_EQ(d["hasRgb"], Value(false));
  // Every frame type instantiated from this suite must report the same class name.
  EXPECT_EQ(f->class_name(), "RGBD");
}

TYPED_TEST_P(RGBDFrameTest, DepthOnlyFrameTakesItsSizeAndTheWholeImageAsWorkspace) {
  // Options are C++ designated initialisers, which must be named in declaration order; new tests
  // should keep the relative order the existing calls use.
  auto f = TypeParam::create({.depth = ramp_depth(480, 640)});
  // With no colour image the depth map alone sets the size.
  EXPECT_EQ(f->width, 640);
  EXPECT_EQ(f->height, 480);
  EXPECT_FALSE(f->hasRgb);
  EXPECT_TRUE(f->hasDepth);
  ASSERT_TRUE(f->workspace);
  // Box fields are left, top, right, bottom, so {0, 0, 640, 480} is the whole 640-wide, 480-high
  // image.
  EXPECT_EQ(f->workspace->bbox, (Box{0, 0, 640, 480}));
  EXPECT_EQ(f->workspace->pts, corners(0, 0, 640, 480));
  // A work space the frame makes gets a bound margin of 10; a given one keeps its own, as the next
  // test checks with 7.
  EXPECT_EQ(f->workspace->bound_margin, 10);
}

TYPED_TEST_P(RGBDFrameTest, DepthIsFittedToTheColourImage) {
  // A 480×848 depth map with a 720×1280 colour image is resized to 720×1280 and keeps its 16-bit
  // type; the colour image sets width and height.
  auto f = TypeParam::create({.rgb = pattern_rgb(720, 1280), .depth = ramp_depth(480, 848)});
  EXPECT_EQ(shape(*f->depth), (std::vector<int>{720, 1280}));
  EXPECT_EQ(f->depth->type(), CV_16U);
  EXPECT_EQ(f->width, 1280);
  EXPECT_EQ(f->height, 720);

  // Later depth maps are stretched to the colour image's size too.
  auto g = TypeParam::create({.rgb = pattern_rgb(480, 640)});
  // set_depth after construction fits the same way: 240×320 becomes 480×640.
  g->set_depth(ramp_depth(240, 320));
  EXPECT_EQ(shape(*g->depth), (std::vector<int>{480, 640}));
  EXPECT_EQ(g->width, 640);
  EXPECT_EQ(g->height, 480);
}

TYPED_TEST_P(RGBDFrameTest, FrameOwnsCopiesOfItsArrays) {
  // The caller keeps these arrays so the test can overwrite them after construction.
  cv::Mat rgb = pattern_rgb(48, 64), depth = ramp_depth(48, 64);
  auto f = TypeParam::create({.rgb = rgb, .depth = depth});
  EXPECT_TRUE(same(*f->depth, depth));
  // Different data pointers show the frame copied the depth map instead of sharing the caller's
  // buffer.
  EXPECT_NE(f->depth->data, depth.data);
  // Overwriting the caller's arrays must leave both of the frame's images at their original
  // patterns.
  rgb.setTo(cv::Scalar::all(7));
  depth.setTo(cv::Scalar(7));
  EXPECT_TRUE(same(*f->rgb, pattern_rgb(48, 64)));
  EXPECT_TRUE(same(*f->depth, ramp_depth(48, 64)));
}

TYPED_TEST_P(RGBDFrameTest, GivenWorkspaceIsCopiedAndFittedToTheImage) {
  // Each case gives the caller's box, the box expected in the frame and the corner list expected.
  struct Case {
    Box given, box;
    Poly pts;
  };
  // Cases 1 to 3 lie inside the 640×480 image or stick out only to the left or top, and stay as
  // given. In cases 4 and 5 the right side (700) or the bottom (481) passes the image edge, and
  // the whole box becomes the full image, even the bottom of 400 in case 4.
  const Case cases[] = {
      {{100, 50, 500, 400}, {100, 50, 500, 400}, corners(100, 50, 500, 400)},
      {{0, 0, 640, 480}, {0, 0, 640, 480}, corners(0, 0, 640, 480)},
      {{-10, -10, 600, 400}, {-10, -10, 600, 400}, corners(-10, -10, 600, 400)},
      {{0, 0, 700, 400}, {0, 0, 640, 480}, {{0, 0}, {0, 480}, {640, 480}, {640, 0}}},
      {{100, 50, 500, 481}, {0, 0, 640, 480}, {{0, 0}, {0, 480}, {640, 480}, {640, 0}}},
  };
  for (const Case& c : cases) {
    // The third argument is the bound margin, checked below to survive the copy.
    WorkSpace ws(std::nullopt, c.given, 7);
    auto f = TypeParam::create({.rgb = pattern_rgb(480, 640), .workspace = ws});
    EXPECT_EQ(f->workspace->bbox, c.box);
    EXPECT_EQ(f->workspace->pts, c.pts);
    EXPECT_EQ(f->workspace->bound_margin, 7);
    // The frame holds its own corrected copy, so the caller's object keeps the box it was built
    // with.
    EXPECT_EQ(ws.bbox, c.given);  // the caller's work space is not touched
  }
  // Without an image the copy stays as given.
  WorkSpace ws(std::nullopt, Box{0, 0, 7000, 4000});
  auto f = TypeParam::create({.workspace = ws});
  EXPECT_EQ(f->workspace->bbox, (Box{0, 0, 7000, 4000}));
}

TYPED_TEST_P(RGBDFrameTest, ImageFilesWinOverArrays) {
  mylo::testing::TempDir tmp;
  // imwrite takes the channels as blue, green, red, so a frame reading the file into its own
  // colour order sees (30, 20, 10).
  cv::Mat bgr(24, 32, CV_8UC3, cv::Scalar(10, 20, 30));
  cv::imwrite(tmp / "c.png", bgr);
  // A uniform depth file, so resizing cannot change its value and 4321 can be checked at any
  // pixel.
  cv::Mat d16(12, 16, CV_16U, cv::Scalar(4321));
  cv::imwrite(tmp / "d.png", d16);
  // The arrays are 48×64 while the files are 24×32 and 12×16, so the sizes show which source was
  // used.
  auto f = TypeParam::create({.rgb = pattern_rgb(48, 64),
                              .depth = ramp_depth(48, 64),
                              .rgb_path = tmp / "c.png",
                              .depth_path = tmp / "d.png"});
  EXPECT_EQ(at3(*f->rgb, 0, 0), cv::Vec3b(30, 20, 10));
  // Width 32 comes from the colour file, not the 64-wide array.
  EXPECT_EQ(f->width, 32);
  // The 16-bit file keeps its 16-bit type after loading.
  EXPECT_EQ(f->depth->type(), CV_16U);
  EXPECT_EQ(shape(*f->depth), (std::vector<int>{24, 32}));  // fitted to the colour file
  EXPECT_EQ(at16(*f->depth, 5, 5), 4321);

  // The background path also beats the 4×4 array; the 24×32 file already matches the frame.
  f->set_bg_rgb(pattern_rgb(4, 4), tmp / "c.png");
  EXPECT_EQ(at3(*f->rgb_bg, 3, 3), cv::Vec3b(30, 20, 10));
  // With no array, the background depth comes from the 12×16 file and is resized to the frame's
  // 24×32.
  f->set_bg_depth(std::nullopt, tmp / "d.png");
  EXPECT_EQ(at16(*f->depth_bg, 3, 3), 4321);
  EXPECT_EQ(shape(*f->depth_bg), (std::vector<int>{24, 32}));

  // A path that names no image contributes nothing; one that names nothing fails.
  tmp.write("notes.txt", "not an image");
  // A text file and a directory both exist but give no image, so neither colour nor depth is set
  // and nothing is thrown.
  for (const std::string& p : {tmp / "notes.txt", tmp.path()}) {
    auto g = TypeParam::create({.rgb_path = p, .depth_path = p});
    EXPECT_FALSE(g->hasRgb || g->hasDepth) << p;
  }
  // A path to a file that does not exist throws FileNotFoundError, unlike the unusable paths
  // above.
  EXPECT_THROW(TypeParam::create({.rgb_path = tmp / "missing.png"}), FileNotFoundError);
  EXPECT_THROW(f->set_depth(std::nullopt, ""), FileNotFoundError);
  // A failed background load must leave the frame's colour image as loaded, checked on the next
  // line.
  EXPECT_THROW(f->set_bg_rgb(std::nullopt, tmp / "missing.png"), FileNotFoundError);
  EXPECT_EQ(at3(*f->rgb, 0, 0), cv::Vec3b(30, 20, 10));
  // A file that looks like an image but does not decode is refused, and the frame keeps what it had.
  const std::string broken = tmp.write("broken.png", std::string("\x89PNG\r\n\x1a\n", 8) + "garbage");
  // A file that fails to decode throws ValueError, not FileNotFoundError, for colour and depth
  // alike.
  EXPECT_THROW(f->set_rgb(std::nullopt, broken), ValueError);
  EXPECT_THROW(f->set_depth(std::nullopt, broken), ValueError);
  EXPECT_EQ(at3(*f->rgb, 0, 0), cv::Vec3b(30, 20, 10));
  EXPECT_EQ(at16(*f->depth, 5, 5), 4321);
  // A depth file of three channels is no depth map.
  EXPECT_THROW(f->set_depth(std::nullopt, tmp / "c.png"), ValueError);
}

// Backgrounds are resized to the frame with no regard to aspect: 240×320 and 100×400 both become
// 480×640.
TYPED_TEST_P(RGBDFrameTest, BackgroundsAreResizedAndReported) {
  auto f = TypeParam::create({.rgb = pattern_rgb(480, 640),
                              .depth = ramp_depth(480, 640),
                              .rgb_bg = pattern_rgb(240, 320),
                              .depth_bg = ramp_depth(100, 400)});
  EXPECT_TRUE(f->has_bg);  // the constructor keeps what the setters reported
  // The colour background keeps three channels; the depth background keeps its 16-bit type.
  EXPECT_EQ(shape(*f->rgb_bg), (std::vector<int>{480, 640, 3}));
  EXPECT_EQ(shape(*f->depth_bg), (std::vector<int>{480, 640}));
  EXPECT_EQ(f->depth_bg->type(), CV_16U);

  auto g = TypeParam::create({.rgb = pattern_rgb(480, 640)});
  // Setters called with no arguments clear that background; with both cleared, has_bg is false.
  g->set_bg_depth();
  g->set_bg_rgb();
  EXPECT_FALSE(g->has_bg || g->rgb_bg || g->depth_bg);
  // One background is enough to set has_bg.
  g->set_bg_rgb(pattern_rgb(480, 640));
  EXPECT_TRUE(g->has_bg);
  EXPECT_TRUE(same(*g->rgb_bg, pattern_rgb(480, 640)));

  // A background needs the frame's size.
  auto empty = TypeParam::create();
  // An empty frame has no size to resize to, so a background is refused with ValueError, both
  // through the setter and through create.
  EXPECT_THROW(empty->set_bg_rgb(pattern_rgb(4, 4)), ValueError);
  EXPECT_THROW(TypeParam::create({.depth_bg = ramp_depth(4, 4)}), ValueError);
  EXPECT_FALSE(empty->has_bg);
}

TYPED_TEST_P(RGBDFrameTest, FromdictFillsAFrame) {
  auto f = TypeParam::create();
  // A dict holding only depth goes through the same steps as create: the map sets the size and a
  // whole-image work space of 64×48.
  f->fromdict(Value::dict({{"depth", ramp_depth(48, 64)}}));
  EXPECT_TRUE(f->hasDepth);
  EXPECT_FALSE(f->hasRgb);
  EXPECT_EQ(f->workspace->bbox, (Box{0, 0, 64, 48}));
  // Fields the dict does not name keep their defaults or stay unset.
  EXPECT_EQ(f->depth_min, 300);
  EXPECT_FALSE(f->depth_inpaint_rad);

  cv::Mat rgb = pattern_rgb(48, 64);
  auto g = TypeParam::create();
  // The dict key for background depth is bg_depth; the 10×10 map is resized to the 48×64 size set
  // by rgb. Unknown keys such as other are not stored without only_copy.
  g->fromdict(Value::dict({{"rgb", rgb}, {"bg_depth", ramp_depth(10, 10)}, {"other", 1}}));
  EXPECT_TRUE(g->hasRgb);
  // Like create, fromdict copies the array.
  EXPECT_NE(g->rgb->data, rgb.data);
  EXPECT_EQ(shape(*g->depth_bg), (std::vector<int>{48, 64}));
  EXPECT_TRUE(g->has_bg);
  EXPECT_FALSE(g->has("other"));

  // A none value removes that image; the size and the work space stay.
  g->fromdict(Value::dict({{"rgb", Value()}, {"depth", ramp_depth(48, 64)}}));
  // Both the flag and the array are cleared.
  EXPECT_FALSE(g->hasRgb || g->rgb);
  EXPECT_TRUE(g->hasDepth);
  // Width remains 64 though no colour image is left.
  EXPECT_EQ(g->width, 64);
}

// Each bad call below pairs a valid rgb entry with a bad one, and the frame must keep its 48×64
// image afterwards.
TYPED_TEST_P(RGBDFrameTest, FromdictChecksBeforeAnyChange) {
  auto f = TypeParam::create({.rgb = pattern_rgb(48, 64)});
  try {
    // An empty dict raises AssertionError instead of doing nothing.
    f->fromdict(Value::dict());
    FAIL() << "no AssertionError";
  } catch (const AssertionError& e) {
    EXPECT_STREQ(e.what(), "");
  }
  // A non-array depth is a TypeError; the valid 4×4 rgb in the same dict must not be applied.
  EXPECT_THROW(f->fromdict(Value::dict({{"rgb", pattern_rgb(4, 4)}, {"depth", "no array"}})), TypeError);
  cv::Mat three(4, 4, CV_16UC3, cv::Scalar::all(1));
  // A three-channel 16-bit depth is a ValueError.
  EXPECT_THROW(f->fromdict(Value::dict({{"rgb", pattern_rgb(4, 4)}, {"depth", three}})), ValueError);
  // A single-channel background colour is a ValueError.
  EXPECT_THROW(f->fromdict(Value::dict({{"rgb", pattern_rgb(4, 4)}, {"bg_rgb", ramp_depth(4, 4)}})),
               ValueError);
  // Width 64 and the original pattern show none of the 4×4 colour images was stored.
  EXPECT_EQ(f->width, 64);
  EXPECT_TRUE(same(*f->rgb, pattern_rgb(48, 64)));
  EXPECT_FALSE(f->hasDepth || f->has_bg);
}

TYPED_TEST_P(RGBDFrameTest, FromdictOnlyCopyStoresTheValuesThemselves) {
  auto f = TypeParam::create({.rgb = pattern_rgb(48, 64)});
  cv::Mat depth = ramp_depth(10, 10);
  // The second argument is only_copy; the unknown key extra is stored as it is.
  f->fromdict(Value::dict({{"extra", Value::list({1, 2})}, {"depth", depth}}), true);
  EXPECT_EQ(f->depth->data, depth.data);  // not copied, not fitted
  EXPECT_FALSE(f->hasDepth);              // nothing derived
  // Stored extra keys are read back with get.
  EXPECT_EQ(f->get("extra"), Value::list({1, 2}));
  const Value d = f->todict();
  EXPECT_EQ(d.as_dict().keys().back(), Value("extra"));  // after the fields
  // Fifteen fixed fields plus extra.
  EXPECT_EQ(d.as_dict().size(), 16u);
  // With only_copy there is no check either.
  f->fromdict(Value::dict(), true);
}

TYPED_TEST_P(RGBDFrameTest, FieldsByName) {
  auto f = TypeParam::create({.rgb = pattern_rgb(48, 64)});
  // set converts an integer for the depth window field.
  f->set("depth_min", 400);
  EXPECT_EQ(f->depth_min, 400);
  f->set("depth_denoise_ksize", 5);
  EXPECT_EQ(f->depth_denoise_ksize, 5);
  // A none value clears an optional field.
  f->set("depth_inpaint_rad", Value());
  EXPECT_FALSE(f->depth_inpaint_rad);
  auto ws = std::make_shared<WorkSpace>(std::nullopt, Box{1, 2, 3, 4});
  // Setting the work space by name stores the caller's pointer, and the box {1, 2, 3, 4} is not
  // fitted to the image.
  f->set("workspace", Value(ws));
  EXPECT_EQ(f->workspace, ws);  // shared, uncorrected
  // get with a type converts the field; width is 64 from the colour image.
  EXPECT_EQ(f->template get<std::int64_t>("width"), 64);
  // get returns the frame's own array, sharing its buffer.
  EXPECT_EQ(f->get("rgb").as_array().data, f->rgb->data);
  // Each refused assignment is a TypeError: text for a number, an integer for an array, a dict for
  // a work space, and 2.5 for the integer width.
  EXPECT_THROW(f->set("depth_min", "far"), TypeError);
  EXPECT_THROW(f->set("rgb", 3), TypeError);
  EXPECT_THROW(f->set("workspace", Value::dict()), TypeError);
  EXPECT_THROW(f->set("width", 2.5), TypeError);
  // An unknown name raises AttributeError instead of returning none.
  EXPECT_THROW(f->get("nothing"), AttributeError);

  // A deep copy shares nothing with the frame.
  const Value copy = Value(f).deepcopy();
  auto c = copy.as<TypeParam>();
  EXPECT_NE(c.get(), f.get());
  // Arrays and work space are separate objects in the copy, with equal content.
  EXPECT_NE(c->rgb->data, f->rgb->data);
  EXPECT_NE(c->workspace, f->workspace);
  EXPECT_TRUE(same(*c->rgb, *f->rgb));
  EXPECT_EQ(c->workspace->bbox, ws->bbox);
}

TYPED_TEST_P(RGBDFrameTest, ChangeWorkspaceSharesTheCallersObject) {
  auto f = TypeParam::create({.rgb = pattern_rgb(480, 640)});
  auto ws = std::make_shared<WorkSpace>(std::nullopt, Box{0, 0, 700, 400});
  // Unlike the constructor, change_workspace keeps the caller's pointer and corrects that object
  // in place, here from 700×400 to the full 640×480.
  f->change_workspace(ws);
  EXPECT_EQ(f->workspace, ws);
  EXPECT_EQ(ws->bbox, (Box{0, 0, 640, 480}));  // corrected in the caller's object
  // Because the object is shared, the caller's later edits reach the frame: infer recomputes the
  // box from the new corners.
  ws->pts = corners(5, 6, 7, 8);
  ws->infer();
  EXPECT_EQ(f->workspace->bbox, (Box{5, 6, 7, 8}));

  // A null pointer is refused and the earlier work space kept.
  EXPECT_THROW(f->change_workspace(nullptr), ValueError);
  EXPECT_EQ(f->workspace, ws);
  auto empty = TypeParam::create();
  // A frame without size cannot take a work space and stays without one.
  EXPECT_THROW(empty->change_workspace(ws), ValueError);
  EXPECT_FALSE(empty->workspace);
}

TYPED_TEST_P(RGBDFrameTest, FixDepthSizeLeavesFittingDepthAlone) {
  auto f = TypeParam::create({.depth = ramp_depth(48, 64)});
  const uchar* before = f->depth->data;
  // Depth already matches 48×64, so its buffer is not replaced.
  f->fix_depth_size();
  EXPECT_EQ(f->depth->data, before);
  // A colour image of the same size leaves the same depth buffer.
  f->set_rgb(pattern_rgb(48, 64));
  EXPECT_EQ(f->depth->data, before);  // same size: the same array
  // A smaller colour image shrinks depth to 24×32.
  f->set_rgb(pattern_rgb(24, 32));
  EXPECT_EQ(shape(*f->depth), (std::vector<int>{24, 32}));
}

// ---- content -----------------------------------------------------------------

TYPED_TEST_P(RGBDFrameTest, SetRgbWithNothingRemovesTheColourImage) {
  auto f = TypeParam::create({.rgb = pattern_rgb(480, 640)});
  // The setters return zero here, whether removing an image or, below, setting a new one.
  EXPECT_EQ(f->set_rgb(), 0);
  EXPECT_FALSE(f->rgb || f->hasRgb);
  // Removing the colour image keeps size and work space.
  EXPECT_EQ(f->width, 640);
  EXPECT_EQ(f->height, 480);
  EXPECT_TRUE(f->workspace);
  // Clearing depth also returns zero.
  EXPECT_EQ(f->set_depth(), 0);
  // A 4×4 colour image on a 640×480 frame is taken without a throw; its return value tests false.
  EXPECT_FALSE(f->set_rgb(pattern_rgb(4, 4)));
}

TYPED_TEST_P(RGBDFrameTest, SettersRefuseArraysOfTheWrongForm) {
  auto f = TypeParam::create({.rgb = pattern_rgb(48, 64), .depth = ramp_depth(48, 64)});
  // Colour must be three-channel 8-bit: one channel, 16-bit samples and four channels are all
  // refused.
  const cv::Mat bad_rgb[] = {cv::Mat(48, 64, CV_8U, cv::Scalar(1)),
                             cv::Mat(48, 64, CV_16UC3, cv::Scalar::all(1)),
                             cv::Mat(48, 64, CV_8UC4, cv::Scalar::all(1))};
  for (const cv::Mat& m : bad_rgb) EXPECT_THROW(f->set_rgb(m), ValueError);
  // Depth must have a single channel.
  EXPECT_THROW(f->set_depth(cv::Mat(48, 64, CV_16UC3, cv::Scalar::all(1))), ValueError);
  // A single-channel array is refused as background colour.
  EXPECT_THROW(f->set_bg_rgb(ramp_depth(48, 64)), ValueError);
  // The refusals leave both images unchanged.
  EXPECT_TRUE(same(*f->rgb, pattern_rgb(48, 64)));
  EXPECT_TRUE(same(*f->depth, ramp_depth(48, 64)));
  // Single-channel depth of other element types is a depth map.
  f->set_depth(cv::Mat(48, 64, CV_32F, cv::Scalar(750.5)));
  EXPECT_EQ(f->depth->type(), CV_32F);
}

// A setter that fails changes nothing: images, size, flags and work space
// stay as they were.
TYPED_TEST_P(RGBDFrameTest, FailingSettersChangeNothing) {
  using FramePtr = std::shared_ptr<TypeParam>;
  // Each case names itself for SCOPED_TRACE and holds the call expected to throw.
  struct Case {
    const char* what;
    std::function<void(TypeParam&)> change;
  };
  // Builds a dict of rgb and depth, with each key wrapped in Value.
  auto dict = [](cv::Mat rgb, cv::Mat depth) {
    return Value::dict({{Value("rgb"), Value(std::move(rgb))}, {Value("depth"), Value(std::move(depth))}});
  };
  // Empty arrays, a fromdict whose valid 20×30 rgb comes with an empty depth, and paths containing
  // a NUL; the length argument to std::string keeps the NUL, where a plain literal would end.
  const std::vector<Case> cases = {
      {"set_rgb of no rows", [](TypeParam& f) { f.set_rgb(cv::Mat(0, 64, CV_8UC3)); }},
      {"set_rgb of no columns", [](TypeParam& f) { f.set_rgb(cv::Mat(48, 0, CV_8UC3)); }},
      {"set_depth of no rows", [](TypeParam& f) { f.set_depth(cv::Mat(0, 64, CV_16U)); }},
      {"fromdict whose depth fails",
       [&](TypeParam& f) { f.fromdict(dict(pattern_rgb(20, 30), cv::Mat(0, 30, CV_16U))); }},
      {"set_rgb path with NUL", [](TypeParam& f) { f.set_rgb(std::nullopt, std::string("a\0b.png", 7)); }},
      {"set_depth path with NUL",
       [](TypeParam& f) { f.set_depth(std::nullopt, std::string("a\0b.png", 7)); }},
      {"set_bg_rgb path with NUL", [](TypeParam& f) { f.set_bg_rgb(std::nullopt, std::string("a\0b", 3)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh 48×64 frame per case, so one case cannot spill into the next.
    FramePtr f = TypeParam::create({.rgb = pattern_rgb(48, 64), .depth = ramp_depth(48, 64)});
    // Pointer and box are saved to show a failure neither replaces nor corrects the work space.
    const auto ws = f->workspace;
    const Box box = ws->bbox;
    // EXPECT_THROW with Error passes for Error or any class derived from it.
    EXPECT_THROW(c.change(*f), Error);
    ASSERT_TRUE(f->rgb && f->depth);
    EXPECT_TRUE(same(*f->rgb, pattern_rgb(48, 64)));
    EXPECT_TRUE(same(*f->depth, ramp_depth(48, 64)));
    EXPECT_TRUE(f->hasRgb && f->hasDepth);
    EXPECT_EQ(f->width, 64);
    EXPECT_EQ(f->height, 48);
    // Pointer equality: the same object, not just an equal box.
    EXPECT_EQ(f->workspace, ws);
    EXPECT_EQ(f->workspace->bbox, box);
  }
  // On an empty frame the NUL path is also refused, with ValueError specifically.
  FramePtr f = TypeParam::create();
  EXPECT_THROW(f->set_rgb(std::nullopt, std::string("a\0b.png", 7)), ValueError);
}

TYPED_TEST_P(RGBDFrameTest, InpaintingStaysInsideTheWorkspaceBox) {
  cv::Mat depth = ramp_depth(480, 640);
  // Points are (x, y). The box spans x 100..300 and y 50..200, right and bottom excluded: (150,
  // 100), (299, 199) and (100, 50) lie inside; (50, 20), (400, 300) and (300, 100) do not, the
  // last because x 300 is the right edge.
  const cv::Point holes[] = {{150, 100}, {299, 199}, {100, 50}, {50, 20}, {400, 300}, {300, 100}};
  for (cv::Point p : holes) depth.at<std::uint16_t>(p) = 0;
  WorkSpace ws(std::nullopt, Box{100, 50, 300, 200});
  // Inpainting runs during construction because depth_inpaint_rad is set.
  auto f = TypeParam::create({.depth = depth, .workspace = ws, .depth_inpaint_rad = 5});
  for (cv::Point p : {holes[0], holes[1], holes[2]}) EXPECT_GT(at16(*f->depth, p), 0) << p;
  for (cv::Point p : {holes[3], holes[4], holes[5]}) EXPECT_EQ(at16(*f->depth, p), 0) << p;
  // The mask is 255 outside the box and 0 inside; Rect(100, 50, 200, 150) has width 300 − 100 and
  // height 200 − 50.
  cv::Mat outside_mask(480, 640, CV_8U, cv::Scalar(255));
  outside_mask(cv::Rect(100, 50, 200, 150)).setTo(0);
  // Every pixel outside the box must equal the input.
  EXPECT_EQ(cv::norm(*f->depth, depth, cv::NORM_INF, outside_mask), 0);
  // Repair keeps 16-bit depth.
  EXPECT_EQ(f->depth->type(), CV_16U);
}

TYPED_TEST_P(RGBDFrameTest, RepairOfABoxBeyondTheImageIsClipped) {
  cv::Mat depth = ramp_depth(120, 160);
  depth.at<std::uint16_t>(0, 0) = 0;
  depth.at<std::uint16_t>(100, 100) = 0;
  // Left and top are not corrected: the box reaches outside the image.
  WorkSpace ws(std::nullopt, Box{-20, -10, 80, 60});
  auto f =
      TypeParam::create({.depth = depth, .workspace = ws, .depth_inpaint_rad = 3, .depth_denoise_ksize = 3});
  EXPECT_EQ(f->workspace->bbox, (Box{-20, -10, 80, 60}));
  // (0, 0) lies in the clipped box and is filled; (100, 100) lies outside and stays zero.
  EXPECT_GT(at16(*f->depth, 0, 0), 0);
  EXPECT_EQ(at16(*f->depth, 100, 100), 0);
  // The crop is clipped too: 60 rows by 80 columns.
  EXPECT_EQ(shape(*f->crop_depth()), (std::vector<int>{60, 80}));
  // A box wholly outside the image selects nothing.
  f->workspace = std::make_shared<WorkSpace>(std::nullopt, Box{-50, -50, -10, -10});
  f->set_depth(depth);
  // With no part of the box inside the image, repair changes no pixel, even with inpainting on.
  EXPECT_TRUE(same(*f->depth, depth));
  EXPECT_EQ(shape(*f->crop_depth()), (std::vector<int>{0, 0}));
}

TYPED_TEST_P(RGBDFrameTest, MedianFilterApertures) {
  cv::Mat depth = ramp_depth(60, 80);
  depth.at<std::uint16_t>(20, 20) = 9000;  // a spike inside the box
  depth.at<std::uint16_t>(50, 70) = 9000;  // and one outside it
  // Box x 10..40, y 10..40; at16 takes row then column, so (20, 20) is inside and column 70
  // outside.
  WorkSpace ws(std::nullopt, Box{10, 10, 40, 40});
  auto f = TypeParam::create({.depth = depth, .workspace = ws, .depth_denoise_ksize = 5});
  // The 5×5 median replaces the spike inside the box and leaves the one outside.
  EXPECT_LT(at16(*f->depth, 20, 20), 9000);
  EXPECT_EQ(at16(*f->depth, 50, 70), 9000);

  // 16-bit depth takes apertures 3 and 5 only; refused before anything changes.
  const cv::Mat before = f->depth->clone();
  // The aperture is read only when depth is next set, so the refusal comes from set_depth.
  f->depth_denoise_ksize = 7;
  try {
    f->set_depth(ramp_depth(60, 80));
    FAIL() << "no ValueError";
  } catch (const ValueError& e) {
    // The message must name the allowed apertures.
    EXPECT_NE(std::string(e.what()).find("3 and 5"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(same(*f->depth, before));
  // Even apertures are refused too.
  f->depth_denoise_ksize = 4;
  EXPECT_THROW(f->set_depth(ramp_depth(60, 80)), ValueError);
  // 8-bit depth takes any odd aperture.
  f->depth_denoise_ksize = 7;
  // 8-bit depth with aperture 7 is accepted; a uniform map stays 9 after filtering.
  f->set_depth(cv::Mat(60, 80, CV_8U, cv::Scalar(9)));
  // template is needed because f's type depends on TypeParam.
  EXPECT_EQ(f->depth->template at<uchar>(20, 20), 9);
  // Inpainting takes no 32-bit integer depth.
  f->depth_denoise_ksize.reset();
  f->depth_inpaint_rad = 2;
  // A 32-bit signed depth with inpainting on is refused.
  EXPECT_THROW(f->set_depth(cv::Mat(60, 80, CV_32S, cv::Scalar(9))), ValueError);
}

TYPED_TEST_P(RGBDFrameTest, WithoutRepairDepthIsStoredAsGiven) {
  cv::Mat depth = ramp_depth(60, 80);
  depth.at<std::uint16_t>(5, 5) = 0;
  // With neither inpaint radius nor denoise aperture, the zero at (5, 5) survives and the map
  // equals the input.
  auto f = TypeParam::create({.rgb = pattern_rgb(60, 80), .depth = depth});
  EXPECT_TRUE(same(*f->depth, depth));
}

TYPED_TEST_P(RGBDFrameTest, CropDepthBoxes) {
  // Work space x 100..300, y 50..250, so the default crop is 200×200 from (100, 50).
  auto f = TypeParam::create(
      {.depth = ramp_depth(480, 640), .workspace = WorkSpace(std::nullopt, Box{100, 50, 300, 250})});
  struct Case {
    // BoxArgs lists left, top, right, bottom; sides may be left out.
    BoxArgs box;
    std::vector<int> shape;
    cv::Point origin;
  };
  // A huge box clips to the whole 480×640 image; bottom 600 clips to 480; a box missing its top,
  // and one with no sides, give the work-space box; left 20 past right 10 gives 5 rows of no
  // columns; {5, 7, 9, 10} gives 3 rows by 4 columns from (5, 7).
  const Case cases[] = {
      {{-5, -5, 10000, 10000}, {480, 640}, {0, 0}},
      {{0, 0, 640, 600}, {480, 640}, {0, 0}},
      {{.left = 10, .right = 20, .bottom = 30}, {200, 200}, {100, 50}},
      {{}, {200, 200}, {100, 50}},
      {{20, 0, 10, 5}, {5, 0}, {0, 0}},
      {{5, 7, 9, 10}, {3, 4}, {5, 7}},
  };
  for (const Case& c : cases) {
    const cv::Mat crop = *f->crop_depth(c.box);
    EXPECT_EQ(shape(crop), c.shape);
    EXPECT_EQ(crop.type(), CV_16U);
    if (!crop.empty()) {
      // The ramp makes a crop's first value 500 + x + y of its origin, e.g. 512 for (5, 7).
      EXPECT_EQ(at16(crop, 0, 0), 500 + c.origin.x + c.origin.y);
    }
  }
  auto colour_only = TypeParam::create({.rgb = pattern_rgb(4, 4)});
  // A frame without depth returns no crop instead of throwing.
  EXPECT_FALSE(colour_only->crop_depth({1, 1, 2, 2}));
  // Clearing the work space by name leaves the default crop without a box, which throws
  // ValueError.
  f->set("workspace", Value());
  EXPECT_THROW(f->crop_depth(), ValueError);
}

// ---- views and pixel values ---------------------------------------------------

TYPED_TEST_P(RGBDFrameTest, DepthU8MapsTheWindowOnto5To250) {
  struct Case {
    double lo, hi;
    std::uint16_t in;
    uchar out;
  };
  // Depth is clipped to the window, mapped linearly onto 5..250 and truncated: for 300..1200, 750
  // gives 5 + 450/900 × 245 = 127.5, stored as 127; 304 gives 6.09, stored as 6; 1199 gives 249.7,
  // stored as 249. Below the window 0 gives 5; above it 65535 gives 250. For 400..600, 450 gives
  // 66.25, stored as 66.
  const Case cases[] = {{300, 1200, 0, 5},      {300, 1200, 300, 5},     {300, 1200, 304, 6},
                        {300, 1200, 480, 54},   {300, 1200, 750, 127},   {300, 1200, 1199, 249},
                        {300, 1200, 1200, 250}, {300, 1200, 65535, 250}, {400, 600, 450, 66},
                        {400, 600, 500, 127},   {400, 600, 601, 250}};
  for (const Case& c : cases) {
    auto f = TypeParam::create(
        {.depth = cv::Mat(2, 3, CV_16U, cv::Scalar(c.in)), .depth_min = c.lo, .depth_max = c.hi});
    // Each case uses a uniform 2×3 map, so one pixel stands for all.
    const cv::Mat u8 = f->depth_U8();
    EXPECT_EQ(u8.type(), CV_8U);
    EXPECT_EQ(u8.at<uchar>(1, 2), c.out) << c.in << " in " << c.lo << ".." << c.hi;
  }
}

TYPED_TEST_P(RGBDFrameTest, DepthU8EqualsRevalForEveryValue) {
  cv::Mat all(256, 256, CV_16U);
  // Every 16-bit value appears once: v sits at row v/256, column v%256.
  for (int v = 0; v < 65536; ++v) all.at<std::uint16_t>(v / 256, v % 256) = static_cast<std::uint16_t>(v);
  // Windows include fractional ends, both ends at 1000, ends reversed, one wider than the 16-bit
  // range, and one of width 1.
  const std::pair<double, double> windows[] = {{300, 1200},  {300.5, 1199.25}, {1000, 1000},
                                               {-10, 70000}, {1200, 300},      {0, 1}};
  for (auto [lo, hi] : windows) {
    auto f = TypeParam::create({.depth = all, .depth_min = lo, .depth_max = hi});
    // The reference is Mavren's reval given the window and 5 to 250, producing uint8.
    const cv::Mat expected = tramble::Mavren().reval(all, {lo, hi, 5, 250}, {}, "uint8");
    EXPECT_TRUE(same(f->depth_U8(), expected)) << lo << ".." << hi;
    // A depth map stored by name may be a view into a larger array.
    f->set("depth", all(cv::Rect(3, 5, 100, 50)));
    EXPECT_TRUE(same(f->depth_U8(), expected(cv::Rect(3, 5, 100, 50))));
  }
  // Other element types go through reval itself.
  cv::Mat real(1, 3, CV_32F);
  real.at<float>(0, 0) = 299.5f, real.at<float>(0, 1) = 750.f, real.at<float>(0, 2) = 1e9f;
  auto f = TypeParam::create({.depth = real});
  EXPECT_TRUE(same(f->depth_U8(), (cv::Mat_<uchar>(1, 3) << 5, 127, 250)));
}

TYPED_TEST_P(RGBDFrameTest, ViewsAreNewArrays) {
  cv::Mat rgb(4, 5, CV_8UC3, cv::Scalar(10, 20, 30));
  auto f = TypeParam::create({.rgb = rgb, .depth = cv::Mat(4, 5, CV_16U, cv::Scalar(734))});
  // Each view is taken once and later overwritten, to prove none shares the frame's buffers.
  cv::Mat b = f->bgr(), c = f->copy_rgb(), g = f->gray(), d = f->copy_depth(), dc = f->depth_color();
  // bgr reverses the channel order; copy_rgb keeps it.
  EXPECT_EQ(b.at<cv::Vec3b>(1, 1), cv::Vec3b(30, 20, 10));
  EXPECT_EQ(c.at<cv::Vec3b>(1, 1), cv::Vec3b(10, 20, 30));
  // gray is single-channel 8-bit of the same size.
  EXPECT_EQ(g.type(), CV_8U);
  EXPECT_EQ(shape(g), (std::vector<int>{4, 5}));
  // depth_color repeats the 16-bit depth in three channels.
  EXPECT_EQ(dc.type(), CV_16UC3);
  EXPECT_EQ(dc.at<cv::Vec3w>(2, 2), cv::Vec3w(734, 734, 734));
  // Zeroing every view must leave the frame's colour and depth as they were.
  for (cv::Mat* m : {&b, &c, &g, &d, &dc}) m->setTo(cv::Scalar::all(0));
  EXPECT_TRUE(same(*f->rgb, rgb));
  EXPECT_EQ(at16(*f->depth, 0, 0), 734);
}

TYPED_TEST_P(RGBDFrameTest, ViewsNeedTheirImage) {
  auto depth_only = TypeParam::create({.depth = ramp_depth(4, 4)});
  // Colour views on a depth-only frame throw ValueError.
  EXPECT_THROW(depth_only->bgr(), ValueError);
  EXPECT_THROW(depth_only->gray(), ValueError);
  EXPECT_THROW(depth_only->copy_rgb(), ValueError);
  EXPECT_THROW(depth_only->get_rgb_edges(), ValueError);
  auto colour_only = TypeParam::create({.rgb = pattern_rgb(4, 4)});
  // Depth views and depth analysis on a colour-only frame throw ValueError.
  EXPECT_THROW(colour_only->depth_U8(), ValueError);
  EXPECT_THROW(colour_only->depth_color(), ValueError);
  EXPECT_THROW(colour_only->copy_depth(), ValueError);
  EXPECT_THROW(colour_only->invalid_depth_mask(), ValueError);
  EXPECT_THROW(colour_only->inpaint_depth(3), ValueError);
  EXPECT_THROW(colour_only->depth_hist(), ValueError);
  EXPECT_THROW(colour_only->get_crop_depth_edges({0, 1, 0, 255}), ValueError);
  // cx and pt_in_im_range need a size, so a frame with no image refuses them.
  EXPECT_THROW(TypeParam::create()->cx(3), ValueError);
  EXPECT_THROW(TypeParam::create()->pt_in_im_range({1, 1}), ValueError);
}

TYPED_TEST_P(RGBDFrameTest, CxAndCyClampToTheFrame) {
  auto f = TypeParam::create({.rgb = pattern_rgb(480, 640)});
  // Clamping is to 0..width inclusive, so 640 and 700 both give 640, not 639.
  const std::pair<int, int> xs[] = {{-5, 0}, {0, 0}, {639, 639}, {640, 640}, {700, 640}};
  for (auto [in, out] : xs) EXPECT_EQ(f->cx(in), out) << in;
  // cy clamps to the height, 480, and keeps the integer type.
  EXPECT_EQ(f->cy(std::int64_t{500}), 480);
  // Real inputs stay real: −1.5 clamps to 0.0 and 12.25 is not rounded.
  EXPECT_EQ(f->cy(-1.5), 0.0);
  EXPECT_EQ(f->cx(12.25), 12.25);
}

TYPED_TEST_P(RGBDFrameTest, PointsInsideTheMargin) {
  auto f = TypeParam::create({.depth = ramp_depth(480, 640)});
  struct Case {
    cv::Point2d pt;
    cv::Size2d pad;
    bool in;
  };
  // The pad is split between both sides and the bounds are strict on the 640×480 frame: with pad
  // 0, x must lie strictly between 0 and 639; with pad 5, x must exceed 2.5 and stay below 636.5,
  // so 3 and 636 pass while 2 and 637 fail; with pad 4, y 477 is not below 479 − 2.
  const Case cases[] = {
      {{0, 100}, {0, 0}, false},   {{1, 100}, {0, 0}, true},    {{638, 100}, {0, 0}, true},
      {{639, 100}, {0, 0}, false}, {{100, 0}, {0, 0}, false},   {{100, 478}, {0, 0}, true},
      {{100, 479}, {0, 0}, false}, {{3, 3}, {5, 5}, true},      {{2, 3}, {5, 5}, false},
      {{636, 476}, {5, 5}, true},  {{637, 476}, {5, 5}, false}, {{636, 477}, {4, 4}, false}};
  for (const Case& c : cases) EXPECT_EQ(f->pt_in_im_range(c.pt, c.pad), c.in) << c.pt << " " << c.pad;
}

TYPED_TEST_P(RGBDFrameTest, ValuesAtAPoint) {
  cv::Mat rgb(10, 8, CV_8UC3, cv::Scalar(1, 1, 1)), depth(10, 8, CV_16U, cv::Scalar(1));
  rgb.at<cv::Vec3b>(7, 3) = cv::Vec3b(255, 128, 0);  // row 7, column 3
  depth.at<std::uint16_t>(7, 3) = 734;
  // A zero depth at row 2, column 3.
  depth.at<std::uint16_t>(2, 3) = 0;
  auto both = TypeParam::create({.rgb = rgb, .depth = depth});
  // val takes (x, y) and returns red, green, blue, then depth; val_str joins them with dots.
  EXPECT_EQ(both->val({3, 7}), Value::tuple({255, 128, 0, 734}));
  EXPECT_EQ(both->val_str({3, 7}), "255.128.0.734");
  // Zero depth is printed as 0, not left out.
  EXPECT_EQ(both->val_str({3, 2}), "1.1.1.0");
  // With only one image, only its values appear.
  EXPECT_EQ(TypeParam::create({.rgb = rgb})->val_str({3, 7}), "255.128.0");
  EXPECT_EQ(TypeParam::create({.depth = depth})->val_str({3, 7}), "734");
  auto empty = TypeParam::create();
  // With no images, val gives an empty tuple and val_str no text.
  EXPECT_EQ(empty->val({3, 7}), Value::tuple());
  EXPECT_EQ(empty->val_str({3, 7}), "");
  // x 8 equals the width and y 10 the height, so both are out of range, as are negatives; the
  // frame throws IndexError instead of clamping.
  for (cv::Point p : {cv::Point(-1, 0), cv::Point(0, -1), cv::Point(8, 0), cv::Point(0, 10)})
    EXPECT_THROW(both->val_str(p), IndexError) << p;
  // Float depth prints its fraction.
  auto real = TypeParam::create({.depth = cv::Mat(2, 2, CV_32F, cv::Scalar(734.5))});
  EXPECT_EQ(real->val_str({1, 1}), "734.5");
}

// ---- depth repair and analysis --------------------------------------------------

TYPED_TEST_P(RGBDFrameTest, InvalidDepthMaskMarksZeros) {
  // Zero depth marks 255, any other value 0.
  auto f = TypeParam::create({.depth = (cv::Mat_<std::uint16_t>(2, 2) << 0, 5, 700, 0)});
  EXPECT_TRUE(same(f->invalid_depth_mask(), (cv::Mat_<uchar>(2, 2) << 255, 0, 0, 255)));
  // Given an array, the mask comes from it instead of the frame's depth; float zeros count too.
  EXPECT_TRUE(same(f->invalid_depth_mask(cv::Mat(1, 2, CV_32F, cv::Scalar(0))),
                   cv::Mat(1, 2, CV_8U, cv::Scalar(255))));
}

TYPED_TEST_P(RGBDFrameTest, InpaintDepthFillsOnlyTheHoles) {
  cv::Mat depth = ramp_depth(40, 50);
  // Four zeros in row 20, columns 10 to 13.
  for (int x = 10; x < 14; ++x) depth.at<std::uint16_t>(20, x) = 0;
  auto f = TypeParam::create({.depth = depth});
  // inpaint_depth returns a new array and leaves the frame alone.
  const cv::Mat out = f->inpaint_depth(3);
  EXPECT_EQ(out.type(), CV_16U);
  // Pixels that were not holes must be unchanged; the ramp there is 530..533, and filled values
  // must lie within 4 of it.
  EXPECT_EQ(cv::norm(out, depth, cv::NORM_INF, depth != 0), 0);
  for (int x = 10; x < 14; ++x) EXPECT_NEAR(out.at<std::uint16_t>(20, x), 500 + 20 + x, 4);
  EXPECT_TRUE(same(*f->depth, depth));  // the frame is not changed
  const cv::Mat full = ramp_depth(40, 50);
  // Given a map without holes, the result equals that map.
  EXPECT_TRUE(same(f->inpaint_depth(3, full), full));
}

TYPED_TEST_P(RGBDFrameTest, ForegroundMaskAgainstTheBackgroundDepth) {
  struct Case {
    std::uint16_t depth, bg;
    double thres;
    uchar out;
  };
  // Foreground is where depth and background differ by at least thres, either way: with 20, 800
  // against 820 gives 255 but against 819 gives 0; 820 against 800 gives 255; 790 against 800
  // gives 0. Zero against 800 is foreground, zero against zero is not, and with thres 0 equal
  // values count.
  const Case cases[] = {{800, 820, 20, 255}, {800, 819, 20, 0},   {790, 800, 20, 0}, {0, 800, 20, 255},
                        {0, 0, 20, 0},       {820, 800, 20, 255}, {5, 5, 0, 255}};
  for (const Case& c : cases) {
    auto f = TypeParam::create({.depth = cv::Mat(2, 2, CV_16U, cv::Scalar(c.depth)),
                                .depth_bg = cv::Mat(2, 2, CV_16U, cv::Scalar(c.bg))});
    const cv::Mat mask = f->get_fg_mask(c.thres);
    EXPECT_EQ(mask.type(), CV_8U);
    EXPECT_EQ(mask.at<uchar>(1, 1), c.out) << c.depth << " against " << c.bg;
  }
  // Without a background depth the mask cannot be computed.
  EXPECT_THROW(TypeParam::create({.depth = ramp_depth(2, 2)})->get_fg_mask(), ValueError);
}

TYPED_TEST_P(RGBDFrameTest, ColourEdgesAreTheUnionOfTheChannels) {
  auto uniform = TypeParam::create({.rgb = cv::Mat(20, 20, CV_8UC3, cv::Scalar(9, 90, 200))});
  EXPECT_EQ(cv::countNonZero(uniform->get_rgb_edges()), 0);
  cv::Mat rgb(20, 20, CV_8UC3, cv::Scalar(0, 0, 0));
  // Only the third channel changes, from column 10 on.
  rgb(cv::Rect(10, 0, 10, 20)).setTo(cv::Scalar(0, 0, 255));  // blue only
  const cv::Mat edges = TypeParam::create({.rgb = rgb})->get_rgb_edges();
  double lo = 0, hi = 0;
  // The maximum of 1 shows edges are marked 0 or 1, not 0 or 255.
  cv::minMaxLoc(edges, &lo, &hi);
  EXPECT_EQ(edges.type(), CV_8U);
  EXPECT_EQ(hi, 1);
  // The edge lies at column 9 or 10, where the third channel steps.
  EXPECT_GT(cv::countNonZero(edges.col(10)) + cv::countNonZero(edges.col(9)), 0);
}

TYPED_TEST_P(RGBDFrameTest, DepthEdgesCoverTheWorkspaceBox) {
  cv::Mat depth(480, 640, CV_16U, cv::Scalar(500));
  // Depth 500 left of x 200, 900 from there on; the step lies inside the box x 100..300.
  depth(cv::Rect(200, 0, 440, 480)).setTo(900);
  auto f = TypeParam::create({.depth = depth, .workspace = WorkSpace(std::nullopt, Box{100, 50, 300, 250})});
  const cv::Mat edges = f->get_crop_depth_edges({300, 1200, 0, 255});
  // The result covers only the 200×200 box.
  EXPECT_EQ(shape(edges), (std::vector<int>{200, 200}));
  EXPECT_GT(cv::countNonZero(edges), 0);
  // Every edge pixel is 0 or 255.
  EXPECT_EQ(cv::countNonZero(edges != 0 & edges != 255), 0);
}

TYPED_TEST_P(RGBDFrameTest, DepthHistogramOverTheWindow) {
  cv::Mat depth(4, 4, CV_16U, cv::Scalar(5000));
  const std::uint16_t values[] = {0, 300, 301, 301, 302, 303};
  // The six values fill rows 1 and 2, columns 1 to 3, which is the box {1, 1, 4, 3}; the 5000
  // border lies outside it.
  for (int i = 0; i < 6; ++i) depth.at<std::uint16_t>(1 + i / 3, 1 + i % 3) = values[i];
  auto f = TypeParam::create({.depth = depth,
                              .workspace = WorkSpace(std::nullopt, Box{1, 1, 4, 3}),
                              .depth_min = 300,
                              .depth_max = 302});
  // The window 300..302 gives one bin per integer, three bins; 0 and 303 fall outside, leaving
  // counts of 1, 2 and 1.
  const cv::Mat counts = f->depth_hist(false);
  EXPECT_EQ(counts.type(), CV_32S);
  EXPECT_TRUE(same(counts, (cv::Mat_<int>(1, 3) << 1, 2, 1)));
  // Density divides each count by the total and the bin width: three bins over 302 − 300 gives
  // width 2/3, so 1 / (4 × 2/3) = 0.375 and 2 / (4 × 2/3) = 0.75.
  const cv::Mat dens = f->depth_hist();
  ASSERT_EQ(dens.type(), CV_64F);
  ASSERT_EQ(dens.cols, 3);
  EXPECT_NEAR(dens.at<double>(0, 0), 0.375, 1e-12);
  EXPECT_NEAR(dens.at<double>(0, 1), 0.75, 1e-12);
  EXPECT_NEAR(dens.at<double>(0, 2), 0.375, 1e-12);

  auto g = TypeParam::create({.depth = cv::Mat(8, 8, CV_16U, cv::Scalar(0))});
  const cv::Mat none = g->depth_hist();
  // The default window 300..1200 gives 901 bins.
  EXPECT_EQ(none.cols, 901);
  EXPECT_EQ(cv::countNonZero(none), 0);  // nothing in the window: zeros, not NaN
  EXPECT_EQ(cv::countNonZero(g->depth_hist(false)), 0);
  // A window whose top is below its bottom is refused.
  g->depth_max = 299;
  EXPECT_THROW(g->depth_hist(), ValueError);
  // A window whose width is not a whole number is refused too.
  g->depth_max = 300.5;
  EXPECT_THROW(g->depth_hist(), ValueError);
  g->depth_max = 300;  // one bin, widened around the single value
  // All four pixels of 300 land in the single bin.
  g->set_depth(cv::Mat(2, 2, CV_16U, cv::Scalar(300)));
  EXPECT_TRUE(same(g->depth_hist(false), (cv::Mat_<int>(1, 1) << 4)));
}

// ---- stacked array --------------------------------------------------------------

TYPED_TEST_P(RGBDFrameTest, ArrayStacksColourAndTheDepthView) {
  cv::Mat depth(480, 640, CV_16U, cv::Scalar(800));
  const std::uint16_t values[] = {0, 300, 750, 1200, 1500};
  // Rows 0 to 4 of column 0 hold the test values; the rest is 800.
  for (int i = 0; i < 5; ++i) depth.at<std::uint16_t>(i, 0) = values[i];
  auto f = TypeParam::create({.rgb = pattern_rgb(480, 640), .depth = depth});
  // Four channels, all 8-bit.
  const cv::Mat a = *f->array();
  EXPECT_EQ(shape(a), (std::vector<int>{480, 640, 4}));
  EXPECT_EQ(a.depth(), CV_8U);
  // 0 and 300 map to 5, 750 to 127, 1200 and 1500 to 250, as in the depth_U8 cases.
  const uchar expected[] = {5, 5, 127, 250, 250};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a.at<cv::Vec4b>(i, 0)[3], expected[i]) << values[i];
  std::vector<cv::Mat> ch;
  cv::split(a, ch);
  cv::Mat colour;
  // The first three channels are the colour image; the fourth is depth_U8.
  cv::merge(std::vector<cv::Mat>{ch[0], ch[1], ch[2]}, colour);
  EXPECT_TRUE(same(colour, *f->rgb));
  EXPECT_TRUE(same(ch[3], f->depth_U8()));
}

TYPED_TEST_P(RGBDFrameTest, ColourOnlyArrayIsTheFramesOwnImage) {
  auto f = TypeParam::create({.rgb = pattern_rgb(48, 64), .depth = ramp_depth(48, 64)});
  // Asking for colour without depth returns the frame's own image, so writes through it change the
  // frame.
  cv::Mat a = *f->array(true, false);
  EXPECT_EQ(a.data, f->rgb->data);
  a.at<cv::Vec3b>(0, 0) = cv::Vec3b(1, 2, 3);
  EXPECT_EQ(at3(*f->rgb, 0, 0), cv::Vec3b(1, 2, 3));
  auto colour = TypeParam::create({.rgb = pattern_rgb(48, 64)});
  // With no depth, all three flags on still return the colour image itself.
  EXPECT_EQ(colour->array(true, true, true)->data, colour->rgb->data);
}

TYPED_TEST_P(RGBDFrameTest, ArrayDepthForms) {
  cv::Mat depth = ramp_depth(48, 64);
  // Column 7 at 900 breaks the plain ramp.
  depth.col(7).setTo(900);
  auto f = TypeParam::create({.rgb = pattern_rgb(48, 64), .depth = depth});
  const cv::Mat u8 = f->depth_U8();
  // Reference from Mavren's get_mat_normal_map_U8 on the stored depth.
  const cv::Mat normals = tramble::Mavren().get_mat_normal_map_U8(*f->depth);
  cv::Mat u8x3;
  cv::merge(std::vector<cv::Mat>{u8, u8, u8}, u8x3);
  // Without colour, depth_U8 is repeated in three channels.
  EXPECT_TRUE(same(*f->array(false), u8x3));
  // With the third flag, the get_mat_normal_map_U8 result takes the place of the repeated depth.
  EXPECT_TRUE(same(*f->array(false, true, true), normals));
  // Colour with the third flag gives six channels: colour, then that result.
  const cv::Mat six = *f->array(true, true, true);
  EXPECT_EQ(shape(six), (std::vector<int>{48, 64, 6}));
  std::vector<cv::Mat> ch;
  cv::split(six, ch);
  cv::Mat tail;
  cv::merge(std::vector<cv::Mat>{ch[3], ch[4], ch[5]}, tail);
  EXPECT_TRUE(same(tail, normals));
  // A depth-only frame's default array is the repeated depth.
  EXPECT_TRUE(same(*TypeParam::create({.depth = depth})->array(), u8x3));
  // Asking for neither image gives no array, as does a frame with no images.
  EXPECT_FALSE(f->array(false, false));
  EXPECT_FALSE(TypeParam::create()->array());
}

// Every test defined above must be listed; gtest reports a test defined with TYPED_TEST_P but
// missing here as an error.
REGISTER_TYPED_TEST_SUITE_P(
    RGBDFrameTest, EmptyFrameHasTheDefaults, DepthOnlyFrameTakesItsSizeAndTheWholeImageAsWorkspace,
    DepthIsFittedToTheColourImage, FrameOwnsCopiesOfItsArrays, GivenWorkspaceIsCopiedAndFittedToTheImage,
    ImageFilesWinOverArrays, BackgroundsAreResizedAndReported, FromdictFillsAFrame,
    FromdictChecksBeforeAnyChange, FromdictOnlyCopyStoresTheValuesThemselves, FieldsByName,
    ChangeWorkspaceSharesTheCallersObject, FixDepthSizeLeavesFittingDepthAlone,
    SetRgbWithNothingRemovesTheColourImage, SettersRefuseArraysOfTheWrongForm, FailingSettersChangeNothing,
    InpaintingStaysInsideTheWorkspaceBox, RepairOfABoxBeyondTheImageIsClipped, MedianFilterApertures,
    WithoutRepairDepthIsStoredAsGiven, CropDepthBoxes, DepthU8MapsTheWindowOnto5To250,
    DepthU8EqualsRevalForEveryValue, ViewsAreNewArrays, ViewsNeedTheirImage, CxAndCyClampToTheFrame,
    PointsInsideTheMargin, ValuesAtAPoint, InvalidDepthMaskMarksZeros, InpaintDepthFillsOnlyTheHoles,
    ForegroundMaskAgainstTheBackgroundDepth, ColourEdgesAreTheUnionOfTheChannels,
    DepthEdgesCoverTheWorkspaceBox, DepthHistogramOverTheWindow, ArrayStacksColourAndTheDepthView,
    ColourOnlyArrayIsTheFramesOwnImage, ArrayDepthForms);

}  // namespace mylo::frame_common
