/*
 * Draws polygon annotations with OpenCV. get_info_from_json fills the class, polygon and colour
 * members and marks them loaded. draw_polys pairs each polygon with its class's colour and passes
 * it to draw_poly, which closes the outline on a cloned image. draw_polys_from_json and
 * draw_polys_on_rgbd first load a file, then draw on a chosen image or on each plane of a frame.
 * Coordinates and thickness are checked before OpenCV sees them, and get_rect_from_poly bounds
 * points through one template shared by integer and float polygons.
 */
#include "mylo/basic/ostrel/baspoly.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "mylo/basic/ostrel/basjson.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/image_file.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo::ostrel {

namespace {

// The thickest line OpenCV draws.
constexpr std::int64_t kMaxThick = 32767;

// cv::Point holds int, and a plain cast of a 64-bit value outside that range would not keep the
// value, so it throws instead; a coordinate of 1 << 40 fails here.
int to_int(std::int64_t v, const char* what) {
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
    throw ValueError(fmt::format("{} {} is beyond the drawing's range", what, v));
  return static_cast<int>(v);
}

cv::Point to_point(const tramble::Point& p) {
  return {to_int(p[0], "coordinate"), to_int(p[1], "coordinate")};
}

// Only the first three components are read, turned into doubles for a cv::Scalar-style colour.
DrawColor to_draw_color(const tramble::Color& c) {
  return {static_cast<double>(c[0]), static_cast<double>(c[1]), static_cast<double>(c[2])};
}

template <class T>
tramble::BoxT<T> rect_of(const tramble::PolyT<T>& poly) {
  // Checked first because the box is seeded from poly[0].
  if (poly.empty()) throw ValueError("a polygon without points has no box");
  // Seeding with the first point needs no sentinel values; the layout is (min x, min y, max x, max
  // y), so {5,1},{2,9},{8,4} gives {2,1,8,9}.
  tramble::BoxT<T> box{poly[0][0], poly[0][1], poly[0][0], poly[0][1]};
  for (const auto& p : poly) {
    box[0] = std::min(box[0], p[0]);
    box[1] = std::min(box[1], p[1]);
    box[2] = std::max(box[2], p[0]);
    box[3] = std::max(box[3], p[1]);
  }
  return box;
}

}  // namespace

// args may stay null; every option read below is guarded by a null test.
BasPoly::BasPoly(std::shared_ptr<CFG> a) { args = std::move(a); }

BasPoly::~BasPoly() = default;

cv::Mat BasPoly::draw_poly(const cv::Mat& im, const Poly& poly, std::optional<DrawColor> color,
                           std::int64_t thick) {
  // A passed colour always wins; line_color or green is used only when none is given.
  if (!color)
    color = args && args->has("line_color") ? tramble::color_from_value(args->get("line_color"))
                                            : DrawColor{0, 255, 0};
  // Unlike the colour, a configured line_thick overrides the thickness passed in.
  if (args && args->has("line_thick")) thick = args->get("line_thick").as_int();
  // Validated after the choice so that a configured colour is checked too.
  if (color->size() < 3) throw ValueError("a colour needs three values");
  if (thick <= 0 || thick > kMaxThick)
    throw ValueError(fmt::format("line thickness {} is outside 1..{}", thick, kMaxThick));
  // Must precede pts.back() and pts.front() below, which need at least one point.
  if (poly.empty()) throw IndexError("a polygon without points has no last point");
  std::vector<cv::Point> pts;
  pts.reserve(poly.size());
  // Every point is converted before the image is cloned, so a bad coordinate throws before any
  // drawing.
  for (const auto& p : poly) pts.push_back(to_point(p));
  const cv::Scalar c((*color)[0], (*color)[1], (*color)[2]);
  cv::Mat out = im.clone();
  // With one point no segment is drawn and the closing line joins the point to itself, leaving a
  // dot; two points give a line drawn there and back.
  for (std::size_t i = 0; i + 1 < pts.size(); ++i)
    cv::line(out, pts[i], pts[i + 1], c, static_cast<int>(thick));
  cv::line(out, pts.back(), pts.front(), c, static_cast<int>(thick));
  return out;
}

cv::Mat BasPoly::draw_polys(const cv::Mat& im) {
  // loaded_ is set only at the end of a load that got through every step.
  if (!loaded_) throw AttributeError("no annotation loaded: call get_info_from_json first");
  cv::Mat out = im.clone();
  // Bounded by both lists, so surplus classes or polygons are skipped; color_dict.at cannot miss
  // because every class went into classes_unq.
  for (std::size_t i = 0; i < classes.size() && i < polygons.size(); ++i)
    out = draw_poly(out, polygons[i], to_draw_color(color_dict.at(classes[i])), 2);
  return out;
}

