// PolyPath: the point-in-polygon test of WorkSpace and PolyUtils.
//
// One rule everywhere: a point is inside when it lies on the outline (an
// edge or a vertex) or when a ray from it towards +x crosses the outline an
// odd number of times (even-odd filling, so the regions of a self-crossing
// polygon alternate). The outline is closed from the last vertex back to the
// first. For integer coordinates below 2^26 in magnitude every decision is
// exact.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "mylo/utils/tramble/geometry/rect.hpp"
#include "mylo/utils/tramble/values/export.hpp"

namespace mylo::tramble {

class MYLO_API PolyPath {
 public:
  // ValueError for a vertex that is not finite.
  explicit PolyPath(const std::vector<Point>& vertices);
  explicit PolyPath(const std::vector<PointF>& vertices);

  const std::vector<PointF>& vertices() const noexcept { return v_; }

  bool contains_point(double x, double y) const;
  std::vector<bool> contains_points(const std::vector<Point>& pts) const;
  std::vector<bool> contains_points(const std::vector<PointF>& pts) const;

  // Sets out(r, c) to 1 when the point (x0 + c, y0 + r) is inside and to 0
  // otherwise, for every element of the CV_8UC1 array `out`: the same
  // decisions as contains_point, row by row instead of point by point.
  void fill(cv::Mat& out, std::int64_t x0, std::int64_t y0) const;

 private:
  std::vector<PointF> v_;
};

}  // namespace mylo::tramble
