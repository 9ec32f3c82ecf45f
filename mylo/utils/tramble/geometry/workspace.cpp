/*
 * Builds and maintains a WorkSpace region: the constructor and infer keep pts, bbox and the six
 * scalar fields in step. Masks come from rasterizing pts with PolyUtils, and the edge band is the
 * mask minus its erosion by a square whose side follows bound_margin. correct_ws swaps in the
 * whole image and restores the old polygon when deriving fails. Named access goes through one
 * static field table, whose entry order gives the key order of todict.
 */
#include "mylo/utils/tramble/geometry/workspace.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <string_view>

#include "mylo/utils/tramble/geometry/maskutils.hpp"
#include "mylo/utils/tramble/values/arith.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/field_table.hpp"

namespace mylo::tramble {

namespace {

// Polygon and box fields: their own readers report what is wrong.
struct PolyCodec {
  static constexpr std::string_view expected = "a polygon";
  static bool accepts(const Value&) { return true; }
  static Poly convert(const Value& v) { return poly_from_value(v); }
  static Value to(const Poly& p) { return poly_to_value(p); }
};
struct BoxCodec {
  static constexpr std::string_view expected = "a box";
  static bool accepts(const Value&) { return true; }
  static Box convert(const Value& v) { return box_from_value(v); }
  static Value to(const Box& b) { return box_to_value(b); }
};

// The typed fields, in attribute order.
const FieldTable<WorkSpace, 9>& fields() {
  using namespace field_codec;
  // The table is built once, on the first call. Optional<Int> lets bound_margin be set to none,
  // while the other scalar fields only take integers.
  static const FieldTable<WorkSpace, 9> table{
      "WorkSpace",
      {{member_field<&WorkSpace::pts, PolyCodec>("pts"), member_field<&WorkSpace::bbox, BoxCodec>("bbox"),
        member_field<&WorkSpace::bound_margin, Optional<Int>>("bound_margin"),
        member_field<&WorkSpace::left, Int>("left"), member_field<&WorkSpace::top, Int>("top"),
        member_field<&WorkSpace::right, Int>("right"), member_field<&WorkSpace::bottom, Int>("bottom"),
        member_field<&WorkSpace::height, Int>("height"), member_field<&WorkSpace::width, Int>("width")}}};
  return table;
}

// Side of the square kernel that shrinks a mask by bound_margin. A margin of
// the mask's larger side already reaches every pixel of it, so larger ones
// are cut there: same result, bounded kernel.
int kernel_side(const std::optional<std::int64_t>& bound_margin, const cv::Mat& mask) {
  if (!bound_margin) throw TypeError("bound_margin is None");
  if (*bound_margin < 0) throw ValueError("bound_margin must not be negative");
  // A margin of 10 gives a 21 x 21 kernel, removing every mask pixel within 10 of a 0 pixel. The
  // largest int64 on a 120 x 120 mask is cut to 120, giving side 241 with no overflow in 2 * reach
  // + 1.
  std::int64_t reach = std::min<std::int64_t>(*bound_margin, std::max(mask.rows, mask.cols));
  return static_cast<int>(2 * reach + 1);
}

// Erosion by a square of ones; pixels beyond the array never erode.
cv::Mat erode_square(const cv::Mat& mask, int side) {
  cv::Mat out;
  // The kernel's anchor defaults to its centre, so a side of 2r + 1 reaches r pixels in each
  // direction.
  cv::erode(mask, out, cv::Mat::ones(side, side, CV_8U));
  return out;
}

template <class P>
std::vector<double> center_bias_of(const WorkSpace& ws, const std::vector<P>& pts) {
  if (pts.empty()) throw ValueError("center_bias needs at least one point");
  // Centres use floor_mid, so a box from -5 to 0 centres on -3. Distances are divided by half the
  // diagonal, so a corner of a box with even sides lies at 1.
  const double xc = static_cast<double>(floor_mid(ws.left, ws.right));
  const double yc = static_cast<double>(floor_mid(ws.top, ws.bottom));
  const double h = static_cast<double>(ws.height), w = static_cast<double>(ws.width);
  const double half_diag = std::sqrt(h * h + w * w) / 2;
  std::vector<double> out;
  out.reserve(pts.size());
  for (const auto& p : pts) {
    double dx = static_cast<double>(p[0]) - xc, dy = static_cast<double>(p[1]) - yc;
    out.push_back(std::sqrt(dx * dx + dy * dy) / half_diag);
  }
  return out;
}

}  // namespace

WorkSpace::WorkSpace(std::optional<Poly> pts_, std::optional<Box> bbox_,
                     std::optional<std::int64_t> bound_margin_)
    : bound_margin(bound_margin_) {
  // When pts and bbox are both missing, this raises AssertionError before any field is read.
  MYLO_ASSERT(pts_ || bbox_);
  if (pts_) {
    pts = std::move(*pts_);
    infer();
  } else {
    bbox = *bbox_;
    // This branch stores the box as given, so a reversed box such as (10, 10, 5, 5) keeps width
    // and height -5 until pts are derived again, as copy() does. checked_sub reports overflow,
    // such as a left of the smallest int64, as ValueError.
    pts = PolyUtils().box2poly(bbox);
    left = bbox[0], top = bbox[1], right = bbox[2], bottom = bbox[3];
    height = checked_sub(bottom, top);
    width = checked_sub(right, left);
  }
}

void WorkSpace::infer() {
  // Both differences are computed before any field is written, so an overflow leaves the work
  // space as it was. correct_ws relies on this to roll back by restoring pts alone.
  Box b = PolyUtils().poly2box(pts);
  std::int64_t h = checked_sub(b[3], b[1]);
  std::int64_t w = checked_sub(b[2], b[0]);
  bbox = b;
  left = b[0], top = b[1], right = b[2], bottom = b[3];
  height = h;
  width = w;
}

PolyPath WorkSpace::poly_path() const { return PolyPath(pts); }

cv::Mat WorkSpace::get_mask() const { return PolyUtils().poly2mask(pts); }

std::vector<Point> WorkSpace::get_mask_pts() const { return MaskUtils().mask2pts(get_mask()); }

cv::Mat WorkSpace::get_bound_mask() const {
  cv::Mat mask = get_mask();
  // The margin is checked before the empty-mask return, so a none or negative margin fails even
  // for a polygon with no rows.
  int side = kernel_side(bound_margin, mask);
  if (mask.empty()) return mask;
  // Erosion never adds pixels, so the uint8 difference cannot drop below 0 and leaves exactly the
  // pixels eroded away.
  return mask - erode_square(mask, side);
}

cv::Mat WorkSpace::get_bound_margin() const {
  cv::Mat mask = get_mask();
  int side = kernel_side(bound_margin, mask);
  if (mask.empty()) return mask;
  cv::Mat shrunk = erode_square(mask, side);
  // The 5 x 5 square reaches 2 pixels, which gives the line its width of two.
  return shrunk - erode_square(shrunk, 5);
}

std::vector<Point> WorkSpace::get_bound_mask_pts() const { return MaskUtils().mask2pts(get_bound_mask()); }

void WorkSpace::correct_ws(std::array<std::int64_t, 2> max_shape) {
  const auto [xmax, ymax] = max_shape;
  // Only the right and bottom ends are compared, and equality with max_shape passes, so (100, 50,
  // 640, 480) within (640, 480) is kept.
  if (right <= xmax && bottom <= ymax) return;
  Poly whole{{0, 0}, {0, ymax}, {xmax, ymax}, {xmax, 0}};
  std::swap(pts, whole);
  try {
    infer();
  } catch (...) {
    std::swap(pts, whole);  // a negative max_shape of extreme size: keep the old region
    throw;
  }
}

std::vector<bool> WorkSpace::contain_points(const std::vector<Point>& query) const {
  return poly_path().contains_points(query);
}
std::vector<bool> WorkSpace::contain_points(const std::vector<PointF>& query) const {
  return poly_path().contains_points(query);
}

bool WorkSpace::bound_pt(Point pt) const {
  cv::Mat band = get_bound_mask();
  // Points off the array are answered false before any pixel is read. Because get_bound_mask runs
  // first, a none margin still raises TypeError for such points.
  if (pt[0] < 0 || pt[1] < 0 || pt[0] >= band.cols || pt[1] >= band.rows) return false;
  return band.at<std::uint8_t>(static_cast<int>(pt[1]), static_cast<int>(pt[0])) != 0;
}

std::vector<double> WorkSpace::center_bias(const std::vector<Point>& query) const {
  return center_bias_of(*this, query);
}
std::vector<double> WorkSpace::center_bias(const std::vector<PointF>& query) const {
  return center_bias_of(*this, query);
}

// Passing pts makes the constructor derive bbox and the scalars again from the points, which puts
// a reversed box in order.
WorkSpace WorkSpace::copy() const { return WorkSpace(pts, bbox, bound_margin); }

bool WorkSpace::has(std::string_view name) const { return fields().has(*this, name); }

Value WorkSpace::get(std::string_view name) const { return fields().get(*this, name); }

// Conversion errors from the field's codec propagate, e.g. TypeError for 1.5 assigned to left.
void WorkSpace::set(std::string_view name, Value value) { fields().set(*this, name, std::move(value)); }

Value WorkSpace::todict() const { return fields().todict(*this); }

}  // namespace mylo::tramble
