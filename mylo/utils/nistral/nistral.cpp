/*
 * Polygon-annotation helpers built on OpenCV drawing and the library's JSON reader and writer.
 * draw_poly and visualize_polygon both draw through draw_outline onto a clone, so the caller's
 * image is never changed. visualize_polygon runs in a fixed order: it picks the image, reads and
 * checks the annotation, converts the paired polygons, checks that an image exists, and only then
 * draws outlines in per-class colours and adds the legend through VisUtils. save_polyogon_json
 * only wraps its three values in one JSON object.
 */
#include "mylo/utils/nistral/nistral.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "mylo/omnivel.hpp"
#include "mylo/utils/tramble/display/thickness.hpp"
#include "mylo/utils/tramble/values/cv_checked.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/image_file.hpp"
#include "mylo/utils/tramble/values/json.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo::nistral {

using namespace mylo::omnivel;

namespace {

// The range check comes before the cast, so an out-of-range coordinate raises ValueError instead
// of being narrowed.
cv::Point to_cv(const tramble::Point& p) {
  if (p[0] < INT_MIN || p[0] > INT_MAX || p[1] < INT_MIN || p[1] > INT_MAX)
    throw ValueError("point outside the drawing range");
  return {static_cast<int>(p[0]), static_cast<int>(p[1])};
}

// The closed outline of `poly` drawn into `out` in place.
void draw_outline(cv::Mat& out, const Poly& poly, const cv::Scalar& color, std::int64_t thick) {
  // An empty polygon returns before the thickness is checked, so a bad thickness with no points is
  // not an error.
  if (poly.empty()) return;
  const int t = tramble::checked_thickness(thick);
  std::vector<cv::Point> pts;
  pts.reserve(poly.size());
  for (const auto& p : poly) pts.push_back(to_cv(p));
  for (std::size_t i = 0; i + 1 < pts.size(); ++i) cv::line(out, pts[i], pts[i + 1], color, t);
  // The closing segment joins the last point to the first. With one point, both ends are that
  // point, giving a dot.
  cv::line(out, pts.back(), pts.front(), color, t);
}

// Returns the items of a list value; any other kind of value throws TypeError, with `what` naming
// the field.
const std::vector<Value>& items_of(const Value& v, const char* what) {
  if (!v.is_sequence()) throw TypeError(std::string(what) + " must be a list, not " + v.type_name());
  return v.items();
}

}  // namespace

cv::Mat draw_poly(const cv::Mat& im, const Poly& poly, const cv::Scalar& color, std::int64_t thick) {
  return cv_checked("draw_poly", [&]() -> cv::Mat {
    // Drawing happens on a clone, so the input image is never modified.
    cv::Mat out = im.clone();
    draw_outline(out, poly, color, thick);
    return out;
  });
}

void save_polyogon_json(const std::string& json_path, const Value& im_info, const Value& class_list,
                        const Value& polygons) {
  // json_write_file builds the whole text before it opens the file.
  json_write_file(json_path,
                  Value::dict({{"Info", im_info}, {"Classes", class_list}, {"Polygons", polygons}}));
}

cv::Mat visualize_polygon(const std::string& json_path, const VisualizePolygonOptions& opts) {
  MYLO_ASSERT(opts.im || opts.im_path);
  cv::Mat im = opts.im.value_or(cv::Mat());
  if (opts.im_path) {
    // ENOENT makes a missing image path raise FileNotFoundError before the annotation is read.
    if (!path_exists(*opts.im_path)) throw_os_error(ENOENT, *opts.im_path);
    // A path that isimpath rejects leaves `im` from the options, which may be empty.
    if (Tramble().isimpath(opts.im_path)) im = read_image_file_on_demand(*opts.im_path, cv::IMREAD_COLOR);
  }

  Value doc = json_read_file(json_path);
  if (!doc.is_dict()) throw TypeError("a polygon annotation is a JSON object, not " + doc.type_name());
  (void)doc["Info"];  // required, not used
  const auto& class_values = items_of(doc["Classes"], "\"Classes\"");
  const auto& poly_values = items_of(doc["Polygons"], "\"Polygons\"");

  std::vector<std::string> classes;
  for (const auto& c : class_values) {
    if (!c.is_str()) throw TypeError("class names must be text, not " + c.type_name());
    classes.push_back(c.as_str());
  }
  const std::size_t npairs = std::min(classes.size(), poly_values.size());
  std::vector<Poly> polys;
  // Polygons are converted before the image check, so a bad annotation is reported ahead of a
  // missing image.
  for (std::size_t i = 0; i < npairs; ++i) polys.push_back(tramble::poly_from_value(poly_values[i]));
  if (im.empty()) throw ValueError("no image to draw the polygons on");

  // Distinct classes in ascending order, colour i for the i-th.
  const auto color_dict = PolyUtils().get_cls_color_dict(classes);
  cv::Mat out = im.clone();
  for (std::size_t i = 0; i < npairs; ++i) {
    // Every name in `classes` is a key of color_dict, so at() finds each one.
    const auto& c = color_dict.at(classes[i]);
    draw_outline(out, polys[i],
                 cv::Scalar(static_cast<double>(c[0]), static_cast<double>(c[1]), static_cast<double>(c[2])),
                 2);
  }

  std::vector<std::string> classes_unq;
  std::vector<tramble::Color> colors;
  // The legend lists names and colours in color_dict's iteration order, keeping each name paired
  // with its colour.
  for (const auto& [name, color] : color_dict) {
    classes_unq.push_back(name);
    colors.push_back(color);
  }
  // Without classes the legend is an empty panel (one colour for no lines).
  tramble::TextColors text_colors = colors;
  if (colors.empty()) text_colors = tramble::Color{0, 0, 0};
  return VisUtils().draw_texts_blend(out, classes_unq, opts.rect, opts.alpha, opts.up2down, text_colors,
                                     opts.text_scale, opts.text_thick, opts.space);
}

// Both overloads pass the polygon on to PolyUtils::poly2box and return its box unchanged.
Box get_rect_from_poly(const Poly& poly) { return PolyUtils().poly2box(poly); }
BoxF get_rect_from_poly(const PolyF& poly) { return PolyUtils().poly2box(poly); }

}  // namespace mylo::nistral
