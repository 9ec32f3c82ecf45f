// Display layer of duskel's frame: parameters, overlays, renderers, show.
#include "mylo/utils/frame_common/internal/rgbd_display.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <vector>

#include "mylo/testing/test_util.hpp"
#include "mylo/utils/duskel/rgbd.hpp"
#include "mylo/utils/tramble/config/cfg.hpp"
#include "mylo/utils/tramble/display/window.hpp"
#include "mylo/utils/tramble/geometry/workspace.hpp"

namespace mylo::duskel {
namespace {

using tramble::Box;
using tramble::CFG;
using tramble::WorkSpace;

// Colour (x, 2y, x + y) modulo 256 at row y, column x; depth 500 + x + y.
cv::Mat pattern_rgb(int rows, int cols) {
  // Components wrap modulo 256 through the uchar casts, e.g. x = 300 gives 44.
  cv::Mat m(rows, cols, CV_8UC3);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      m.at<cv::Vec3b>(y, x) =
          cv::Vec3b(static_cast<uchar>(x), static_cast<uchar>(2 * y), static_cast<uchar>(x + y));
  return m;
}
cv::Mat ramp_depth(int rows, int cols) {
  cv::Mat m(rows, cols, CV_16U);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) m.at<std::uint16_t>(y, x) = static_cast<std::uint16_t>(500 + x + y);
  return m;
}

// Without `ws` the frame still has a work space covering the whole image, as the outline checks at
// (0, 240) below rely on.
std::shared_ptr<RGBD> frame_640x480(std::optional<WorkSpace> ws = std::nullopt) {
  return RGBD::create({.rgb = pattern_rgb(480, 640), .depth = ramp_depth(480, 640), .workspace = ws});
}

using mylo::testing::same_pixels;

// Takes x before y, the reverse of cv::Mat::at.
cv::Vec3b px(const cv::Mat& m, int x, int y) { return m.at<cv::Vec3b>(y, x); }

const cv::Vec3b kRed(0, 0, 255), kGreen(0, 255, 0), kBlue(255, 0, 0);

// Each option is set on a fresh CFG in the order given.
std::shared_ptr<CFG> cfg_with(std::initializer_list<std::pair<const char*, Value>> options) {
  auto cfg = std::make_shared<CFG>();
  for (const auto& [name, value] : options) cfg->set(name, value);
  return cfg;
}

Value tuple3(Value a, Value b, Value c) { return Value::tuple({a, b, c}); }

// ---- display parameters ----------------------------------------------------------

TEST(DispParam, FirstCallStoresTheTenDefaultsInOrder) {
  auto f = frame_640x480();
  EXPECT_FALSE(f->has("dp"));
  f->set_disp_param();
  const Value dp = f->get("dp");
  std::vector<std::string> keys;
  for (const Value& k : dp.as_dict().keys()) keys.push_back(k.as_str());
  EXPECT_EQ(keys, (std::vector<std::string>{"depth_scale_params", "line_color", "line_thick", "bg_color",
                                            "bg_depth_diff_thres", "show_depth_jet", "show_rgb_main",
                                            "text_color", "text_scale", "show_grip_scores"}));
  // 0.255 and 242.25 are 0.001 and 0.95 times the uint8 maximum 255.
  EXPECT_EQ(dp["depth_scale_params"], Value::tuple({600.0, 1200.0, 0.255, 242.25}));
  EXPECT_TRUE(dp["depth_scale_params"].is_tuple());
  EXPECT_EQ(dp["line_color"], tuple3(0, 0, 255));
  EXPECT_EQ(dp["line_thick"], Value(2));
  EXPECT_EQ(dp["bg_color"], tuple3(0, 255, 0));
  EXPECT_EQ(dp["bg_depth_diff_thres"], Value(20));
  EXPECT_EQ(dp["show_depth_jet"], Value(true));
  EXPECT_EQ(dp["show_rgb_main"], Value(true));
  EXPECT_EQ(dp["text_color"], tuple3(255, 255, 0));
  EXPECT_EQ(dp["text_scale"], Value(0.8));
  EXPECT_EQ(dp["show_grip_scores"], Value(false));
  // The dictionary is an attribute of the frame, listed after the fields.
  EXPECT_TRUE(f->todict()["dp"].is(dp));
}

TEST(DispParam, SixteenBitDisplayScalesDefaultsAndColours) {
  auto f = frame_640x480();
  f->set_disp_param(nullptr, nullptr, std::nullopt, "uint16");
  const Value dp = f->get("dp");
  EXPECT_EQ(dp["line_color"], tuple3(0, 0, 65535));
  EXPECT_EQ(dp["bg_color"], tuple3(0, 65535, 0));
  EXPECT_EQ(dp["text_color"], tuple3(65535, 65535, 0));
  // For uint16 the colours are built from 65535 and the depth window from 0.001 and 0.95 times
  // 65535.
  EXPECT_EQ(dp["depth_scale_params"], Value::tuple({600.0, 1200.0, 0.001 * 65535, 0.95 * 65535}));
  auto cfg =
      cfg_with({{"depth_scale_params", Value::list({400, 600, 0, 255})}, {"line_color", tuple3(1, 2, 3)}});
  f->set_disp_param(cfg.get(), nullptr, std::nullopt, "uint16");
  // The Value read before the second call already shows the new colour, since it refers to the
  // stored dictionary. 1, 2 and 3 times 65535 / 255 = 257 give 257, 514 and 771.
  EXPECT_EQ(dp["line_color"], tuple3(257, 514, 771));
}

TEST(DispParam, EightBitColoursAreTruncated) {
  auto f = frame_640x480();
  auto cfg = cfg_with({{"depth_scale_params", Value::list({400, 600, 0, 255})},
                       {"line_color", Value::tuple({10.6, 200, 3})}});
  f->set_disp_param(cfg.get());
  const Value c = f->get("dp")["line_color"];
  EXPECT_EQ(c, tuple3(10, 200, 3));
  // Truncation yields integers, not floats with a zero fraction.
  EXPECT_TRUE(c[0].is_int());
}

TEST(DispParam, LaterCallsKeepTheFirstDefaults) {
  auto f = frame_640x480();
  f->set_disp_param();
  // dp already exists, so the uint16 call does not rebuild the defaults and line_color stays at
  // the 8-bit (0, 0, 255).
  f->set_disp_param(nullptr, nullptr, std::nullopt, "uint16");
  EXPECT_EQ(f->get("dp")["line_color"], tuple3(0, 0, 255));
  // An option once taken stays when a later configuration lacks it.
  f->set_disp_param(cfg_with({{"line_thick", 5}}).get());
  f->set_disp_param(cfg_with({{"show_rgb_main", false}}).get());
  EXPECT_EQ(f->get("dp")["line_thick"], Value(5));
  EXPECT_EQ(f->get("dp")["show_rgb_main"], Value(false));
}

TEST(DispParam, DepthWindowIsDividedOnAFreshCopy) {
  auto f = RGBD::create({.depth = ramp_depth(10, 10), .depth_unit = 0.5});
  const Value window = Value::list({400, 600, 0, 255});
  auto cfg = cfg_with({{"depth_scale_params", window}});
  // Two passes check that the division starts again from the configuration's values each time: 400
  // / 0.5 = 800.0 and 600 / 0.5 = 1200.0, never 1600.0.
  for (int call = 0; call < 2; ++call) {
    f->set_disp_param(cfg.get());
    const Value stored = f->get("dp")["depth_scale_params"];
    EXPECT_EQ(stored, Value::list({800.0, 1200.0, 0, 255}));
    // Divided values become floats, while the third and fourth values keep the integer type they
    // were given.
    EXPECT_TRUE(stored[0].is_float() && stored[1].is_float() && stored[2].is_int());
    EXPECT_FALSE(stored.is(window));
  }
  // The configuration's own list is not touched.
  EXPECT_EQ(cfg->get("depth_scale_params"), Value::list({400, 600, 0, 255}));
}

TEST(DispParam, ConfigurationWithoutDepthWindowKeepsTheStoredOne) {
  auto f = frame_640x480();
  f->set_disp_param(cfg_with({{"line_thick", 3}}).get());
  // The defaults for uint8 remain when the configuration brings no depth window.
  EXPECT_EQ(f->get("dp")["depth_scale_params"], Value::tuple({600.0, 1200.0, 0.255, 242.25}));
  EXPECT_NO_THROW(f->rgbd_disp({.args = cfg_with({{"line_thick", 1}}).get()}));
}

TEST(DispParam, DepthUnitOptionIsAddedLast) {
  // The frame's depth_unit 2 sets the divisor, not the option 0.1: 400 / 2 = 200.0.
  auto f = RGBD::create({.depth = ramp_depth(10, 10), .depth_unit = 2});
  f->set_disp_param(
      cfg_with({{"depth_scale_params", Value::list({400, 600, 0, 255})}, {"depth_unit", 0.1}}).get());
  const Dict& dp = f->get("dp").as_dict();
  // The ten defaults plus depth_unit, which is appended.
  ASSERT_EQ(dp.size(), 11u);
  EXPECT_EQ(dp.keys().back(), Value("depth_unit"));
  EXPECT_EQ(dp.at(Value("depth_unit")), Value(0.1));
  EXPECT_EQ(dp.at(Value("depth_scale_params")), Value::list({200.0, 300.0, 0, 255}));
}

TEST(DispParam, GripsAndMaskDoNotMatter) {
  auto a = frame_640x480(), b = frame_640x480();
  GripList grips({{{{0, 0}, {5, 5}}, 1}});
  // An all-ones mask and one grip, to show that neither changes the parameters.
  a->set_disp_param(nullptr, &grips, cv::Mat::ones(480, 640, CV_8U));
  b->set_disp_param();
  EXPECT_EQ(a->get("dp"), b->get("dp"));
}

TEST(DispParam, Failures) {
  auto f = frame_640x480();
  // A float display type is rejected before dp is created, as the next check shows.
  EXPECT_THROW(f->set_disp_param(nullptr, nullptr, std::nullopt, "float32"), ValueError);
  EXPECT_FALSE(f->has("dp"));
  // TypeError here comes from the element-type lookup, as this expectation shows.
  EXPECT_THROW(f->set_disp_param(nullptr, nullptr, std::nullopt, "uint9"), TypeError);
  // Options before a malformed colour keep their new values.
  EXPECT_THROW(f->set_disp_param(cfg_with({{"line_thick", 4}, {"bg_color", tuple3("a", 0, 0)}}).get()),
               TypeError);
  EXPECT_EQ(f->get("dp")["line_thick"], Value(4));
  EXPECT_EQ(f->get("dp")["bg_color"], tuple3(0, 255, 0));
  // The frame's depth_unit is what the window is divided by, so 0 here makes the division fail.
  f->depth_unit = 0;
  EXPECT_THROW(f->set_disp_param(cfg_with({{"depth_scale_params", Value::list({1, 2, 3, 4})}}).get()),
               ZeroDivisionError);
  // A plain number is not a sequence.
  EXPECT_THROW(f->set_disp_param(cfg_with({{"depth_scale_params", 5}}).get()), TypeError);
}

// ---- overlays --------------------------------------------------------------------

TEST(Overlays, MaskBlendsHalfWithGreen) {
  auto f = frame_640x480();
  cv::Mat im(1, 4, CV_8UC3);
  im.at<cv::Vec3b>(0, 0) = {10, 200, 255};
  im.at<cv::Vec3b>(0, 1) = {0, 0, 0};
  im.at<cv::Vec3b>(0, 2) = {255, 255, 255};
  im.at<cv::Vec3b>(0, 3) = {7, 7, 7};
  // The marks 1 and 255 both count as non-zero; the 0 leaves pixel 3 unchanged.
  cv::Mat mask = (cv::Mat_<std::uint8_t>(1, 4) << 1, 255, 1, 0);
  const cv::Mat out = f->draw_mask(im, mask);
  EXPECT_EQ(out.data, im.data);
  // 10 / 2 = 5, 200 / 2 + 127.5 = 227.5 truncated to 227, and 255 / 2 = 127.5 truncated to 127.
  EXPECT_EQ(px(im, 0, 0), cv::Vec3b(5, 227, 127));
  EXPECT_EQ(px(im, 1, 0), cv::Vec3b(0, 127, 0));
  // 127.5 + 127.5 = 255 fits in 8 bits exactly.
  EXPECT_EQ(px(im, 2, 0), cv::Vec3b(127, 255, 127));
  EXPECT_EQ(px(im, 3, 0), cv::Vec3b(7, 7, 7));
}

TEST(Overlays, MaskIsCheckedAgainstThePictureFirst) {
  auto f = frame_640x480();
  const cv::Mat im(4, 4, CV_8UC3, cv::Scalar(100, 100, 100));
  // A smaller mask tints the matching top-left pixels; an all-zero one nothing.
  cv::Mat picture = im.clone();
  // A float mask works as well; each 100 becomes 50, and the green 100 becomes 177.5, stored as
  // 177.
  f->draw_mask(picture, cv::Mat::ones(2, 2, CV_32F));
  EXPECT_EQ(px(picture, 1, 1), cv::Vec3b(50, 177, 50));
  EXPECT_EQ(px(picture, 2, 1), cv::Vec3b(100, 100, 100));
  EXPECT_EQ(px(picture, 1, 2), cv::Vec3b(100, 100, 100));
  picture = im.clone();
  f->draw_mask(picture, cv::Mat::zeros(4, 4, CV_8U));
  EXPECT_TRUE(same_pixels(picture, im));
  // A larger mask whose marks all lie inside is fine.
  cv::Mat big = cv::Mat::zeros(6, 6, CV_8U);
  big.at<std::uint8_t>(3, 3) = 1;
  f->draw_mask(picture, big);
  EXPECT_EQ(px(picture, 3, 3), cv::Vec3b(50, 177, 50));
  // A mark outside fails before any pixel changes.
  for (cv::Point outside : {cv::Point(1, 5), cv::Point(5, 1), cv::Point(5, 5)}) {
    picture = im.clone();
    cv::Mat m = cv::Mat::ones(6, 6, CV_8U) * 0;
    m.at<std::uint8_t>(0, 0) = 1;
    m.at<std::uint8_t>(outside) = 1;
    EXPECT_THROW(f->draw_mask(picture, m), IndexError);
    EXPECT_TRUE(same_pixels(picture, im));
  }
  // A three-channel mask is rejected.
  EXPECT_THROW(f->draw_mask(picture, cv::Mat::ones(4, 4, CV_8UC3)), ValueError);
}

TEST(Overlays, WorkspaceOutlineNeedsParametersAndPoints) {
  // A rectangle from (10, 10) to (50, 40). The probes below sit at the midpoint of each edge.
  auto f = frame_640x480(WorkSpace(tramble::Poly{{10, 10}, {50, 10}, {50, 40}, {10, 40}}));
  cv::Mat im = cv::Mat::zeros(60, 60, CV_8UC3);
  // No dp has been created yet.
  EXPECT_THROW(f->draw_workspace(im), ValueError);
  f->set_disp_param();
  const cv::Mat out = f->draw_workspace(im);
  EXPECT_EQ(out.data, im.data);
  for (cv::Point p : {cv::Point(30, 10), cv::Point(50, 25), cv::Point(30, 40), cv::Point(10, 25)})
    EXPECT_EQ(px(im, p.x, p.y), kRed) << p;  // the four edges, the last one closing
  EXPECT_EQ(px(im, 30, 25), cv::Vec3b(0, 0, 0));
  // Thickness 2: a horizontal edge covers two or three rows, never four.
  EXPECT_EQ(px(im, 30, 11), kRed);
  // Three rows below the top edge lies outside a line of thickness 2.
  EXPECT_EQ(px(im, 30, 13), cv::Vec3b(0, 0, 0));

  f->workspace->pts = {{20, 20}};  // one point: a line to itself, a dot
  im = cv::Mat::zeros(60, 60, CV_8UC3);
  f->draw_workspace(im);
  EXPECT_EQ(px(im, 20, 20), kRed);
  // A dot of at most 3 x 3 pixels, each with three non-zero channels.
  EXPECT_LE(cv::countNonZero(im.reshape(1)), 3 * 9);
  f->workspace->pts.clear();
  EXPECT_THROW(f->draw_workspace(im), IndexError);
  f->workspace = nullptr;
  EXPECT_THROW(f->draw_workspace(im), ValueError);
}

// Records how it is sorted.
class RecordingGrips : public GripList {
 public:
  using GripList::GripList;
  // Records the direction of each sort before delegating.
  std::shared_ptr<const GripContainer> sort(bool descending) const override {
    sorts.push_back(descending);
    return GripList::sort(descending);
  }
  mutable std::vector<bool> sorts;
};

TEST(Overlays, GripsAreSortedAscendingAndDrawnInOrder) {
  auto f = RGBD::create();
  cv::Mat im = cv::Mat::zeros(40, 40, CV_8UC3);
  // The empty container is given before set_disp_param runs, so this also checks that no dp is
  // needed.
  RecordingGrips empty(std::vector<Grip>{});
  EXPECT_EQ(f->draw_grip(im, empty).data, im.data);  // no dp needed either
  EXPECT_TRUE(empty.sorts.empty());
  EXPECT_EQ(cv::countNonZero(im.reshape(1)), 0);

  f->set_disp_param();
  // Score 2 horizontal, score 1 vertical: sorted, the vertical one comes
  // first in palette colour 0 and the horizontal one is drawn over it.
  RecordingGrips grips({{{{5, 20}, {35, 20}}, 2}, {{{20, 5}, {20, 35}}, 1}},
                       std::vector<Color>{{0, 0, 255}, {255, 0, 0}});
  f->draw_grip(im, grips);
  EXPECT_EQ(grips.sorts, std::vector<bool>{false});
  EXPECT_EQ(px(im, 20, 10), kRed);
  EXPECT_EQ(px(im, 10, 20), kBlue);
  EXPECT_EQ(px(im, 20, 20), kBlue);
  // Row 21 is covered by the thickness; row 23 is not.
  EXPECT_EQ(px(im, 10, 21), kBlue);  // line_thick 2
  EXPECT_EQ(px(im, 10, 23), cv::Vec3b(0, 0, 0));

  GripList three({{{{1, 1}, {2, 2}, {3, 3}}, 0}});
  EXPECT_THROW(f->draw_grip(im, three), ValueError);
  // A palette with fewer colours than grips fails with IndexError when the grip's colour is looked
  // up.
  GripList no_colour({{{{1, 1}, {2, 2}}, 0}}, std::vector<Color>{});
  EXPECT_THROW(f->draw_grip(im, no_colour), IndexError);
}

TEST(Overlays, PointAndSuctionsAreTiltedCrosses) {
  // Neither draw_pt nor draw_suction reads dp, so this frame never gets one.
  auto f = RGBD::create();  // neither needs dp
  cv::Mat pt_im = cv::Mat::zeros(40, 40, CV_8UC3), expected = pt_im.clone();
  EXPECT_EQ(f->draw_pt(pt_im, {20, 20}).data, pt_im.data);
  cv::drawMarker(expected, {20, 20}, cv::Scalar(0, 0, 255), cv::MARKER_TILTED_CROSS, 10, 1);
  EXPECT_TRUE(same_pixels(pt_im, expected));
  EXPECT_EQ(px(pt_im, 23, 23), kRed);

  cv::Mat s_im = cv::Mat::zeros(40, 40, CV_8UC3);
  SuctionList suctions({{{20, 20}, 0.5}}, std::vector<Color>{{255, 0, 0}});
  f->draw_suction(s_im, suctions);
  expected = cv::Mat::zeros(40, 40, CV_8UC3);
  cv::drawMarker(expected, {20, 20}, cv::Scalar(255, 0, 0), cv::MARKER_TILTED_CROSS, 10, 2);
  EXPECT_TRUE(same_pixels(s_im, expected));
  // Same cross, thicker.
  cv::Mat thin, thick;
  cv::cvtColor(pt_im, thin, cv::COLOR_BGR2GRAY);
  cv::cvtColor(s_im, thick, cv::COLOR_BGR2GRAY);
  thin = thin > 0;
  thick = thick > 0;
  // Every pixel of the thin cross is also in the thick one, and the thick one has more.
  EXPECT_EQ(cv::countNonZero(thin & ~thick), 0);
  EXPECT_GT(cv::countNonZero(thick), cv::countNonZero(thin));

  // An empty suction container leaves the picture unchanged.
  SuctionList none(std::vector<Suction>{});
  const cv::Mat before = s_im.clone();
  f->draw_suction(s_im, none);
  EXPECT_TRUE(same_pixels(s_im, before));
}

// ---- views -------------------------------------------------------------------------

TEST(Views, JetViewIsTheColourMapOfTheInvertedDepth) {
  cv::Mat u8(37, 53, CV_8U);
  // Random 8-bit depth; the crop below checks that a view with a row stride works the same as the
  // whole picture.
  cv::randu(u8, 0, 256);
  cv::Mat expected;
  cv::applyColorMap(255 - u8, expected, cv::COLORMAP_JET);
  EXPECT_TRUE(same_pixels(frame_common::jet_depth_view(u8), expected));
  EXPECT_TRUE(same_pixels(frame_common::jet_depth_view(u8(cv::Rect(3, 2, 20, 30))),
                          expected(cv::Rect(3, 2, 20, 30))));
}

// ---- disp and depth_disp ------------------------------------------------------------

// Rows and columns 3 .. size - 4: away from the full-image outline.
cv::Mat inner(const cv::Mat& m) { return m(cv::Rect(3, 3, m.cols - 6, m.rows - 6)); }

// The grey and jet depth views by their formulas.
struct DepthViews {
  // The two depth views computed directly from depth_U8, to compare against the renderers.
  cv::Mat grey, jet;
};
DepthViews formula_views(const RGBD& f) {
  const cv::Mat u8 = f.depth_U8();
  DepthViews v;
  cv::cvtColor(u8, v.grey, cv::COLOR_GRAY2BGR);
  // The jet view maps 255 - depth, so near depth (low values) shows at the red end of the map.
  cv::applyColorMap(255 - u8, v.jet, cv::COLORMAP_JET);
  return v;
}

TEST(Disp, ModesFollowTheFormulas) {
  auto f = frame_640x480();
  const auto [grey, jet] = formula_views(*f);
  // One expected picture per mode; depth_norm is compared against Mavren's normal map of the raw
  // depth.
  const std::vector<std::pair<std::string, cv::Mat>> cases{
      {"rgb", f->bgr()},
      {"depth", grey},
      {"depth_jet", jet},
      {"depth_norm", tramble::Mavren().get_mat_normal_map_U8(*f->depth)}};
  for (const auto& [mode, view] : cases) {
    const cv::Mat out = f->disp({}, mode);
    EXPECT_EQ(out.type(), CV_8UC3) << mode;
    // inner() skips the three outer rows and columns, where the full-image outline is drawn.
    EXPECT_TRUE(same_pixels(inner(out), inner(view))) << mode;
    EXPECT_EQ(px(out, 0, 240), kRed) << mode;  // the outline
  }
  EXPECT_THROW(f->disp({}, "depth_color"), ValueError);
  // A frame without images cannot be shown.
  EXPECT_THROW(RGBD::create()->disp(), ValueError);
}

TEST(Disp, OneImageShowsInEveryMode) {
  auto colour = RGBD::create({.rgb = pattern_rgb(20, 30)});
  auto depth = RGBD::create({.depth = ramp_depth(20, 30)});
  const cv::Mat grey = formula_views(*depth).grey;
  // "other" is not a mode, but a frame with one image shows that image whatever the mode.
  for (const char* mode : {"rgb", "depth", "depth_jet", "depth_norm", "other"}) {
    EXPECT_TRUE(same_pixels(inner(colour->disp({}, mode)), inner(colour->bgr()))) << mode;
    EXPECT_TRUE(same_pixels(inner(depth->disp({}, mode)), inner(grey))) << mode;
  }
}

TEST(Disp, RedsShowInTheThirdChannel) {
  // The frame stores red-green-blue, so red must appear in the third channel of the blue-green-red
  // picture.
  cv::Mat rgb(10, 10, CV_8UC3, cv::Scalar(255, 0, 0));  // pure red, red-green-blue
  cv::Mat depth(10, 10, CV_16U, cv::Scalar(0));
  // Depth 0 elsewhere: per the comments below, depth_U8 gives 5 there, as at depth_min, and 250 at
  // 5000, beyond depth_max.
  depth.at<std::uint16_t>(5, 6) = 5000;
  auto f = RGBD::create({.rgb = rgb, .depth = depth});
  EXPECT_EQ(px(f->disp({}, "rgb"), 5, 5), kRed);
  cv::Mat ends(1, 2, CV_8U), colours;
  ends.at<std::uint8_t>(0, 0) = 250;  // 255 - 5: no depth shows like depth_min
  ends.at<std::uint8_t>(0, 1) = 5;    // 255 - 250: beyond depth_max
  cv::applyColorMap(ends, colours, cv::COLORMAP_JET);
  const cv::Mat jet = f->disp({}, "depth_jet");
  EXPECT_EQ(px(jet, 5, 5), colours.at<cv::Vec3b>(0, 0));
  EXPECT_GT(px(jet, 5, 5)[2], 100);  // the near end is red
  EXPECT_EQ(px(jet, 6, 5), colours.at<cv::Vec3b>(0, 1));
  const cv::Mat grey = f->disp({}, "depth");
  EXPECT_EQ(px(grey, 5, 5), cv::Vec3b(5, 5, 5));
  EXPECT_EQ(px(grey, 6, 5), cv::Vec3b(250, 250, 250));
}

TEST(Disp, OverlaysStackInOrderAndLeaveTheFrameAlone) {
  auto f = frame_640x480();
  const cv::Mat rgb = f->rgb->clone(), depth = f->depth->clone();
  cv::Mat mask = cv::Mat::zeros(480, 640, CV_8U);
  mask(cv::Rect(80, 80, 40, 40)) = 1;
  SuctionList suctions({{{100, 100}, 0}}, std::vector<Color>{{255, 0, 0}});
  // The suction cross, the red point and the tint all cover pixel (100, 100); the suction, drawn
  // last, wins.
  const cv::Mat out = f->disp({.mask = mask, .pt = cv::Point(100, 100), .suctions = &suctions});
  EXPECT_EQ(px(out, 100, 100), kBlue);  // suction over point over tint
  const cv::Mat with_pt = f->disp({.mask = mask, .pt = cv::Point(100, 100)});
  EXPECT_EQ(px(with_pt, 100, 100), kRed);
  // The pattern at x 85, y 110 is red-green-blue (85, 220, 195), i.e. blue-green-red (195, 220,
  // 85), which the tint turns into (97, 237, 42).
  EXPECT_EQ(px(with_pt, 85, 110), cv::Vec3b(195 / 2, 220 / 2 + 127, 85 / 2));  // bgr (195, 220, 85) tinted
  // The frame's own images are left unchanged by rendering.
  EXPECT_TRUE(same_pixels(*f->rgb, rgb));
  EXPECT_TRUE(same_pixels(*f->depth, depth));
  // Without a work space disp fails.
  f->workspace = nullptr;
  EXPECT_THROW(f->disp(), ValueError);
}

TEST(DepthDisp, JetByDefaultGreyOnRequestNoOutline) {
  auto f = frame_640x480();
  const auto [grey, jet] = formula_views(*f);
  // No outline: the whole picture equals the formula view, borders included.
  EXPECT_TRUE(same_pixels(f->depth_disp(), jet));
  EXPECT_TRUE(same_pixels(f->depth_disp({}, false), grey));
  auto cfg = cfg_with({{"show_depth_jet", false}});
  // Without an explicit show_jet argument, the configuration's show_depth_jet false selects grey.
  EXPECT_TRUE(same_pixels(f->depth_disp({.args = cfg.get()}), grey));
  EXPECT_TRUE(same_pixels(f->depth_disp({}, true), jet));
  cv::Mat mask = cv::Mat::zeros(480, 640, CV_8U);
  mask.at<std::uint8_t>(7, 9) = 1;
  const cv::Mat tinted = f->depth_disp({.mask = mask}, false);
  const std::uint8_t g = grey.at<cv::Vec3b>(7, 9)[0];
  EXPECT_EQ(px(tinted, 9, 7), cv::Vec3b(g / 2, static_cast<uchar>(0.5 * g + 127.5), g / 2));
  // A frame without depth cannot show depth.
  EXPECT_THROW(RGBD::create({.rgb = pattern_rgb(5, 5)})->depth_disp(), ValueError);
}

// ---- rgb_disp and rgbd_disp -------------------------------------------------------------

TEST(RgbDisp, ColourWithOverlaysNoOutline) {
  auto f = frame_640x480();
  cv::Mat out = f->rgb_disp();
  EXPECT_TRUE(same_pixels(out, f->bgr()));
  // The returned picture is separate from the frame's colour image.
  out.setTo(cv::Scalar(1, 2, 3));
  EXPECT_TRUE(same_pixels(*f->rgb, pattern_rgb(480, 640)));
  EXPECT_THROW(RGBD::create({.depth = ramp_depth(5, 5)})->rgb_disp(), ValueError);
}

// The side stack as the composition scales it: `upper` above `lower`, to
// `height` rows.
cv::Mat scaled_stack(const cv::Mat& upper, const cv::Mat& lower, int height) {
  cv::Mat stack, out;
  cv::vconcat(upper, lower, stack);
  // The stack is scaled to `height` rows with its width in proportion, truncated: 640 x 960
  // becomes 320 x 480.
  const int width = static_cast<int>(static_cast<double>(stack.cols) / stack.rows * height);
  cv::resize(stack, out, {width, height}, 0, 0, cv::INTER_CUBIC);
  return out;
}

TEST(RgbdDisp, FullImageWorkspaceGives480By960) {
  auto f = frame_640x480();
  // A 640 x 480 main view plus a 320-wide side stack gives 960 columns.
  const cv::Mat out = f->rgbd_disp();
  ASSERT_EQ(out.rows, 480);
  ASSERT_EQ(out.cols, 960);
  EXPECT_TRUE(same_pixels(out(cv::Rect(3, 3, 630, 470)), f->bgr()(cv::Rect(3, 3, 630, 470))));
  const cv::Mat side = scaled_stack(f->depth_disp({}, false), f->depth_disp({}, true), 480);
  ASSERT_EQ(side.cols, 320);
  // Side column 3 is picture column 643; the first three columns are skipped because the outline
  // at the seam covers them.
  EXPECT_TRUE(same_pixels(out(cv::Rect(643, 0, 317, 480)), side(cv::Rect(3, 0, 317, 480))));
  EXPECT_EQ(px(out, 640, 240), kRed);  // the right edge lies on the seam
}

TEST(RgbdDisp, WorkspaceBoxStackIsEnlarged) {
  // The box (100, 50) to (300, 150) is 200 x 100; its stack is 200 x 200 and is scaled to 480 x
  // 480, giving 640 + 480 = 1120 columns.
  auto f = frame_640x480(WorkSpace(std::nullopt, Box{100, 50, 300, 150}));
  const cv::Mat out = f->rgbd_disp();
  EXPECT_EQ(out.rows, 480);
  EXPECT_EQ(out.cols, 1120);
  const cv::Rect box(100, 50, 200, 100);
  const cv::Mat side = scaled_stack(f->depth_disp({}, false)(box), f->depth_disp({}, true)(box), 480);
  EXPECT_TRUE(same_pixels(out(cv::Rect(640, 0, 480, 480)), side));
  EXPECT_EQ(px(out, 200, 50), kRed);

  f->set_disp_param(cfg_with({{"show_rgb_main", false}}).get());
  const cv::Mat grey_main = f->rgbd_disp();
  const cv::Mat grey = f->depth_disp({}, false);
  // Rows 200 onward lie below the box and its outline, where the grey main view is unchanged.
  EXPECT_TRUE(same_pixels(grey_main(cv::Rect(0, 200, 640, 280)), grey(cv::Rect(0, 200, 640, 280))));
  EXPECT_TRUE(same_pixels(grey_main(cv::Rect(640, 0, 480, 480)),
                          scaled_stack(f->bgr()(box), f->depth_disp({}, true)(box), 480)));
}

TEST(RgbdDisp, Failures) {
  auto f = frame_640x480();
  f->workspace = nullptr;
  EXPECT_THROW(f->rgbd_disp(), ValueError);
  // dp exists even though the call failed on the missing work space.
  EXPECT_TRUE(f->has("dp"));  // set before the work space is read
  EXPECT_THROW(RGBD::create({.rgb = pattern_rgb(5, 5)})->rgbd_disp(), ValueError);
  EXPECT_THROW(RGBD::create({.depth = ramp_depth(5, 5)})->rgbd_disp(), ValueError);
  // A box from x 100 to x 100 has zero width and so no pixels.
  auto g = frame_640x480(WorkSpace(std::nullopt, Box{100, 50, 100, 150}));
  EXPECT_THROW(g->rgbd_disp(), ValueError);
  auto h = frame_640x480();
  // The mask has one row more than the picture, and that row is marked.
  EXPECT_THROW(h->rgbd_disp({.mask = cv::Mat::ones(481, 640, CV_8U)}), IndexError);
}

class RgbdBackground : public ::testing::Test {
 protected:
  // Foreground (depth 100 above the background) in columns 0 .. 319.
  std::shared_ptr<RGBD> frame() {
    cv::Mat bg = ramp_depth(480, 640);
    bg(cv::Rect(0, 0, 320, 480)) += 100;
    auto f = RGBD::create({.rgb = pattern_rgb(480, 640), .depth = ramp_depth(480, 640), .depth_bg = bg});
    f->has_bg = true;
    return f;
  }
};

TEST_F(RgbdBackground, BackgroundPixelsShowBgColourInTheCrops) {
  auto f = frame();
  const cv::Mat out = f->rgbd_disp();
  // Picture column 900 is side-stack column 260, image column 520 at scale 2: the background half.
  // Row 100 is in the grey crop, row 350 in the jet crop.
  EXPECT_EQ(px(out, 900, 100), kGreen);  // grey crop, background half
  EXPECT_EQ(px(out, 900, 350), kGreen);  // jet crop
  EXPECT_NE(px(out, 700, 100), kGreen);  // foreground half
  // The main colour view keeps its real colours because the colour crop was cloned.
  EXPECT_TRUE(same_pixels(out(cv::Rect(320, 3, 300, 470)),
                          f->bgr()(cv::Rect(320, 3, 300, 470))));  // main: real colours
  f->set_disp_param(cfg_with({{"show_rgb_main", false}, {"bg_color", tuple3(1, 2, 3)}}).get());
  const cv::Mat grey_main = f->rgbd_disp();
  // With grey as the main view, the shared grey-crop pixels carry bg_color into the main view at x
  // 500.
  EXPECT_EQ(px(grey_main, 500, 100), cv::Vec3b(1, 2, 3));
  EXPECT_EQ(px(grey_main, 900, 100), cv::Vec3b(1, 2, 3));  // colour crop
  EXPECT_NE(px(grey_main, 100, 100), cv::Vec3b(1, 2, 3));
}

TEST_F(RgbdBackground, NoPaintWithoutHasBgOrWithoutBackgroundDepth) {
  const cv::Mat plain = frame_640x480()->rgbd_disp();
  auto f = frame();
  f->has_bg = false;
  // has_bg false disables the painting even when a background depth map is present.
  EXPECT_TRUE(same_pixels(f->rgbd_disp(), plain));
  auto colour_only = RGBD::create(
      {.rgb = pattern_rgb(480, 640), .depth = ramp_depth(480, 640), .rgb_bg = pattern_rgb(480, 640)});
  colour_only->has_bg = true;
  EXPECT_TRUE(same_pixels(colour_only->rgbd_disp(), plain));
}

TEST(RgbdDisp, OverlaysLandOnTheMainViewGripsEverywhere) {
  auto f = frame_640x480();
  const cv::Mat plain = f->rgbd_disp();
  cv::Mat mask = cv::Mat::zeros(480, 640, CV_8U);
  mask(cv::Rect(300, 300, 10, 10)) = 1;
  SuctionList suctions({{{50, 400}, 0}});
  const cv::Mat marked = f->rgbd_disp({.mask = mask, .pt = cv::Point(400, 100), .suctions = &suctions});
  // The mask, point and suction leave the whole side stack unchanged.
  EXPECT_TRUE(same_pixels(marked(cv::Rect(640, 0, 320, 480)), plain(cv::Rect(640, 0, 320, 480))));
  EXPECT_NE(px(marked, 305, 305), px(plain, 305, 305));
  EXPECT_EQ(px(marked, 400, 100), kRed);

  GripList grips({{{{100, 100}, {500, 100}}, 0}}, std::vector<Color>{{255, 0, 0}});
  const cv::Mat gripped = f->rgbd_disp({.grips = &grips});
  EXPECT_EQ(px(gripped, 300, 100), kBlue);
  // The grip at y 100, x 100 to 500 appears at half scale in the upper grey crop (row 50) and, 240
  // rows lower, in the jet crop.
  EXPECT_NE(px(gripped, 640 + 150, 50), px(plain, 640 + 150, 50));              // grey crop
  EXPECT_NE(px(gripped, 640 + 150, 240 + 50), px(plain, 640 + 150, 240 + 50));  // jet crop
}

TEST(RgbdDisp, ConcurrentRenderersEachUseTheirOwnConfiguration) {
  auto f = frame_640x480();
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    // Each thread has its own line_color (40t, 0, 0) and alternates disp and rgbd_disp. Any
    // outline pixel at (0, 240) in another thread's colour counts as wrong.
    threads.emplace_back([&, t] {
      auto cfg = cfg_with(
          {{"line_color", tuple3(40 * t, 0, 0)}, {"depth_scale_params", Value::list({400, 600, 0, 255})}});
      for (int i = 0; i < 8; ++i) {
        const cv::Mat out =
            (i % 2) ? f->rgbd_disp({.args = cfg.get()}) : f->disp({.args = cfg.get()}, "depth");
        if (px(out, 0, 240) != cv::Vec3b(static_cast<uchar>(40 * t), 0, 0)) ++wrong[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// ---- show --------------------------------------------------------------------------------

TEST(Show, HandsThePictureOfDispToTheWindow) {
  // A scripted window backend stands in for real windows and is replaced by the previous one
  // before the checks.
  auto windows = std::make_shared<tramble::ScriptedWindows>();
  auto previous = tramble::set_image_windows(windows);
  auto f = frame_640x480();
  cv::Mat mask = cv::Mat::zeros(480, 640, CV_8U);
  mask.at<std::uint8_t>(9, 9) = 1;
  f->show();
  f->show("other", {.mask = mask});
  tramble::set_image_windows(previous);
  auto w = windows->windows();
  ASSERT_EQ(w.count("viewer"), 1u);
  EXPECT_TRUE(same_pixels(w["viewer"].image, f->disp()));
  EXPECT_TRUE(same_pixels(w["other"].image, f->disp({.mask = mask})));
  // show opens one window per title and records one call for each.
  EXPECT_EQ(windows->calls(), (std::vector<std::string>{"show viewer", "show other"}));
}

// A real OpenCV window (runs under Xvfb).
TEST(Show, OpensTheViewerWindow) {
  // Skipped when no display is available.
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  auto previous = tramble::set_image_windows(nullptr);
  auto f = frame_640x480();
  f->show();
  f->show();  // the same window, a new picture
  // waitKey gives the window time to process its events before its properties are read.
  for (int i = 0; i < 5; ++i) cv::waitKey(20);
  EXPECT_GE(cv::getWindowProperty("viewer", cv::WND_PROP_VISIBLE), 0);
  const cv::Rect r = cv::getWindowImageRect("viewer");
  EXPECT_GT(r.width, 0);
  cv::destroyWindow("viewer");
  tramble::set_image_windows(previous);
}

}  // namespace
}  // namespace mylo::duskel
