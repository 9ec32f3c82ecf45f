// Box overlap, relations and suppression.
#include <algorithm>
#include <cmath>
#include <type_traits>

#include "mylo/utils/tramble/tramble.hpp"
#include "mylo/utils/tramble/values/arith.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::tramble {

namespace {

// Box arithmetic in the coordinates' own type: 64-bit integers are checked
// (an overflow is a ValueError, never undefined behaviour), doubles follow
// IEEE rules.
template <class T>
T add(T a, T b) {
  // The branch is chosen per instantiation, so doubles never reach the checked helpers.
  if constexpr (std::is_integral_v<T>)
    return checked_add(a, b);
  else
    return a + b;
}
template <class T>
T sub(T a, T b) {
  if constexpr (std::is_integral_v<T>)
    return checked_sub(a, b);
  else
    return a - b;
}
template <class T>
T mul(T a, T b) {
  if constexpr (std::is_integral_v<T>) {
    T r;
    // The compiler builtin returns true when the exact product does not fit in r.
    if (__builtin_mul_overflow(a, b, &r)) throw ValueError("box area out of the 64-bit range");
    return r;
  } else {
    return a * b;
  }
}

// Inclusive extent of the range lo..hi: hi - lo + 1.
template <class T>
T extent(T lo, T hi) {
  // Can be zero or negative when hi < lo; only the intersection clamps this.
  return add(sub(hi, lo), T{1});
}

template <class T>
void need_four(std::span<const T> box) {
  // Longer spans pass, and only their first four values are read.
  if (box.size() < 4) throw IndexError("a box needs four values (left, top, right, bottom)");
}

// Intersection area and both areas of two boxes.
template <class T>
struct Areas {
  T inter, a, b;
};

template <class T>
Areas<T> areas(std::span<const T> A, std::span<const T> B) {
  need_four(A);
  need_four(B);
  const T left = std::max(A[0], B[0]);
  const T top = std::max(A[1], B[1]);
  const T right = std::min(A[2], B[2]);
  const T bottom = std::min(A[3], B[3]);
  // Disjoint boxes 0..2 and 5..7 give left 5 and right 2, an extent of -2 clamped to 0, so the
  // intersection is 0. The two box areas below are not clamped.
  const T inter = mul(std::max(T{0}, extent(left, right)), std::max(T{0}, extent(top, bottom)));
  return {inter, mul(extent(A[0], A[2]), extent(A[1], A[3])), mul(extent(B[0], B[2]), extent(B[1], B[3]))};
}

// num / den as a true division in double. ZeroDivisionError for den == 0.
template <class T>
double ratio(T num, T den) {
  // Occurs when a union or a smaller area is zero.
  if (den == T{0}) throw ZeroDivisionError("division by zero");
  return static_cast<double>(num) / static_cast<double>(den);
}

template <class T>
double iou_of(const Areas<T>& s) {
  // The union is a + b - inter; unit squares 0..1 and 1..2 have areas 4 and 4 with intersection 1,
  // giving 1/7.
  return ratio(s.inter, sub(add(s.a, s.b), s.inter));
}

// Half the sum rounded down: (a + b) // 2.
template <class T>
T mid(T a, T b) {
  if constexpr (std::is_integral_v<T>) {
    return floor_mid(a, b);
  } else {
    return floor_div(a + b, 2.0);
  }
}

template <class T>
Tramble::BoxRelation<T> relates(std::span<const T> box1, std::span<const T> box2) {
  // Stricter than areas, which accepts spans longer than four.
  if (box1.size() != 4 || box2.size() != 4)
    throw ValueError("box_relates takes boxes of exactly four values (left, top, right, bottom)");
  const Areas<T> s = areas(box1, box2);
  const double iou = iou_of(s);
  double dis = 0;
  // dis stays 0 for non-overlapping boxes. Centres are floored mids, so integer boxes compare
  // centres rounded down.
  if (iou != 0) {
    const double dx = static_cast<double>(mid(box2[0], box2[2])) - static_cast<double>(mid(box1[0], box1[2]));
    const double dy = static_cast<double>(mid(box2[1], box2[3])) - static_cast<double>(mid(box1[1], box1[3]));
    dis = std::sqrt(dx * dx + dy * dy);
  }
  return {s.a, s.b, iou, dis};
}

template <class T>
std::vector<std::vector<T>> suppress(const Tramble& tr, const std::vector<std::vector<T>>& boxes,
                                     std::span<const double> scores) {
  // Boxes scoring below this are dropped before any overlap test.
  constexpr double kScoreThresh = 0.65;
  constexpr double kOverlapThresh = 0.6;
  std::vector<std::vector<T>> kept;
  // Pairs boxes and scores up to the shorter list; the extra entries are ignored.
  const std::size_t n = std::min(boxes.size(), scores.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (scores[i] < kScoreThresh) continue;
    const std::vector<T>& box = boxes[i];
    // The first box that passes the threshold is kept without comparison.
    if (kept.empty()) {
      kept.push_back(box);
      continue;
    }
    // IoU uses only the first four values, but the whole box, extras included, is stored.
    const std::span<const T> head(box.data(), std::min<std::size_t>(box.size(), 4));
    std::size_t best = 0;
    double best_iou = 0;
    for (std::size_t k = 0; k < kept.size(); ++k) {
      const std::span<const T> other(kept[k].data(), std::min<std::size_t>(kept[k].size(), 4));
      const double iou = tr.bbox_iou(head, other);
      // k == 0 seeds the best match even at IoU 0, and ties keep the earlier kept box.
      if (k == 0 || iou > best_iou) {
        best_iou = iou;
        best = k;
      }
    }
    // The later box replaces the matched kept box in place, whatever its score relative to the
    // kept one. The order of kept therefore follows the first arrival in each group.
    if (best_iou > kOverlapThresh) {
      kept[best] = box;
    } else {
      kept.push_back(box);
    }
  }
  // An empty result raises instead of returning an empty list.
  if (kept.empty()) throw ValueError("nms_boxes: no box is kept, nothing to stack");
  // Every kept box must match the first one's length.
  for (const auto& b : kept)
    if (b.size() != kept.front().size()) throw ValueError("nms_boxes: kept boxes differ in length");
  return kept;
}

}  // namespace

