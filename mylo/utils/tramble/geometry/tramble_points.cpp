// Point geometry.
#include <cmath>
#include <numbers>

#include "mylo/utils/tramble/tramble.hpp"
#include "mylo/utils/tramble/values/arith.hpp"

namespace mylo::tramble {

namespace {

// Holds the cosine and sine of `theta` degrees, converted to radians first. At 90 degrees c is a
// tiny nonzero value, not exactly 0.
struct Turn {
  double c, s;
  explicit Turn(double theta) {
    double t = (theta * std::numbers::pi) / 180;
    c = std::cos(t);
    s = std::sin(t);
  }
};

// Appends the numbers of a number or nested sequence to `out`, in order,
// and returns its shape. ValueError for sequences of uneven shape.
std::vector<std::size_t> flatten(const Value& v, std::vector<double>& out) {
  if (v.is_number()) {
    out.push_back(v.as_float());
    return {};
  }
  if (!v.is_sequence()) throw TypeError("a point holds numbers, not " + v.type_name());
  // The shape is this sequence's length followed by the common shape of its items. An empty
  // sequence gives {0} and adds no numbers.
  std::vector<std::size_t> shape{v.items().size()};
  std::optional<std::vector<std::size_t>> inner;
  for (const auto& e : v.items()) {
    auto s = flatten(e, out);
    if (!inner)
      inner = std::move(s);
    else if (*inner != s)
      throw ValueError("a point of uneven shape");
  }
  if (inner) shape.insert(shape.end(), inner->begin(), inner->end());
  return shape;
}

double distance(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) throw ValueError("points of different lengths");
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    double d = a[i] - b[i];
    sum += d * d;
  }
  return std::sqrt(sum);
}

}  // namespace

// Turns (x, y) by theta degrees about org and truncates each coordinate toward zero: X = org.x -
// dy·sin + dx·cos and Y = org.y + dy·cos + dx·sin.
std::array<std::int64_t, 2> Tramble::rotateXY(double x, double y, double theta,
                                              std::array<double, 2> org) const {
  Turn r(theta);
  double dy = y - org[1];
  double dx = x - org[0];
  double X = (org[0] - dy * r.s) + dx * r.c;
  double Y = (org[1] + dy * r.c) + dx * r.s;
  return {trunc_to_int64(X), trunc_to_int64(Y)};
}

// Performs the same turn with point and origin in (y, x) order. Each sum is grouped as in
// rotateXY, so rotate2D({y, x}, θ, {oy, ox}) yields rotateXY's two values swapped, bit for bit
// before truncation.
std::array<std::int64_t, 2> Tramble::rotate2D(std::array<double, 2> pt, double theta,
                                              std::array<double, 2> org) const {
  Turn r(theta);
  double y = pt[0] - org[0];
  double x = pt[1] - org[1];
  double first = (org[0] + y * r.c) + x * r.s;
  double second = (org[1] - y * r.s) + x * r.c;
  return {trunc_to_int64(first), trunc_to_int64(second)};
}

double Tramble::pt2pt_distance(const std::vector<double>& pt1, const std::vector<double>& pt2) const {
  return distance(pt1, pt2);
}

double Tramble::pt2pt_distance(const Value& pt1, const Value& pt2) const {
  std::vector<double> a, b;
  // Both points are flattened in full before the shapes are compared. So [(0, 0), (1, 1)] against
  // [(3, 4), (1, 1)] compares four numbers each and gives 5.
  if (flatten(pt1, a) != flatten(pt2, b)) throw ValueError("points of different shapes");
  return distance(a, b);
}

}  // namespace mylo::tramble
