// Display layer of duskel's frame: display parameters, renderers, overlays.
#include "mylo/utils/frame_common/internal/rgbd_display.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <string>

#include "mylo/utils/duskel/rgbd.hpp"
#include "mylo/utils/tramble/arrays/mat_helpers.hpp"
#include "mylo/utils/tramble/display/thickness.hpp"
#include "mylo/utils/tramble/display/window.hpp"
#include "mylo/utils/tramble/geometry/polyutils.hpp"
#include "mylo/utils/tramble/values/arith.hpp"
#include "mylo/utils/tramble/values/dtype.hpp"

namespace mylo::duskel {

namespace {

using tramble::detail::cv_checked;

// ---- display parameters ----------------------------------------------------------

// The largest value of the display element type and that value over 255.
struct DispScale {
  Value vmax;  // an exact integer (beyond 64 bits for uint64)
  double vmax_real;
  double vscale;
};

// Looks up the element type by name and fails with ValueError for a non-integer type before
// anything else happens, so refresh_dp can call this ahead of touching dp.
DispScale disp_scale(std::string_view disp_dtype) {
  const ElementType& t = element_type(disp_dtype);
  if (!t.is_integer())
    throw ValueError(fmt::format("the display element type must be an integer type, not {}", disp_dtype));
  // Signed types give up one bit to the sign: uint8 has 8 value bits (vmax 255), int16 has 15
  // (vmax 32767).
  const int value_bits = t.kind == ElementKind::Unsigned ? t.bits : t.bits - 1;
  // A 64-bit shift of 1 is undefined in C++, so 64 value bits take the type's maximum directly.
  const std::uint64_t vmax =
      value_bits == 64 ? std::numeric_limits<std::uint64_t>::max() : (std::uint64_t{1} << value_bits) - 1;
  // Correctly rounded vmax / 255, as a division of two whole numbers gives it.
  const auto vscale = static_cast<double>(static_cast<long double>(vmax) / 255.0L);
  // vmax_real is the rounded double of vmax, used by the depth defaults; for uint64 it is not
  // exactly vmax.
  return {Value(vmax), static_cast<double>(vmax), vscale};
}

Value colour_tuple(const Value& a, const Value& b, const Value& c) { return Value::tuple({a, b, c}); }

// The insertion order of these keys is the key order of dp. For uint8 (vmax 255) the depth window
// is (600.0, 1200.0, 0.255, 242.25).
Value default_dp(const DispScale& s) {
  const Value vmax = s.vmax;
  Value dp = Value::dict();
  Dict& d = dp.as_dict();
  d.set("depth_scale_params",
        Value::tuple({Value(600.0), Value(1200.0), Value(0.001 * s.vmax_real), Value(0.95 * s.vmax_real)}));
  d.set("line_color", colour_tuple(0, 0, vmax));
  d.set("line_thick", 2);
  d.set("bg_color", colour_tuple(0, vmax, 0));
  d.set("bg_depth_diff_thres", 20);
  d.set("show_depth_jet", true);
  d.set("show_rgb_main", true);
  d.set("text_color", colour_tuple(vmax, vmax, 0));
  d.set("text_scale", 0.8);
  d.set("show_grip_scores", false);
  return dp;
}

// A colour option as a tuple of integers: each component times vscale,
// truncated toward zero.
Value scaled_colour(const Value& option, double vscale) {
  std::vector<Value> out;
  // Each component is multiplied and then cut toward zero: with uint16 (vscale 257) the colour (1,
  // 2, 3) becomes (257, 514, 771); with uint8 (vscale 1) 10.6 becomes 10.
  for (double c : tramble::color_from_value(option)) out.emplace_back(trunc_to_int64(c * vscale));
  return Value::tuple(std::move(out));
}

// A new list of the option's values, the first two divided by depth_unit.
Value scaled_depth_window(const Value& option, double depth_unit) {
  // Checked before any value is read, so a plain number such as 5 raises TypeError.
  if (!option.is_sequence())
    throw TypeError("depth_scale_params must be a list or tuple, not " + option.type_name());
  // A copy of the items, so the option's own list is left as it was and dp gets a new list on
  // every call.
  std::vector<Value> values = option.items();
  if (values.size() < 2)
    throw IndexError(fmt::format("depth_scale_params needs at least two values, got {}", values.size()));
  // Only the first two values are divided; the rest are kept as they are. Each result is a float:
  // with depth_unit 0.5, 400 becomes 800.0.
  for (std::size_t i = 0; i < 2; ++i) {
    if (!values[i].is_number())
      throw TypeError("depth_scale_params values must be numbers, not " + values[i].type_name());
    // Checked inside the loop after the type check, so a first value that is not a number raises
    // TypeError even when depth_unit is 0.
    if (depth_unit == 0) throw ZeroDivisionError("float division by zero");
    values[i] = Value(values[i].as_float() / depth_unit);
  }
  return Value::list(std::move(values));
}

// Copies the display options `args` carries into dp, in the fixed order.
void update_dp(Dict& dp, const tramble::BasDataObj& args, double vscale, double depth_unit) {
  // The depth window is handled first and divided by the frame's depth_unit. A "depth_unit" option
  // is only copied into dp later and plays no part in this division.
  if (args.has("depth_scale_params"))
    dp.set("depth_scale_params", scaled_depth_window(args.get("depth_scale_params"), depth_unit));
  // Keys that dp does not hold yet, such as depth_unit, are appended after the defaults. A failure
  // partway leaves the options copied before it in dp.
  static constexpr const char* kOptions[] = {
      "line_color", "line_thick",    "bg_color",   "bg_depth_diff_thres", "show_depth_jet",
      "depth_unit", "show_rgb_main", "text_color", "text_scale",          "show_grip_scores"};
  for (const char* name : kOptions) {
    if (!args.has(name)) continue;
    const std::string_view key = name;
    const bool colour = key == "line_color" || key == "bg_color" || key == "text_color";
    // Only the three colours are rescaled; every other option is stored as the same Value the
    // configuration holds.
    dp.set(name, colour ? scaled_colour(args.get(name), vscale) : args.get(name));
  }
}

// ---- values of dp ---------------------------------------------------------------

// A drawing colour of 1 to 4 numbers.
cv::Scalar colour_of(const Dict& dp, const char* key) {
  // Components beyond those given stay 0 in the Scalar, so a three-number colour draws with a
  // fourth component of 0.
  const tramble::DrawColor c = tramble::color_from_value(dp.at(Value(key)));
  if (c.empty() || c.size() > 4)
    throw ValueError(fmt::format("dp['{}'] must hold 1 to 4 numbers, not {}", key, c.size()));
  cv::Scalar out;
  for (std::size_t i = 0; i < c.size(); ++i) out[static_cast<int>(i)] = c[i];
  return out;
}

std::int64_t thickness_of(const Dict& dp) {
  const Value& v = dp.at(Value("line_thick"));
  // A bool is accepted as an integer and gives 0 or 1.
  if (!v.is_int() && !v.is_bool())
    throw TypeError("dp['line_thick'] must be an integer, not " + v.type_name());
  return v.as_int();
}

double number_of(const Dict& dp, const char* key) {
  const Value& v = dp.at(Value(key));
  if (!v.is_number()) throw TypeError(fmt::format("dp['{}'] must be a number, not {}", key, v.type_name()));
  // Integers come back as doubles.
  return v.as_float();
}

// Any truthy value counts as true, not only a bool.
bool flag_of(const Dict& dp, const char* key) { return dp.at(Value(key)).truthy(); }

// ---- overlays --------------------------------------------------------------------

void check_picture(const cv::Mat& im) {
  if (im.empty()) throw ValueError("cannot draw on an empty picture");
}

// Calls f(y, x) for every non-zero element of the one-channel `mask` within
// its first `rows` rows and `cols` columns.
template <class F>
void for_marked(const cv::Mat& mask, int rows, int cols, F&& f) {
  // visit_depth calls the lambda with the element type of the mask, so masks of any depth (8-bit,
  // float and others) are read in their own type. The caller must pass rows and cols no larger
  // than the mask's own.
  tramble::detail::visit_depth(mask.depth(), [&]<class T>(T) {
    for (int y = 0; y < rows; ++y) {
      const T* m = mask.ptr<T>(y);
      for (int x = 0; x < cols; ++x)
        if (m[x] != T(0)) f(y, x);
    }
  });
}

}  // namespace

// ---- display parameters ----------------------------------------------------------

void RGBD::set_disp_param(const tramble::BasDataObj* args, const GripContainer*,
                          const std::optional<cv::Mat>&, std::string_view disp_dtype) {
  // The returned copy is discarded; only the update of the stored dp matters here.
  refresh_dp(args, disp_dtype);
}

Dict RGBD::refresh_dp(const tramble::BasDataObj* args, std::string_view disp_dtype) {
  // Computed before the lock and before dp exists, so an unusable disp_dtype leaves the frame
  // without dp.
  const DispScale s = disp_scale(disp_dtype);
  // Creating, reading and updating dp all happen under one lock, so concurrent renderers never see
  // a half-updated dictionary.
  std::lock_guard lock(dp_lock_.m);
  // The defaults are set only once. A later call with another disp_dtype still scales colours by
  // its own vscale but keeps the first defaults.
  if (!BasDataObj::has("dp")) BasDataObj::set("dp", default_dp(s));
  // The Value refers to the dictionary stored in the frame, so update_dp changes dp in place.
  const Value dp = BasDataObj::get("dp");
  if (!dp.is_dict()) throw TypeError("RGBD.dp must be a dict, not " + dp.type_name());
  if (args) update_dp(dp.as_dict(), *args, s.vscale, depth_unit);
  // Built while the lock is still held; the caller draws with this copy after the lock is
  // released.
  return dp.as_dict();
}

Dict RGBD::dp_snapshot() const {
  std::lock_guard lock(dp_lock_.m);
  // The draw_* methods that need dp fail here until a renderer or set_disp_param has created it.
  if (!BasDataObj::has("dp")) throw ValueError("the frame has no display parameters: render it first");
  const Value dp = BasDataObj::get("dp");
  if (!dp.is_dict()) throw TypeError("RGBD.dp must be a dict, not " + dp.type_name());
  return dp.as_dict();
}

// ---- overlays --------------------------------------------------------------------

cv::Mat& RGBD::outline(cv::Mat& im, const Dict& dp) const {
  if (!workspace) throw ValueError("the frame has no work space");
  check_picture(im);
  frame_common::draw_closed_outline(im, workspace->pts, colour_of(dp, "line_color"), thickness_of(dp));
  return im;
}

cv::Mat& RGBD::grip_lines(cv::Mat& im, const GripContainer& grips, const Dict& dp) const {
  // Returns before sorting and before reading thickness or picture, so an empty container needs
  // neither dp nor a valid picture.
  if (grips.len() == 0) return im;
  // Sorted with false (ascending); the grips are drawn in that order, so each later grip is
  // painted over the earlier ones.
  const auto sorted = grips.sort(false);
  const int thick = tramble::checked_thickness(thickness_of(dp));
  check_picture(im);
  for (std::int64_t i = 0; i < sorted->len(); ++i) {
    const std::vector<cv::Point> pts = sorted->pts(i);
    if (pts.size() != 2)
      throw ValueError(fmt::format("grip {} must have exactly two points, not {}", i, pts.size()));
    const tramble::Color c = sorted->disp_color(i);
    // cv_checked wraps the OpenCV call under the name "line".
    cv_checked("line", [&] { cv::line(im, pts[0], pts[1], cv::Scalar(c[0], c[1], c[2]), thick); });
  }
  return im;
}

cv::Mat RGBD::draw_workspace(cv::Mat im) const { return outline(im, dp_snapshot()); }

cv::Mat RGBD::draw_grip(cv::Mat im, const GripContainer& Grips) const {
  if (Grips.len() == 0) return im;
  return grip_lines(im, Grips, dp_snapshot());
}

cv::Mat RGBD::draw_suction(cv::Mat im, const SuctionContainer& Suctions) const {
  if (Suctions.len() == 0) return im;
  // Sorted the same way as the grips, so the last suction in sorted order ends up on top.
  const auto sorted = Suctions.sort(false);
  check_picture(im);
  for (std::int64_t i = 0; i < sorted->len(); ++i) {
    const cv::Point p = sorted->im_center(i);
    const tramble::Color c = sorted->disp_color(i);
    cv_checked("drawMarker",
               [&] { cv::drawMarker(im, p, cv::Scalar(c[0], c[1], c[2]), cv::MARKER_TILTED_CROSS, 10, 2); });
  }
  return im;
}

cv::Mat RGBD::draw_mask(cv::Mat im, const cv::Mat& mask) const {
  if (mask.dims != 2 || mask.channels() != 1)
    throw ValueError("a mask must be a two-dimensional array of one channel");
  if (im.dims != 2 || im.channels() != 3) throw ValueError("draw_mask draws on a height x width x 3 picture");
  // Marked positions beyond the picture: the rows below it, then the
  // columns to its right.
  auto outside = [](int y, int x) {
    throw IndexError(fmt::format("mask position ({}, {}) lies outside the picture", y, x));
  };
  // The rows below the picture are checked across all mask columns.
  if (mask.rows > im.rows)
    for_marked(mask.rowRange(im.rows, mask.rows), mask.rows - im.rows, mask.cols, outside);
  // The columns to the right are checked only within the picture's rows; the corner beyond both
  // was already covered by the row check.
  if (mask.cols > im.cols)
    for_marked(mask.colRange(im.cols, mask.cols), std::min(mask.rows, im.rows), mask.cols - im.cols, outside);
  tramble::detail::visit_depth(im.depth(), [&]<class T>(T) {
    using tramble::detail::load;
    using tramble::detail::store;
    // Only the overlap of mask and picture is visited, so a smaller mask tints only the matching
    // top-left pixels.
    for_marked(mask, std::min(mask.rows, im.rows), std::min(mask.cols, im.cols), [&](int y, int x) {
      T* px = im.ptr<T>(y, x);
      px[0] = store<T>(0.5 * load(px[0]) + 0.0);
      // The tint adds 127.5 to the second channel only. For example 200 becomes 0.5 * 200 + 127.5
      // = 227.5, stored as 227, and 255 stays 255.
      px[1] = store<T>(0.5 * load(px[1]) + 127.5);
      px[2] = store<T>(0.5 * load(px[2]) + 0.0);
    });
  });
  return im;
}

cv::Mat RGBD::draw_pt(cv::Mat im, cv::Point pt) const {
  check_picture(im);
  cv_checked("drawMarker",
             [&] { cv::drawMarker(im, pt, cv::Scalar(0, 0, 255), cv::MARKER_TILTED_CROSS, 10, 1); });
  return im;
}

cv::Mat& RGBD::overlays(cv::Mat& im, const Dict& dp, const DispArgs& a, bool with_grips) const {
  // The grips come first, so the mask tint, the point and the suctions are drawn over them.
  if (with_grips && a.grips) grip_lines(im, *a.grips, dp);
  if (a.mask) draw_mask(im, *a.mask);
  if (a.pt) draw_pt(im, *a.pt);
  if (a.suctions) draw_suction(im, *a.suctions);
  return im;
}

// ---- renderers -------------------------------------------------------------------

cv::Mat RGBD::depth_view(const Dict& dp, std::optional<bool> show_jet) const {
  // The 8-bit depth picture of the frame; what happens for a frame without depth is left to
  // depth_U8.
  const cv::Mat u8 = depth_U8();
  const bool jet = show_jet ? *show_jet : flag_of(dp, "show_depth_jet");
  return jet ? frame_common::jet_depth_view(u8) : frame_common::grey_depth_view(u8);
}

cv::Mat RGBD::rgb_disp(const DispArgs& a) {
  // Each renderer works from its own snapshot of dp, taken right after this call's configuration
  // was applied.
  const Dict dp = refresh_dp(a.args);
  // bgr() gives a picture that drawing does not write back into the frame's rgb.
  cv::Mat im = bgr();
  return overlays(im, dp, a, true);
}

cv::Mat RGBD::depth_disp(const DispArgs& a, std::optional<bool> show_jet) {
  const Dict dp = refresh_dp(a.args);
  cv::Mat im = depth_view(dp, show_jet);
  return overlays(im, dp, a, true);
}

cv::Mat RGBD::disp(const DispArgs& a, std::string_view mode) {
  const Dict dp = refresh_dp(a.args);
  // The picture for the mode in blue-green-red order. The outline is drawn before the overlays, so
  // they cover it.
  cv::Mat im = frame_common::mode_view(*this, mode, frame_common::ColourOrder::BGR);
  outline(im, dp);
  return overlays(im, dp, a, true);
}

cv::Mat RGBD::rgbd_disp(const DispArgs& a) {
  // dp is created and updated before the work space is checked, so a failing call still leaves dp
  // on the frame.
  const Dict dp = refresh_dp(a.args);
  if (!workspace) throw ValueError("the frame has no work space");
  // The three views with the grips; the grey and jet crops share their
  // views' pixels, the colour crop is a copy.
  const DispArgs grips_only{.grips = a.grips};
  // Each of the three views gets the grips before it is cropped, so grips show in the main view
  // and in both side crops.
  cv::Mat colour = bgr();
  overlays(colour, dp, grips_only, true);
  cv::Mat grey = depth_view(dp, false);
  overlays(grey, dp, grips_only, true);
  cv::Mat jet = depth_view(dp, true);
  overlays(jet, dp, grips_only, true);
  // grey stands in for the depth size, because the crops below use one box for all three views.
  if (grey.size() != colour.size())
    throw ValueError("the colour image and the depth map of the frame differ in size");
  // The box is computed for the colour picture's size; an empty result, such as a zero-width box,
  // fails at the next check.
  const cv::Rect box = workspace_rect(colour);
  if (box.area() == 0) throw ValueError("the work-space box holds no pixel of the frame");
  // The colour crop is cloned so that painting the background does not reach the colour main view.
  // The grey and jet crops share pixels with their views, so with show_rgb_main false the grey
  // main view also shows bg_color inside the box.
  cv::Mat colour_crop = colour(box).clone(), grey_crop = grey(box), jet_crop = jet(box);

  if (has_bg && depth_bg) {
    const cv::Mat fg = get_fg_mask(number_of(dp, "bg_depth_diff_thres"));
    cv::Mat background;
    // background is 255 where the foreground mask is 0 within the box and 0 elsewhere; it limits
    // setTo to those pixels.
    cv_checked("background", [&] { cv::compare(fg(box), 0, background, cv::CMP_EQ); });
    const cv::Scalar bg_color = colour_of(dp, "bg_color");
    for (cv::Mat* crop : {&colour_crop, &grey_crop, &jet_crop}) crop->setTo(bg_color, background);
  }

  const tramble::Mavren mavren;
  const bool rgb_main = flag_of(dp, "show_rgb_main");
  // With show_rgb_main true the grey crop is placed above the jet crop; otherwise the colour crop
  // is placed above it.
  const cv::Mat stack = mavren.concat_fixsize(rgb_main ? grey_crop : colour_crop, jet_crop);
  cv::Mat picture = mavren.concat_fixsize(rgb_main ? colour : grey, stack, "uint8", 1);
  // The main view sits at the picture's origin, so the work-space outline lands at frame
  // coordinates.
  outline(picture, dp);
  // with_grips is false because the grips are already in each view; the mask, point and suctions
  // go on the main view only.
  return overlays(picture, dp, a, false);
}

void RGBD::show(const std::string& title, const DispArgs& a) {
  // disp is called with its default mode "rgb".
  tramble::image_windows()->show(title, disp(a));
}

}  // namespace mylo::duskel
