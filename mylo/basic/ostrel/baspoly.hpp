// BasPoly: drawing one polygon-annotation file onto images. Each polygon is
// a closed outline in its class's colour; a translucent legend names the
// classes. Line and legend settings come from the configuration held.
//
// Options (read when the configuration has them): line_color, line_thick
// (draw_poly); text_scale, text_thick, text_rect, text_space, text_alpha,
// up2down (the legend of draw_polys_from_json: all six are required when a
// configuration is held, else the arguments apply).
//
// Colours: the n-th distinct class name (ascending) takes colour n of
// Tramble::get_color_list; the first six are fixed, later ones random per
// load. Every drawing works on a copy of the image it is given.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mylo/basic/ostrel/basobj.hpp"

namespace mylo::ostrel {

using tramble::DrawColor;
using tramble::Poly;

// Options of draw_polys_from_json after the annotation path.
struct PolysFromJsonArgs {
  std::optional<cv::Mat> im = std::nullopt;
  std::optional<std::string> im_path = std::nullopt;  // an image file here wins over `im`
  double text_scale = 1.5;
  std::int64_t text_thick = 3;
  std::array<std::int64_t, 4> rect{0, 0, 100, 100};  // (top, left, bottom, right)
  std::int64_t space = 10;
  double alpha = 0.5;
  bool up2down = true;
};

class MYLO_API BasPoly : public virtual ArgsHolder {
 public:
  // Stores `args`; reads no file.
  explicit BasPoly(std::shared_ptr<CFG> args = nullptr);
  virtual ~BasPoly();

  // The annotation loaded last (get_info_from_json): the class of each
  // polygon, the polygons, the distinct classes ascending, their colours
  // (blue-green-red) and the class -> colour table.
  std::vector<std::string> classes;
  std::vector<Poly> polygons;
  std::vector<std::string> classes_unq;
  std::vector<tramble::Color> colors;
  std::map<std::string, tramble::Color> color_dict;

  // A copy of `im` with the closed outline of `poly`: a line from each point
  // to the next, then from the last to the first. Colour: `color`, else the
  // option line_color, else (0, 255, 0); thickness: the option line_thick,
  // else `thick`. On a one-channel image lines take the colour's first
  // value. IndexError for a polygon without points; ValueError for a point
  // or thickness the drawing cannot take.
  virtual cv::Mat draw_poly(const cv::Mat& im, const Poly& poly,
                            std::optional<DrawColor> color = std::nullopt, std::int64_t thick = 2);
  // A copy of `im` with every polygon of the loaded annotation, in its
  // class's colour (polygons and classes paired up to the shorter list).
  // AttributeError when no annotation was loaded.
  virtual cv::Mat draw_polys(const cv::Mat& im);
  // Loads the annotation file into the members. AssertionError for a missing
  // file; KeyError for a missing "Info", "Classes" or "Polygons" (members
  // replaced in the order classes, polygons, ... up to the failure).
  virtual void get_info_from_json(const std::string& json_path);
  // The polygons of the file drawn on the image (the image file at im_path
  // when it is one, else `im`), with the legend of the classes blended over
  // the panel rectangle. An annotation without classes gets no legend.
  // AssertionError with neither image; FileNotFoundError for an im_path at
  // which nothing exists; ValueError when there is no image to draw on.
  virtual cv::Mat draw_polys_from_json(const std::string& json_path, const PolysFromJsonArgs& a = {});
  // The file's polygons drawn on the colour image and the depth map of a new
  // frame (no work space, backgrounds or depth window of `rgbd`); returns
  // the new frame's picture in the "rgb" display mode (red-green-blue).
  virtual cv::Mat draw_polys_on_rgbd(const std::string& json_path, const RGBD& rgbd);
  // (left, top, right, bottom) of the points, inclusive. ValueError without
  // points.
  virtual tramble::Box get_rect_from_poly(const Poly& poly);
  virtual tramble::BoxF get_rect_from_poly(const tramble::PolyF& poly);

 private:
  bool loaded_ = false;
};

}  // namespace mylo::ostrel
