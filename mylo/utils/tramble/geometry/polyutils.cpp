/*
 * Converts dynamic Values into integer geometry and back. Derives boxes, rectangles and corner
 * polygons from polygons. Rasterizes polygons into 0/1 masks through PolyPath, and turns a mask's
 * contour back into a polygon. Draws polygon outlines with OpenCV, up to a whole annotation JSON
 * file drawn in class colours with a legend. Integer and floating-point overloads share one
 * template each, so both follow the same rules. Box derivation goes through box_of, which is why
 * every empty polygon is reported the same way.
 */
#include "mylo/utils/tramble/geometry/polyutils.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <opencv2/imgcodecs.hpp>  // read flags only
#include <opencv2/imgproc.hpp>
#include <set>

#include "mylo/utils/tramble/display/thickness.hpp"
#include "mylo/utils/tramble/display/visutils.hpp"
#include "mylo/utils/tramble/geometry/maskutils.hpp"
#include "mylo/utils/tramble/geometry/polypath.hpp"
#include "mylo/utils/tramble/values/arith.hpp"
#include "mylo/utils/tramble/values/basdataobj.hpp"
#include "mylo/utils/tramble/values/cv_checked.hpp"
#include "mylo/utils/tramble/values/image_file.hpp"
#include "mylo/utils/tramble/values/json.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo::tramble {

// ---- values as geometry ------------------------------------------------------

namespace {

// Integers and bools pass through as_int. A float is accepted only when it is finite and whole, so
// 3.0 gives 3, while 1.5, NaN and infinity give TypeError.
std::int64_t coord_from_value(const Value& v) {
  if (v.is_int() || v.is_bool()) return v.as_int();
  if (v.is_float()) {
    double f = v.as_float();
    if (std::isfinite(f) && std::trunc(f) == f) return trunc_to_int64(f);
    throw TypeError("pixel coordinates must be whole numbers, not " + v.repr());
  }
  throw TypeError("a coordinate must be a number, not " + v.type_name());
}

// The kind is checked before any count: a dict or a string fails here with TypeError, before
// callers check the length.
const std::vector<Value>& seq_items(const Value& v, const char* what) {
  if (!v.is_sequence()) throw TypeError(std::string(what) + " must be a list or tuple, not " + v.type_name());
  return v.items();
}

}  // namespace

// A wrong count is a ValueError before any coordinate is read; a non-numeric coordinate is a
// TypeError from coord_from_value.
Point point_from_value(const Value& v) {
  const auto& it = seq_items(v, "a point");
  if (it.size() != 2)
    throw ValueError("a point needs exactly two coordinates, got " + std::to_string(it.size()));
  return {coord_from_value(it[0]), coord_from_value(it[1])};
}

// An empty sequence gives an empty Poly without error; emptiness is rejected later by the
// operations that need points.
Poly poly_from_value(const Value& v) {
  Poly out;
  for (const auto& p : seq_items(v, "a polygon")) out.push_back(point_from_value(p));
  return out;
}

Box box_from_value(const Value& v) {
  const auto& it = seq_items(v, "a box");
  if (it.size() != 4) throw ValueError("a box needs exactly four values, got " + std::to_string(it.size()));
  return {coord_from_value(it[0]), coord_from_value(it[1]), coord_from_value(it[2]), coord_from_value(it[3])};
}

// Each point becomes a two-element tuple inside a list, so poly_from_value reads the result back
// unchanged.
Value poly_to_value(const Poly& poly) {
  Value out = Value::list();
  for (const auto& p : poly) out.items().push_back(Value::tuple({p[0], p[1]}));
  return out;
}

Value box_to_value(const Box& box) { return Value::tuple({box[0], box[1], box[2], box[3]}); }

// No length check is made here; make_pen rejects fewer than three values when the colour is used.
DrawColor color_from_value(const Value& v) {
  DrawColor out;
  for (const auto& c : seq_items(v, "a colour")) {
    if (!c.is_number()) throw TypeError("colour values must be numbers, not " + c.type_name());
    out.push_back(c.as_float());
  }
  return out;
}

// ---- boxes, rectangles and corner polygons ----------------------------------

