#include "mylo/utils/tramble/geometry/polypath.hpp"

#include <algorithm>
#include <cmath>

#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::tramble {

namespace {

// Where the line through edge (a, b) meets the row y; the edge is not
// horizontal. Both the point test and the row fill use this one expression,
// so they agree to the last bit.
double edge_x(const PointF& a, const PointF& b, double y) {
  return a[0] + (b[0] - a[0]) * (y - a[1]) / (b[1] - a[1]);
}

// Calls on_edge(lo, hi) for each stretch [lo, hi] of row y that lies on the
// outline and on_cross(x) for each edge that crosses the row, where points
// left of x (strictly) see the crossing.
template <class OnEdge, class OnCross>
void scan_row(const std::vector<PointF>& v, double y, OnEdge on_edge, OnCross on_cross) {
  const std::size_t n = v.size();
  for (std::size_t i = 0; i < n; ++i) {
    const PointF& a = v[i];
    const PointF& b = v[(i + 1) % n];
    if (a[1] == b[1]) {
      if (a[1] == y) on_edge(std::min(a[0], b[0]), std::max(a[0], b[0]));
      continue;
    }
    if (y < std::min(a[1], b[1]) || y > std::max(a[1], b[1])) continue;
    double x = edge_x(a, b, y);
    on_edge(x, x);
    if ((a[1] > y) != (b[1] > y)) on_cross(x);
  }
}

// Coordinates up to 2^52 in magnitude keep every grid position exact.
constexpr double kMaxCoord = 4503599627370496.0;

bool in_range(double v) { return std::fabs(v) <= kMaxCoord; }  // false for NaN

std::vector<PointF> to_float(const std::vector<Point>& pts) {
  std::vector<PointF> out;
  out.reserve(pts.size());
  for (const auto& p : pts) out.push_back({static_cast<double>(p[0]), static_cast<double>(p[1])});
  return out;
}

}  // namespace

PolyPath::PolyPath(const std::vector<Point>& vertices) : PolyPath(to_float(vertices)) {}

PolyPath::PolyPath(const std::vector<PointF>& vertices) : v_(vertices) {
  for (const auto& p : v_)
    if (!in_range(p[0]) || !in_range(p[1]))
      throw ValueError("polygon vertices must be finite numbers within +-2^52");
}

bool PolyPath::contains_point(double x, double y) const {
  bool on_outline = false;
  bool inside = false;
  scan_row(
      v_, y, [&](double lo, double hi) { on_outline = on_outline || (lo <= x && x <= hi); },
      [&](double xc) {
        if (x < xc) inside = !inside;
      });
  return on_outline || inside;
}

std::vector<bool> PolyPath::contains_points(const std::vector<PointF>& pts) const {
  std::vector<bool> out;
  out.reserve(pts.size());
  for (const auto& p : pts) out.push_back(contains_point(p[0], p[1]));
  return out;
}

std::vector<bool> PolyPath::contains_points(const std::vector<Point>& pts) const {
  return contains_points(to_float(pts));
}

void PolyPath::fill(cv::Mat& out, std::int64_t x0, std::int64_t y0) const {
  if (out.type() != CV_8UC1) throw TypeError("PolyPath::fill writes a CV_8UC1 array");
  if (!in_range(static_cast<double>(x0)) || !in_range(static_cast<double>(y0)))
    throw ValueError("grid origin out of range");
  const double xfirst = static_cast<double>(x0);
  const double xlast = static_cast<double>(x0) + (out.cols - 1);
  std::vector<double> crossings;
  for (int r = 0; r < out.rows; ++r) {
    std::uint8_t* row = out.ptr<std::uint8_t>(r);
    std::fill(row, row + out.cols, std::uint8_t{0});
    crossings.clear();
    // Integer columns c with lo <= x0 + c <= hi lie on the outline.
    auto mark = [&](double lo, double hi) {
      lo = std::max(std::ceil(lo), xfirst);
      hi = std::min(std::floor(hi), xlast);
      for (double x = lo; x <= hi; x += 1) row[static_cast<int>(x - xfirst)] = 1;
    };
    scan_row(v_, static_cast<double>(y0) + r, mark, [&](double xc) { crossings.push_back(xc); });
    // Odd number of crossings strictly right of x: inside.
    std::sort(crossings.begin(), crossings.end());
    std::size_t k = 0;
    for (int c = 0; c < out.cols; ++c) {
      const double x = xfirst + c;
      while (k < crossings.size() && crossings[k] <= x) ++k;
      if ((crossings.size() - k) % 2 == 1) row[c] = 1;
    }
  }
}

}  // namespace mylo::tramble
