// PolyUtils: stateless polygon helpers (boxes, rectangles, masks, point
// lists and drawing). A caller makes a throwaway instance and calls one
// operation: PolyUtils().poly2box(poly).
//
// A polygon is a list of (x, y) = (column, row) points, closed from the last
// point back to the first. Integer polygons (Poly) give integer results,
// floating-point polygons (PolyF) floating-point ones; no value is converted.
// A box is (left, top, right, bottom): the smallest and largest coordinates
// that occur, right and bottom included.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mylo/utils/tramble/geometry/rect.hpp"
#include "mylo/utils/tramble/tramble.hpp"
#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/value.hpp"

namespace mylo::tramble {

class BasDataObj;

template <class T>
using PolyT = std::vector<PointT<T>>;
using Poly = PolyT<std::int64_t>;
using PolyF = PolyT<double>;

template <class T>
using BoxT = std::array<T, 4>;
using Box = BoxT<std::int64_t>;
using BoxF = BoxT<double>;

// (xmax, ymax): the columns and rows of a mask grid.
using GridShape = std::array<std::int64_t, 2>;

// A drawing colour as given: at least three numbers in blue-green-red order;
// only the first three are used, each truncated toward zero.
using DrawColor = std::vector<double>;

// Values of dynamic data (annotation files, configuration options) as
// geometry. TypeError for a value of the wrong kind or a fractional
// coordinate, ValueError for a point without exactly two coordinates or a
// box without exactly four values.
MYLO_API Point point_from_value(const Value& v);
MYLO_API Poly poly_from_value(const Value& v);
MYLO_API Box box_from_value(const Value& v);
// A list of (x, y) tuples; a (left, top, right, bottom) tuple.
MYLO_API Value poly_to_value(const Poly& poly);
MYLO_API Value box_to_value(const Box& box);
// A colour option: a sequence of numbers (TypeError otherwise).
MYLO_API DrawColor color_from_value(const Value& v);

// Options of PolyUtils::draw_polys_from_json after the annotation path.
struct MYLO_API PolysFromJsonOptions {
  std::optional<cv::Mat> im;           // image to draw on
  std::optional<std::string> im_path;  // an image file here wins over `im`
  const BasDataObj* args = nullptr;    // replaces the six legend settings
  double text_scale = 1.5;
  std::int64_t text_thick = 3;
  std::optional<Box> rect = Box{0, 0, 100, 100};  // legend panel (top, left, bottom, right)
  std::int64_t space = 10;
  double alpha = 0.5;
  bool up2down = true;
};

class MYLO_API PolyUtils {
 public:
  // (left, top) of each polygon, in order. ValueError for a polygon without
  // points.
  std::vector<Point> polys2lefttops(const std::vector<Poly>& polys) const;
  std::vector<PointF> polys2lefttops(const std::vector<PolyF>& polys) const;

  // The inclusive rectangle around the polygon. ValueError without points.
  Rect poly2rect(const Poly& poly) const;
  RectF poly2rect(const PolyF& poly) const;

  // (smallest x, smallest y, largest x, largest y), per column, so
  // (left, top) need not be a vertex. ValueError without points.
  Box poly2box(const Poly& poly) const;
  BoxF poly2box(const PolyF& poly) const;

  // The corner polygon [(left, top), (right, top), (right, bottom),
  // (left, bottom)], values passed through untested and unordered.
  Poly box2poly(const Box& bbox) const;
  PolyF box2poly(const BoxF& bbox) const;

  // The corner polygon of a rectangle (starts at its smallest x and y).
  Poly rect2poly(const Rect& rect) const;
  PolyF rect2poly(const RectF& rect) const;

  // CV_8UC1 mask of ymax rows and xmax columns, 1 where the point (x, y)
  // lies inside the polygon (PolyPath) and 0 elsewhere. Without max_shape,
  // (xmax, ymax) is the polygon's largest x and largest y, so its rightmost
  // column and bottom row fall outside the mask. Only the pixels of the
  // polygon's box are tested. ValueError without points or for a negative
  // or too large shape; TypeError for a floating-point polygon without
  // max_shape (its extremes cannot size the mask).
  cv::Mat poly2mask(const Poly& poly, std::optional<GridShape> max_shape = std::nullopt) const;
  cv::Mat poly2mask(const PolyF& poly, std::optional<GridShape> max_shape = std::nullopt) const;

  // The points of the first contour OpenCV finds in the mask (every
  // contour, runs reduced to their end points). IndexError for a mask
  // without non-zero pixels, ValueError for a mask that is not CV_8UC1.
  Poly mask2poly(const cv::Mat& mask) const;

  // The pixels of poly2mask(poly, max_shape), row by row.
  std::vector<Point> poly2maskpts(const Poly& poly, std::optional<GridShape> max_shape = std::nullopt) const;
  std::vector<Point> poly2maskpts(const PolyF& poly, std::optional<GridShape> max_shape = std::nullopt) const;

  // Draws one polygon on a copy of `im` and returns the copy: a closed
  // outline (8-connected lines) for two or more points, a tilted cross of
  // size 10 and thickness 2 for one point. A polygon without points returns
  // `im` itself. With `args`, its options line_color and line_thick replace
  // `color` and `thick` (AttributeError when one is missing). IndexError for
  // a colour of fewer than three values; ValueError for a thickness outside
  // 1..32767 or a point outside the int range.
  cv::Mat draw_poly(const cv::Mat& im, const Poly& poly, const BasDataObj* args = nullptr,
                    const DrawColor& color = {0, 255, 0}, std::int64_t thick = 2) const;

  // A copy of `im` with polygon i drawn by draw_poly in colors[i] (or green)
  // and `thick` (or 2), each on the result of the previous one; with `args`
  // every polygon takes its line_color and line_thick instead. IndexError
  // when `colors` has fewer entries than `polys`.
  cv::Mat draw_polys(const cv::Mat& im, const std::vector<Poly>& polys, const BasDataObj* args = nullptr,
                     const std::optional<std::vector<DrawColor>>& colors = std::nullopt,
                     std::optional<std::int64_t> thick = std::nullopt) const;

  // One colour of Tramble::get_color_list per distinct class, the classes
  // in ascending order.
  std::map<std::string, Color> get_cls_color_dict(const std::vector<std::string>& classes) const;

  // Draws the polygons of a polygon-annotation JSON file ("Classes",
  // "Polygons") in the colours of their classes, 2 pixels thick, and a legend
  // of the distinct classes (VisUtils::draw_texts_blend). Returns a new
  // 8-bit BGR image; `im` is not changed. AssertionError when neither `im`
  // nor `im_path` is given, or the annotation file does not exist;
  // FileNotFoundError for an im_path that names nothing; ValueError when
  // there is no image to draw on; KeyError for an annotation without
  // "Classes" or "Polygons"; IndexError for more polygons than classes.
  cv::Mat draw_polys_from_json(const std::string& json_path, const PolysFromJsonOptions& opts = {}) const;
};

}  // namespace mylo::tramble
