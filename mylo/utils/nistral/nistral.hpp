// nistral: helpers for polygon-annotation files of images, for dataset tools.
//
// A polygon-annotation file is one JSON object {"Info": image info,
// "Classes": [name per polygon], "Polygons": [[[x, y], ...], ...]}; the i-th
// class names the i-th polygon. Images are 8-bit blue-green-red arrays as
// OpenCV reads and draws them; points are (x, y) = (column, row).
//
// The operations keep nothing between calls and never change their
// arguments.
#pragma once

#include <array>
#include <cstdint>
#include <opencv2/core.hpp>
#include <optional>
#include <string>

#include "mylo/utils/tramble/geometry/polyutils.hpp"
#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/value.hpp"

namespace mylo::nistral {

using tramble::Box;
using tramble::BoxF;
using tramble::Poly;
using tramble::PolyF;

// A copy of `im` with the closed outline of `poly`: an OpenCV line from each
// point to the next, then one from the last point back to the first, in
// `color` (handed to OpenCV as it is) and `thick` pixels. One point gives a
// zero-length line (a dot of width `thick`), two points their segment (drawn
// forth and back), no points the plain copy. ValueError for a thickness
// outside 1..32767 or a point outside the int range; OpenCV's error for an
// image it cannot draw on.
MYLO_API cv::Mat draw_poly(const cv::Mat& im, const Poly& poly,
                           const cv::Scalar& color = cv::Scalar(0, 255, 0), std::int64_t thick = 2);

// Writes the polygon-annotation file {"Info": im_info, "Classes":
// class_list, "Polygons": polygons} at `json_path` as one line of ASCII JSON
// (", " and ": " separators, other characters as \u escapes, tuples as
// arrays, no final line break), creating the file or replacing its content.
// The values go in as they are. The whole text is built before the file is
// opened, so a value without a JSON form (TypeError, ValueError) leaves an
// existing file untouched. FileNotFoundError when the folder does not exist
// (no folder is created), OSError for other write failures.
MYLO_API void save_polyogon_json(const std::string& json_path, const Value& im_info, const Value& class_list,
                                 const Value& polygons);

// Options of visualize_polygon after the annotation path.
struct MYLO_API VisualizePolygonOptions {
  std::optional<cv::Mat> im{};                       // image to draw on
  std::optional<std::string> im_path{};              // an image file here wins over `im`
  double text_scale = 1.5;                           // legend font scale
  std::int64_t text_thick = 3;                       // legend stroke thickness
  std::array<std::int64_t, 4> rect{0, 0, 100, 100};  // legend panel (top, left, bottom, right)
  std::int64_t space = 10;                           // legend line spacing
  double alpha = 0.5;                                // legend panel opacity
  bool up2down = true;                               // legend lines from the top down
};

// A new image: the annotation file's polygons drawn on a copy of the image
// (draw_poly, 2 pixels thick), each in the colour of its class, and a
// translucent legend of the distinct class names (VisUtils::draw_texts_blend
// over `rect`, one line per name in its colour).
//
// The image is the file at `im_path` when Tramble::isimpath says it is an
// image file, else `im`. The distinct class names, in ascending order, take
// colours 0, 1, ... of Tramble::get_color_list. Classes and polygons are
// paired in file order up to the shorter list; every distinct class is in
// the legend. An annotation without classes gives the copy with an empty
// legend panel.
//
// AssertionError when neither `im` nor `im_path` is given;
// FileNotFoundError when `im_path` names nothing; the JSON reader's errors
// for the annotation file, KeyError when it lacks "Info", "Classes" or
// "Polygons", TypeError for a class name that is not text; ValueError when
// no image is available (or the image file cannot be decoded). All of these
// come before anything is drawn.
MYLO_API cv::Mat visualize_polygon(const std::string& json_path, const VisualizePolygonOptions& opts = {});

// The box (left, top, right, bottom) = (smallest x, smallest y, largest x,
// largest y) of the points, in their element type. ValueError for a polygon
// without points.
MYLO_API Box get_rect_from_poly(const Poly& poly);
MYLO_API BoxF get_rect_from_poly(const PolyF& poly);

}  // namespace mylo::nistral