namespace {

template <class T>
BoxT<T> box_of(const PolyT<T>& poly) {
  // box_of is the one place that rejects an empty polygon, so lefttops and rect_of report it as
  // the same ValueError.
  if (poly.empty()) throw ValueError("a polygon without points has no box");
  // The bounds start from the first vertex, so no sentinel values are needed. Each bound is a
  // separate min or max: kTri (10, 20), (30, 5), (15, 40) gives (10, 5, 30, 40), and (10, 5) is
  // not a vertex.
  BoxT<T> b{poly[0][0], poly[0][1], poly[0][0], poly[0][1]};
  for (const auto& p : poly) {
    b[0] = std::min(b[0], p[0]);
    b[1] = std::min(b[1], p[1]);
    b[2] = std::max(b[2], p[0]);
    b[3] = std::max(b[3], p[1]);
  }
  return b;
}

template <class T>
PolyT<T> corners(T left, T top, T right, T bottom) {
  // For left < right and top < bottom, the corners run clockwise on screen, where y grows
  // downward. Values are not sorted, so a swapped box gives the corners in reversed order.
  return {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
}

template <class T>
std::vector<PointT<T>> lefttops(const std::vector<PolyT<T>>& polys) {
  std::vector<PointT<T>> out;
  out.reserve(polys.size());
  for (const auto& poly : polys) {
    auto b = box_of(poly);
    out.push_back({b[0], b[1]});
  }
  return out;
}

template <class T>
RectT<T> rect_of(const PolyT<T>& poly) {
  auto b = box_of(poly);
  return RectT<T>({b[0], b[1]}, {b[2], b[3]});
}

}  // namespace

std::vector<Point> PolyUtils::polys2lefttops(const std::vector<Poly>& polys) const { return lefttops(polys); }
std::vector<PointF> PolyUtils::polys2lefttops(const std::vector<PolyF>& polys) const {
  return lefttops(polys);
}

Rect PolyUtils::poly2rect(const Poly& poly) const { return rect_of(poly); }
RectF PolyUtils::poly2rect(const PolyF& poly) const { return rect_of(poly); }

Box PolyUtils::poly2box(const Poly& poly) const { return box_of(poly); }
BoxF PolyUtils::poly2box(const PolyF& poly) const { return box_of(poly); }

Poly PolyUtils::box2poly(const Box& b) const { return corners(b[0], b[1], b[2], b[3]); }
PolyF PolyUtils::box2poly(const BoxF& b) const { return corners(b[0], b[1], b[2], b[3]); }

Poly PolyUtils::rect2poly(const Rect& r) const {
  return corners(r.lefttop[0], r.lefttop[1], r.rightbottom[0], r.rightbottom[1]);
}
PolyF PolyUtils::rect2poly(const RectF& r) const {
  return corners(r.lefttop[0], r.lefttop[1], r.rightbottom[0], r.rightbottom[1]);
}

// ---- masks and point lists ----------------------------------------------------

namespace {

// The mask of ymax x xmax pixels; only the pixels of the polygon's box
// [left, right] x [top, bottom] can be inside, so only they are tested.
cv::Mat rasterize(const PolyPath& path, GridShape shape, double left, double top, double right,
                  double bottom) {
  // shape is (columns, rows), so ymax becomes the Mat's row count.
  const auto [xmax, ymax] = shape;
  if (xmax < 0 || ymax < 0) throw ValueError("negative mask size");
  // cv::Mat sizes are int, so larger shapes are rejected before the cast.
  if (xmax > INT_MAX || ymax > INT_MAX) throw ValueError("mask size too large");
  // The mask starts as zeros, so pixels outside the polygon's box are 0 without being tested.
  cv::Mat mask = cv::Mat::zeros(static_cast<int>(ymax), static_cast<int>(xmax), CV_8UC1);
  // The box is clamped to whole pixels on the grid: ceil of the left and floor of the right. A box
  // of 1.5..4.5 by 0.5..2.5 on a 6x4 grid gives columns 2..4 and rows 1..2.
  const double c0 = std::max(0.0, std::ceil(left));
  const double c1 = std::min(static_cast<double>(xmax) - 1, std::floor(right));
  const double r0 = std::max(0.0, std::ceil(top));
  const double r1 = std::min(static_cast<double>(ymax) - 1, std::floor(bottom));
  // If the box lies entirely off the grid, or the grid has zero columns or rows, then c0 > c1 or
  // r0 > r1 and the mask stays all zeros.
  if (c0 <= c1 && r0 <= r1) {
    const int x0 = static_cast<int>(c0), y0 = static_cast<int>(r0);
    // The range ends are exclusive, hence the +1. roi shares memory with mask, so fill writes into
    // the mask, and the origin (x0, y0) makes PolyPath test grid coordinates.
    cv::Mat roi = mask(cv::Range(y0, static_cast<int>(r1) + 1), cv::Range(x0, static_cast<int>(c1) + 1));
    path.fill(roi, x0, y0);
  }
  return mask;
}

template <class T>
cv::Mat mask_of(const PolyT<T>& poly, std::optional<GridShape> max_shape) {
  if (poly.empty()) throw ValueError("a polygon without points has no mask");
  // The PolyPath is built before anything is sized, so vertices that are not finite or too large
  // fail with ValueError first.
  PolyPath path(poly);
  RectT<T> rect = rect_of(poly);
  GridShape shape;
  if (max_shape) {
    shape = *max_shape;
  } else if constexpr (std::is_integral_v<T>) {
    // rightbottom is (largest x, largest y). The square (2, 1)-(8, 6) therefore gives 8 columns by
    // 6 rows, and column 8 and row 6 fall outside the mask.
    shape = rect.rightbottom;
  } else {
    // is_integral_v is decided at compile time, so only the floating-point instantiation contains
    // this throw, and it is reached only without max_shape.
    throw TypeError("a floating-point polygon needs max_shape to size its mask");
  }
  return rasterize(path, shape, static_cast<double>(rect.left), static_cast<double>(rect.top),
                   static_cast<double>(rect.right), static_cast<double>(rect.bottom));
}

}  // namespace

cv::Mat PolyUtils::poly2mask(const Poly& poly, std::optional<GridShape> max_shape) const {
  return mask_of(poly, max_shape);
}
cv::Mat PolyUtils::poly2mask(const PolyF& poly, std::optional<GridShape> max_shape) const {
  return mask_of(poly, max_shape);
}

Poly PolyUtils::mask2poly(const cv::Mat& mask) const {
  // An empty cv::Mat has dims 0, so it fails here with ValueError. A 2-D mask with no elements
  // skips findContours and reaches the IndexError.
  if (mask.type() != CV_8UC1 || mask.dims != 2)
    throw ValueError("mask2poly needs a single-channel 8-bit mask");
  std::vector<std::vector<cv::Point>> contours;
  std::vector<cv::Vec4i> hierarchy;
  // RETR_TREE keeps all contours, holes included. CHAIN_APPROX_SIMPLE keeps only the end points of
  // straight runs, so a filled rectangle comes back as its four corners. Which contour comes first
  // is left to OpenCV.
  if (!mask.empty()) cv::findContours(mask, contours, hierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
  if (contours.empty()) throw IndexError("the mask has no contour");
  Poly out;
  out.reserve(contours[0].size());
  for (const auto& p : contours[0]) out.push_back({p.x, p.y});
  return out;
}

std::vector<Point> PolyUtils::poly2maskpts(const Poly& poly, std::optional<GridShape> max_shape) const {
  // mask2pts lists the non-zero pixels row by row as (x, y), so the result inherits every rule of
  // poly2mask, including the uncovered extremes when no shape is given.
  return MaskUtils().mask2pts(poly2mask(poly, max_shape));
}
std::vector<Point> PolyUtils::poly2maskpts(const PolyF& poly, std::optional<GridShape> max_shape) const {
  return MaskUtils().mask2pts(poly2mask(poly, max_shape));
}

// ---- drawing -----------------------------------------------------------------

namespace {

// The thickness is stored unchecked; checked_thickness validates it only when an outline of two or
// more points is drawn.
struct Pen {
  cv::Scalar color;
  std::int64_t thick;
};

Pen make_pen(const DrawColor& color, std::int64_t thick) {
  // Extra colour values are ignored. Each of the first three is truncated toward zero through
  // trunc_to_int64, so 255.7 gives 255; a NaN component ends in ValueError.
  if (color.size() < 3) throw IndexError("a drawing colour needs three values");
  return {
      cv::Scalar(static_cast<double>(trunc_to_int64(color[0])), static_cast<double>(trunc_to_int64(color[1])),
                 static_cast<double>(trunc_to_int64(color[2]))),
      thick};
}

// line_color and line_thick of a configuration object (AttributeError when
// one is missing).
Pen pen_from_args(const BasDataObj& args) {
  // Both options are fetched before the thickness type is checked, so a missing option raises
  // AttributeError even when the other is malformed. A bool counts as an integer thickness.
  Value thick = args.get("line_thick");
  DrawColor color = color_from_value(args.get("line_color"));
  if (!thick.is_int() && !thick.is_bool())
    throw TypeError("line_thick must be an integer, not " + thick.type_name());
  return make_pen(color, thick.as_int());
}

cv::Point to_cv(const Point& p) {
  // Coordinates outside the int range raise ValueError instead of being truncated by the cast.
  if (p[0] < INT_MIN || p[0] > INT_MAX || p[1] < INT_MIN || p[1] > INT_MAX)
    throw ValueError("point outside the drawing range");
  return {static_cast<int>(p[0]), static_cast<int>(p[1])};
}

// Draws one polygon onto `out` in place.
void draw_into(cv::Mat& out, const Poly& poly, const Pen& pen) {
  // A single point always gets a fixed marker of size 10 and thickness 2. pen.thick is ignored and
  // never validated here, so even thickness 0 draws the same cross.
  if (poly.size() == 1) {
    cv::drawMarker(out, to_cv(poly[0]), pen.color, cv::MARKER_TILTED_CROSS, 10, 2);
    return;
  }
  // The thickness is checked before any point is converted or any pixel drawn, so a bad value
  // leaves out untouched.
  const int t = checked_thickness(pen.thick);
  std::vector<cv::Point> pts;
  pts.reserve(poly.size());
  for (const auto& p : poly) pts.push_back(to_cv(p));
  for (std::size_t i = 0; i + 1 < pts.size(); ++i)
    cv::line(out, pts[i], pts[i + 1], pen.color, t, cv::LINE_8, 0);
  // This closes the outline from the last point back to the first. With two points it retraces the
  // only segment, so a segment of x 3..12 paints exactly 10 pixels.
  cv::line(out, pts.back(), pts.front(), pen.color, t, cv::LINE_8, 0);
}

void check_drawable(const cv::Mat& im) {
  if (im.empty()) throw ValueError("cannot draw on an empty image");
}

}  // namespace

cv::Mat PolyUtils::draw_poly(const cv::Mat& im, const Poly& poly, const BasDataObj* args,
                             const DrawColor& color, std::int64_t thick) const {
  return cv_checked("draw_poly", [&]() -> cv::Mat {
    // For an empty polygon, the same Mat is returned with shared data. args, colour and thickness
    // are not examined, so an object without line options raises nothing.
    if (poly.empty()) return im;
    // The pen is built before the image is checked, so option and colour errors are reported ahead
    // of an empty image.
    Pen pen = args ? pen_from_args(*args) : make_pen(color, thick);
    check_drawable(im);
    // The clone keeps the caller's image unchanged; every path except the empty polygon returns
    // new data.
    cv::Mat out = im.clone();
    draw_into(out, poly, pen);
    return out;
  });
}

cv::Mat PolyUtils::draw_polys(const cv::Mat& im, const std::vector<Poly>& polys, const BasDataObj* args,
                              const std::optional<std::vector<DrawColor>>& colors,
                              std::optional<std::int64_t> thick) const {
  return cv_checked("draw_polys", [&]() -> cv::Mat {
    std::optional<Pen> fixed;
    // Options are read once, before the loop. An args object without line options therefore fails
    // even when the polygon list is empty.
    if (args) fixed = pen_from_args(*args);
    const DrawColor green{0, 255, 0};
    // The image is cloned even for an empty list, so the result never shares data with im.
    cv::Mat out = im.clone();
    for (std::size_t i = 0; i < polys.size(); ++i) {
      // The colour count is checked for every index before the empty-polygon skip, so an empty
      // polygon still needs a colour. With args, the colour list is never consulted.
      if (!fixed && colors && i >= colors->size())
        throw IndexError("no colour for polygon " + std::to_string(i) + " (" +
                         std::to_string(colors->size()) + " colours)");
      if (polys[i].empty()) continue;  // draw_poly looks at nothing else then
      // Each polygon is drawn on the result of the previous ones, so a later polygon covers an
      // earlier one where they overlap.
      Pen pen = fixed ? *fixed : make_pen(colors ? (*colors)[i] : green, thick.value_or(2));
      // The image is checked only when a non-empty polygon is about to be drawn; an empty image
      // with no such polygon is returned as its clone.
      check_drawable(out);
      draw_into(out, polys[i], pen);
    }
    return out;
  });
}

std::map<std::string, Color> PolyUtils::get_cls_color_dict(const std::vector<std::string>& classes) const {
  // The set removes duplicates and sorts ascending, so ["b", "a", "b"] gives a the first colour
  // and b the second.
  std::set<std::string> distinct(classes.begin(), classes.end());
  std::vector<Color> colors = Tramble().get_color_list(static_cast<std::int64_t>(distinct.size()));
  std::map<std::string, Color> out;
  std::size_t j = 0;
  // j advances in set order, matching the count requested from get_color_list.
  for (const auto& cls : distinct) out.emplace(cls, colors[j++]);
  return out;
}

cv::Mat PolyUtils::draw_polys_from_json(const std::string& json_path,
                                        const PolysFromJsonOptions& opts) const {
  MYLO_ASSERT(opts.im || opts.im_path);
  cv::Mat im = opts.im.value_or(cv::Mat());
  if (opts.im_path) {
    // An im_path that does not exist raises FileNotFoundError. One that exists but is not an image
    // path leaves opts.im in use.
    if (!path_exists(*opts.im_path)) throw_os_error(ENOENT, *opts.im_path);
    if (Tramble().isimpath(opts.im_path)) im = read_image_file_on_demand(*opts.im_path, cv::IMREAD_COLOR);
  }
  // For example, a non-image im_path with no im ends here with ValueError.
  if (im.empty()) throw ValueError("no image to draw the annotation on");

  MYLO_ASSERT(path_exists(json_path));
  Value doc = json_read_file(json_path);
  // The top level must be an object. doc["Classes"] and doc["Polygons"] then raise KeyError when a
  // key is absent.
  if (!doc.is_dict()) throw TypeError("a polygon annotation is a JSON object, not " + doc.type_name());
  std::vector<std::string> classes;
  for (const auto& c : seq_items(doc["Classes"], "\"Classes\"")) {
    if (!c.is_str()) throw TypeError("class labels must be strings, not " + c.type_name());
    classes.push_back(c.as_str());
  }
  std::vector<Poly> polys;
  for (const auto& p : seq_items(doc["Polygons"], "\"Polygons\"")) polys.push_back(poly_from_value(p));

  auto cls_colors = get_cls_color_dict(classes);
  std::vector<DrawColor> colors;
  colors.reserve(classes.size());
  // Colours follow the class labels in file order, so polygon i takes the colour of label i. More
  // polygons than labels makes draw_polys raise IndexError; extra labels only add unused entries.
  for (const auto& c : classes) {
    const Color& bgr = cls_colors.at(c);
    colors.push_back({static_cast<double>(bgr[0]), static_cast<double>(bgr[1]), static_cast<double>(bgr[2])});
  }
  // No args and no thickness are passed, so the polygons are always drawn 2 pixels thick in their
  // class colours. opts.args affects only the legend.
  cv::Mat drawn = draw_polys(im, polys, nullptr, colors);

  double text_scale = opts.text_scale;
  std::int64_t text_thick = opts.text_thick;
  std::optional<Box> rect = opts.rect;
  std::int64_t space = opts.space;
  double alpha = opts.alpha;
  bool up2down = opts.up2down;
  // args replaces all six legend settings at once. Each get raises AttributeError when its option
  // is missing, and a None text_rect turns into nullopt.
  if (opts.args) {
    const BasDataObj& a = *opts.args;
    text_scale = a.get("text_scale").as_float();
    text_thick = a.get("text_thick").as_int();
    Value r = a.get("text_rect");
    rect = r.is_none() ? std::nullopt : std::optional<Box>(box_from_value(r));
    space = a.get("text_space").as_int();
    alpha = a.get("text_alpha").as_float();
    up2down = a.get("up2down").truthy();
  }

  std::vector<std::string> texts;
  std::vector<Color> text_colors;
  // The legend has one line per distinct class, in ascending name order, in the same colours as
  // the polygons.
  for (const auto& [cls, bgr] : cls_colors) {
    texts.push_back(cls);
    text_colors.push_back(bgr);
  }
  return VisUtils().draw_texts_blend(drawn, texts, rect, alpha, up2down, text_colors, text_scale, text_thick,
                                     space);
}

}  // namespace mylo::tramble