double Tramble::bbox_iou(std::span<const std::int64_t> boxA, std::span<const std::int64_t> boxB) const {
  return iou_of(areas(boxA, boxB));
}

double Tramble::bbox_iou(std::span<const double> boxA, std::span<const double> boxB) const {
  return iou_of(areas(boxA, boxB));
}

double Tramble::bbox_max_iou(std::span<const std::int64_t> boxA, std::span<const std::int64_t> boxB) const {
  const auto s = areas(boxA, boxB);
  // Divides by the smaller area, so a box lying inside the other gives 1.0.
  return ratio(s.inter, std::min(s.a, s.b));
}

double Tramble::bbox_max_iou(std::span<const double> boxA, std::span<const double> boxB) const {
  const auto s = areas(boxA, boxB);
  return ratio(s.inter, std::min(s.a, s.b));
}

Tramble::BoxRelation<std::int64_t> Tramble::box_relates(std::span<const std::int64_t> box1,
                                                        std::span<const std::int64_t> box2) const {
  return relates(box1, box2);
}

Tramble::BoxRelation<double> Tramble::box_relates(std::span<const double> box1,
                                                  std::span<const double> box2) const {
  return relates(box1, box2);
}

Tramble::OverlapResult Tramble::check_overlap_boxes_list(
    std::span<const double> box0, const std::vector<std::vector<double>>& boxes) const {
  // close_to stays -1 when no box passes the score check.
  OverlapResult r{false, -1};
  double smallest_iou = 1;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const std::vector<double>& box = boxes[i];
    if (box.size() < 5) throw IndexError("a scored box needs five values (left, top, right, bottom, score)");
    // Index 4 holds the score; boxes below 0.5 are skipped.
    if (box[4] < 0.5) continue;
    const double iou = bbox_iou(box0, std::span<const double>(box.data(), 4));
    if (iou > 0) r.is_overlap = true;
    // Uses <= against a starting value of 1, so the first scored box always sets close_to. After
    // that it tracks the lowest IoU, with ties going to the later index.
    if (iou <= smallest_iou) {
      smallest_iou = iou;
      r.close_to = static_cast<std::int64_t>(i);
    }
  }
  return r;
}

std::vector<std::vector<std::int64_t>> Tramble::nms_boxes(const std::vector<std::vector<std::int64_t>>& boxes,
                                                          std::span<const double> scores) const {
  return suppress(*this, boxes, scores);
}

std::vector<std::vector<double>> Tramble::nms_boxes(const std::vector<std::vector<double>>& boxes,
                                                    std::span<const double> scores) const {
  return suppress(*this, boxes, scores);
}

}  // namespace mylo::tramble