void BasPoly::get_info_from_json(const std::string& json_path) {
  const Value doc = BasJson().read_json(json_path);
  if (!doc.is_dict()) throw TypeError(fmt::format("'{}' holds no annotation object", json_path));
  const Dict& d = doc.as_dict();
  // The result is unused: the lookup only requires an "Info" entry and throws KeyError without it.
  d.at(Value("Info"));
  std::vector<std::string> cls;
  for (const Value& c : d.at(Value("Classes")).items()) {
    if (!c.is_str()) throw TypeError(fmt::format("class names must be texts, not {}", c.type_name()));
    cls.push_back(c.as_str());
  }
  // Classes are stored before "Polygons" is read, so a failure there leaves the new classes beside
  // the old polygons.
  classes = std::move(cls);
  std::vector<Poly> polys;
  for (const Value& p : d.at(Value("Polygons")).items()) polys.push_back(tramble::poly_from_value(p));
  polygons = std::move(polys);
  classes_unq = classes;
  std::sort(classes_unq.begin(), classes_unq.end());
  // std::unique drops only adjacent repeats, so the sort must come first: {"b","a","b"} becomes
  // {"a","b"}.
  classes_unq.erase(std::unique(classes_unq.begin(), classes_unq.end()), classes_unq.end());
  colors = omnivel::Tramble().get_color_list(static_cast<std::int64_t>(classes_unq.size()));
  color_dict.clear();
  // A class's colour index is its position in the ascending distinct list.
  for (std::size_t i = 0; i < classes_unq.size(); ++i) color_dict[classes_unq[i]] = colors[i];
  // Stays true after any later failed load.
  loaded_ = true;
}

cv::Mat BasPoly::draw_polys_from_json(const std::string& json_path, const PolysFromJsonArgs& a) {
  // Checked before any file access or loading.
  MYLO_ASSERT(a.im || a.im_path);
  cv::Mat im = a.im.value_or(cv::Mat());
  if (a.im_path) {
    // Existence is tested before the annotation is loaded, so a missing image leaves the members
    // untouched.
    if (!path_exists(*a.im_path)) throw_os_error(ENOENT, *a.im_path);
    // A path that exists but is no image keeps the image from `a.im`.
    if (omnivel::Tramble().isimpath(a.im_path)) im = read_image_file_on_demand(*a.im_path, cv::IMREAD_COLOR);
  }
  // Loaded before the image check, so the members change even when the ValueError below follows.
  get_info_from_json(json_path);
  if (im.empty()) throw ValueError("no image to draw the annotation on");
  const cv::Mat out = draw_polys(im);

  double scale = a.text_scale, alpha = a.alpha;
  std::int64_t thick = a.text_thick, space = a.space;
  std::array<std::int64_t, 4> rect = a.rect;
  bool up2down = a.up2down;
  // With a configuration, all six settings replace the arguments, and a missing one makes get
  // throw.
  if (args) {
    scale = args->get("text_scale").as_float();
    thick = args->get("text_thick").as_int();
    const tramble::Box r = tramble::box_from_value(args->get("text_rect"));
    rect = {r[0], r[1], r[2], r[3]};
    space = args->get("text_space").as_int();
    alpha = args->get("text_alpha").as_float();
    up2down = args->get("up2down").truthy();
  }
  // An empty class list would give the legend nothing to name.
  if (classes_unq.empty()) return out;  // nothing to name: no legend
  return omnivel::VisUtils().draw_texts_blend(out, classes_unq, rect, alpha, up2down, colors, scale, thick,
                                              space);
}

cv::Mat BasPoly::draw_polys_on_rgbd(const std::string& json_path, const RGBD& rgbd) {
  get_info_from_json(json_path);
  std::optional<cv::Mat> rgb, depth;
  // Each plane that is present is drawn on its own clone; a one-channel depth map takes the
  // colour's first value.
  if (rgbd.hasRgb) rgb = draw_polys(*rgbd.rgb);
  if (rgbd.hasDepth) depth = draw_polys(*rgbd.depth);
  // The drawn planes build a new frame, leaving `rgbd` as given.
  return RGBD::create({.rgb = rgb, .depth = depth})->disp();
}

// Both overloads share rect_of, so integer and float boxes follow the same rules.
tramble::Box BasPoly::get_rect_from_poly(const Poly& poly) { return rect_of(poly); }

tramble::BoxF BasPoly::get_rect_from_poly(const tramble::PolyF& poly) { return rect_of(poly); }

}  // namespace mylo::ostrel
