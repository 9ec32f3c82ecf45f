// WorkSpace: the region of interest of an image, a polygon `pts` in pixel
// coordinates with its box `bbox` (left, top, right, bottom; right and bottom
// the largest vertex coordinates, used as exclusive ends when frames crop) and
// the width of a band along its edge, `bound_margin`.
//
// A value type: copying a WorkSpace copies every field. Holders that must see
// each other's correct_ws share one object through std::shared_ptr. The typed
// fields are also visible by name (has/get/set/todict), in the order pts,
// bbox, bound_margin, left, top, right, bottom, height, width, so a
// WorkSpace can sit in a Value.
#pragma once

#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mylo/utils/tramble/geometry/polypath.hpp"
#include "mylo/utils/tramble/geometry/polyutils.hpp"
#include "mylo/utils/tramble/values/basdataobj.hpp"
#include "mylo/utils/tramble/values/export.hpp"

namespace mylo::tramble {

class MYLO_API WorkSpace : public BasDataObj {
 public:
  // At least one of pts and bbox (AssertionError otherwise). With pts, bbox
  // becomes the box of its points, whatever bbox was given (ValueError for
  // an empty pts); with bbox alone, pts becomes its corners (left, top),
  // (right, top), (right, bottom), (left, bottom). bound_margin is stored
  // unchecked; none is kept as none.
  WorkSpace(std::optional<Poly> pts = std::nullopt, std::optional<Box> bbox = std::nullopt,
            std::optional<std::int64_t> bound_margin = 10);

  Poly pts;
  Box bbox{};
  std::optional<std::int64_t> bound_margin;
  std::int64_t left = 0, top = 0, right = 0, bottom = 0;
  std::int64_t height = 0, width = 0;  // bottom - top, right - left (no + 1)

  // Derives bbox from pts, then the six scalar fields from bbox. ValueError
  // when a difference overflows 64 bits.
  void infer();

  // A new point-in-polygon test of pts.
  PolyPath poly_path() const;

  // PolyUtils::poly2mask(pts): 1 where a pixel lies inside the polygon, the
  // largest y rows by the largest x columns, anchored at pixel (0, 0).
  cv::Mat get_mask() const;
  // The pixels of get_mask(), row by row.
  std::vector<Point> get_mask_pts() const;
  // The mask pixels within bound_margin (chessboard distance) of a 0 pixel of
  // the mask; beyond the array counts as inside, so no band forms along an
  // edge on the largest x or y. TypeError when bound_margin is none,
  // ValueError when it is negative.
  cv::Mat get_bound_mask() const;
  // A line two pixels wide just inside that band: the pixels at chessboard
  // distance bound_margin + 1 or + 2 from the nearest 0 of the mask.
  // TypeError when bound_margin is none, ValueError when it is negative.
  cv::Mat get_bound_margin() const;
  // The pixels of get_bound_mask(), row by row.
  std::vector<Point> get_bound_mask_pts() const;

  // When right > xmax or bottom > ymax, the work space becomes the whole
  // image in place: pts (0, 0), (0, ymax), (xmax, ymax), (xmax, 0), bbox
  // (0, 0, xmax, ymax); bound_margin stays. left and top are not compared.
  void correct_ws(std::array<std::int64_t, 2> max_shape);

  // For each point, whether it lies inside the polygon (PolyPath: points on
  // the outline count as inside).
  std::vector<bool> contain_points(const std::vector<Point>& pts) const;
  std::vector<bool> contain_points(const std::vector<PointF>& pts) const;
  // True when `pt` is one of get_bound_mask_pts().
  bool bound_pt(Point pt) const;
  // Distance of each point from ((left + right) // 2, (top + bottom) // 2)
  // divided by half of sqrt(width² + height²). ValueError for no points. A
  // work space of width and height 0 gives NaN for its centre and infinity
  // elsewhere.
  std::vector<double> center_bias(const std::vector<Point>& pts) const;
  std::vector<double> center_bias(const std::vector<PointF>& pts) const;

  // A new work space from pts, bbox and bound_margin (its box derived again
  // from pts); attributes added by name are not carried over.
  WorkSpace copy() const;

  // ---- attributes by name ----------------------------------------------------
  std::string class_name() const override { return "WorkSpace"; }
  std::shared_ptr<BasDataObj> clone() const override { return std::make_shared<WorkSpace>(*this); }
  using BasDataObj::get;
  bool has(std::string_view name) const override;
  Value get(std::string_view name) const override;
  // A field name converts the value to the field's type (TypeError or
  // ValueError when it cannot); nothing is derived again.
  void set(std::string_view name, Value value) override;
  Value todict() const override;
};

}  // namespace mylo::tramble
