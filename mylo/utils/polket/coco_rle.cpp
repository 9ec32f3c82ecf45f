#include "mylo/utils/polket/coco_rle.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace mylo::polket {

namespace {

constexpr std::uint64_t kMaxPixels = std::numeric_limits<std::uint32_t>::max();

// Builds the counts of a mask from runs given in order: runs of the same
// value join, empty runs vanish, and the first count is the run of zeros.
class RunWriter {
 public:
  void add(bool bit, std::uint64_t length) {
    if (length == 0) return;
    if (bit == bit_) {
      length_ += length;
      return;
    }
    counts_.push_back(static_cast<std::uint32_t>(length_));
    bit_ = bit;
    length_ = length;
  }
  std::vector<std::uint32_t> finish() {
    counts_.push_back(static_cast<std::uint32_t>(length_));
    return std::move(counts_);
  }

 private:
  std::vector<std::uint32_t> counts_;
  bool bit_ = false;
  std::uint64_t length_ = 0;
};

std::uint64_t sum_counts(const std::vector<std::uint32_t>& counts) {
  std::uint64_t total = 0;
  for (std::uint32_t c : counts) total += c;
  return total;
}

std::int64_t size_entry(const Value& size, int i) {
  const Value& v = size[i];
  if (!v.is_int() && !v.is_bool()) throw TypeError("RLE size entries must be integers, not " + v.type_name());
  if (v.is_bigint()) throw ValueError("RLE size " + v.as_bigint().str() + " is too large");
  return v.as_int();
}

// (h, w) of a record's "size".
std::pair<std::uint32_t, std::uint32_t> record_size(const Value& record) {
  const Value& size = record["size"];
  if (!size.is_sequence()) throw TypeError("RLE size must be a list, not " + size.type_name());
  if (size.size() != 2) throw ValueError(fmt::format("RLE size must hold 2 values, not {}", size.size()));
  const std::int64_t h = size_entry(size, 0), w = size_entry(size, 1);
  rle_check_size(h, w);
  return {static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(w)};
}

// ---- polygon outline ----------------------------------------------------------

constexpr double kScale = 5;  // the outline is traced at five times the resolution
constexpr double kMaxCoordinate = 1e8;

// A point of the traced outline (x and y at five times the resolution).
struct Point {
  std::int64_t u, v;
};

// One edge of the outline as the COCO tools trace it: a dense run of points
// along the longer axis, one per step, the other coordinate rounded from the
// line. The edge is always traced from the end with the smaller coordinate
// along the longer axis, so an edge and its reverse give the same points.
class Edge {
 public:
  Edge(Point from, Point to) {
    const std::int64_t dx = std::abs(to.u - from.u), dy = std::abs(to.v - from.v);
    x_major_ = dx >= dy;
    steps_ = x_major_ ? dx : dy;
    flipped_ = x_major_ ? from.u > to.u : from.v > to.v;
    const Point s = flipped_ ? to : from, e = flipped_ ? from : to;
    start_ = s;
    if (steps_ > 0)
      slope_ = x_major_ ? static_cast<double>(e.v - s.v) / static_cast<double>(dx)
                        : static_cast<double>(e.u - s.u) / static_cast<double>(dy);
  }

  // The point at step t from the traced start (0 <= t <= steps).
  Point at(std::int64_t t) const {
    if (steps_ == 0) return {start_.u, kNoRow};  // a repeated vertex: its row never counts
    const double minor =
        static_cast<double>(x_major_ ? start_.v : start_.u) + slope_ * static_cast<double>(t) + 0.5;
    const auto rounded = static_cast<std::int64_t>(minor);  // toward zero, as the COCO tools
    return x_major_ ? Point{start_.u + t, rounded} : Point{rounded, start_.v + t};
  }
  // First and last point in the order of the polygon.
  Point first() const { return at(flipped_ ? steps_ : 0); }
  Point last() const { return at(flipped_ ? 0 : steps_); }

  // Calls crossing(column, row_point_v) for every pair of neighbouring points
  // of the edge whose u values differ, as (lower u, lower v) of the pair.
  template <class F>
  void for_each_step(std::int64_t columns, F&& crossing) const {
    if (steps_ == 0) return;
    if (x_major_) {
      // u = start.u + t rises by one per step: the pair (t, t + 1) has lower
      // u start.u + t. Only u = 5c + 2 can cross the centre of column c.
      std::int64_t c = ceil_div(start_.u - 2, 5);
      c = std::max<std::int64_t>(c, 0);
      for (;; ++c) {
        const std::int64_t t = 5 * c + 2 - start_.u;
        if (t >= steps_ || c >= columns) break;
        crossing(5 * c + 2, std::min(at(t).v, at(t + 1).v));
      }
      return;
    }
    // u changes by at most one per step and never turns back; find the step
    // where it passes each column centre.
    const std::int64_t u0 = at(0).u, u1 = at(steps_).u;
    if (u0 == u1) return;
    const bool rising = u1 > u0;
    const std::int64_t lo = std::min(u0, u1), hi = std::max(u0, u1);
    std::int64_t c = std::max<std::int64_t>(ceil_div(lo - 2, 5), 0);
    for (; 5 * c + 3 <= hi && c < columns; ++c) {
      const std::int64_t target = 5 * c + 2;  // the pair has u values target and target + 1
      // First t whose u is past target (rising) or at target (falling).
      std::int64_t a = 1, b = steps_;
      while (a < b) {
        const std::int64_t mid = a + (b - a) / 2;
        const std::int64_t u = at(mid).u;
        if (rising ? u > target : u <= target)
          b = mid;
        else
          a = mid + 1;
      }
      crossing(target, start_.v + a - 1);
    }
  }

  static constexpr std::int64_t kNoRow = std::numeric_limits<std::int32_t>::min();

 private:
  static std::int64_t ceil_div(std::int64_t a, std::int64_t b) {
    return a >= 0 ? (a + b - 1) / b : -((-a) / b);
  }

  Point start_{};
  bool x_major_ = true, flipped_ = false;
  std::int64_t steps_ = 0;
  double slope_ = 0;
};

}  // namespace

void rle_check_size(std::int64_t h, std::int64_t w) {
  if (h < 0 || w < 0) throw ValueError(fmt::format("mask size {} x {} is negative", h, w));
  constexpr std::int64_t kMaxSide = std::numeric_limits<int>::max();
  if (h > kMaxSide || w > kMaxSide ||
      static_cast<std::uint64_t>(h) * static_cast<std::uint64_t>(w) > kMaxPixels)
    throw ValueError(fmt::format("mask size {} x {} is too large for 32-bit counts", h, w));
}

Rle rle_make(std::uint32_t h, std::uint32_t w, std::vector<std::uint32_t> counts) {
  rle_check_size(h, w);
  const std::uint64_t total = sum_counts(counts);
  const std::uint64_t pixels = static_cast<std::uint64_t>(h) * w;
  if (total != pixels)
    throw ValueError(fmt::format("RLE counts add up to {}, not {} x {} = {}", total, h, w, pixels));
  return Rle{h, w, std::move(counts)};
}

Rle rle_encode(const std::uint8_t* data, std::uint32_t h, std::uint32_t w) {
  rle_check_size(h, w);
  const std::size_t n = static_cast<std::size_t>(h) * w;
  Rle rle{h, w, {}};
  std::uint8_t value = 0;
  std::size_t run_start = 0, i = 0;
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  while (i < n) {
    // Skip whole words equal to the current value.
    const std::uint64_t pattern = kOnes * value;
    while (i + 32 <= n) {
      std::uint64_t x[4];
      std::memcpy(x, data + i, 32);
      if (((x[0] ^ pattern) | (x[1] ^ pattern) | (x[2] ^ pattern) | (x[3] ^ pattern)) != 0) break;
      i += 32;
    }
    while (i + 8 <= n) {
      std::uint64_t x;
      std::memcpy(&x, data + i, 8);
      if (const std::uint64_t diff = x ^ pattern; diff != 0) {
        if constexpr (std::endian::native == std::endian::little)
          i += static_cast<std::size_t>(std::countr_zero(diff) / 8);
        else
          i += static_cast<std::size_t>(std::countl_zero(diff) / 8);
        break;
      }
      i += 8;
    }
    while (i < n && data[i] == value) ++i;
    if (i == n) break;
    rle.counts.push_back(static_cast<std::uint32_t>(i - run_start));
    run_start = i;
    value = data[i];
  }
  rle.counts.push_back(static_cast<std::uint32_t>(n - run_start));
  return rle;
}

Rle rle_encode(const cv::Mat& mask) {
  if (mask.dims != 2 || mask.type() != CV_8UC1)
    throw ValueError("the mask encoder takes a two-dimensional array of 8-bit unsigned values, not " +
                     Value(mask).repr());
  rle_check_size(mask.rows, mask.cols);
  cv::Mat column_major;
  cv::transpose(mask, column_major);  // rows of the copy are the mask's columns
  return rle_encode(column_major.data, static_cast<std::uint32_t>(mask.rows),
                    static_cast<std::uint32_t>(mask.cols));
}

cv::Mat rle_decode(const Rle& rle) {
  const std::uint32_t h = rle.h, w = rle.w;
  if (sum_counts(rle.counts) != static_cast<std::uint64_t>(h) * w)
    throw ValueError("RLE counts do not add up to its size");
  cv::Mat mask = cv::Mat::zeros(static_cast<int>(h), static_cast<int>(w), CV_8U);
  if (h == 0 || w == 0) return mask;
  std::uint8_t* out = mask.data;
  const std::size_t step = mask.step[0];
  std::uint64_t pos = 0;
  for (std::size_t k = 0; k < rle.counts.size(); ++k) {
    std::uint64_t len = rle.counts[k];
    if (k % 2 == 1 && len > 0) {
      std::uint64_t x = pos / h, y = pos % h;
      std::uint64_t left = len;
      while (left > 0) {
        const std::uint64_t n = std::min<std::uint64_t>(left, h - y);
        std::uint8_t* p = out + y * step + x;
        for (std::uint64_t i = 0; i < n; ++i, p += step) *p = 1;
        left -= n;
        ++x;
        y = 0;
      }
    }
    pos += len;
  }
  return mask;
}

std::uint64_t rle_area(const Rle& rle) {
  std::uint64_t area = 0;
  for (std::size_t k = 1; k < rle.counts.size(); k += 2) area += rle.counts[k];
  return area;
}

Rle rle_merge(const std::vector<Rle>& rles) {
  if (rles.empty()) throw ValueError("no RLE to merge");
  if (rles.size() == 1) return rles.front();
  Rle merged = rles.front();
  for (std::size_t i = 1; i < rles.size(); ++i) {
    const Rle& b = rles[i];
    if (b.h != merged.h || b.w != merged.w)
      throw ValueError(
          fmt::format("cannot merge RLEs of sizes {} x {} and {} x {}", merged.h, merged.w, b.h, b.w));
    // Walk both run lists together; each piece is set when either mask is.
    const auto& ca = merged.counts;
    const auto& cb = b.counts;
    RunWriter out;
    std::size_t ia = 0, ib = 0;
    std::uint64_t left_a = ca.empty() ? 0 : ca[0], left_b = cb.empty() ? 0 : cb[0];
    for (;;) {
      while (left_a == 0 && ia + 1 < ca.size()) left_a = ca[++ia];
      while (left_b == 0 && ib + 1 < cb.size()) left_b = cb[++ib];
      if (left_a == 0 || left_b == 0) break;
      const std::uint64_t n = std::min(left_a, left_b);
      out.add(ia % 2 == 1 || ib % 2 == 1, n);
      left_a -= n;
      left_b -= n;
    }
    merged.counts = out.finish();
  }
  return merged;
}

Rle rle_from_polygon(const std::vector<double>& xy, std::uint32_t h, std::uint32_t w) {
  rle_check_size(h, w);
  if (xy.size() % 2 != 0)
    throw ValueError(fmt::format("a polygon needs x, y pairs; got {} coordinates", xy.size()));
  const std::size_t k = xy.size() / 2;
  std::vector<Point> pts(k);
  for (std::size_t j = 0; j < k; ++j) {
    for (int c = 0; c < 2; ++c) {
      const double v = xy[2 * j + static_cast<std::size_t>(c)];
      if (!std::isfinite(v) || std::fabs(v) > kMaxCoordinate)
        throw ValueError(fmt::format("polygon coordinate {} is out of range", v));
    }
    // Rounded to the fine grid toward zero, as the COCO tools do.
    pts[j] = {static_cast<std::int64_t>(kScale * xy[2 * j] + 0.5),
              static_cast<std::int64_t>(kScale * xy[2 * j + 1] + 0.5)};
  }

  // Each crossing of a column centre toggles the mask from its row downwards.
  std::vector<std::uint64_t> toggles;
  auto crossing = [&](std::int64_t u_low, std::int64_t v_low) {
    // Column centre c lies at u = 5c + 2.5 on the fine grid.
    if (u_low < 2 || (u_low - 2) % 5 != 0) return;
    const std::int64_t c = (u_low - 2) / 5;
    if (c > static_cast<std::int64_t>(w) - 1) return;
    // The first row whose centre lies at or below the crossing.
    std::int64_t row = v_low < 2 ? 0 : (v_low + 2) / 5;
    row = std::min<std::int64_t>(row, h);
    toggles.push_back(static_cast<std::uint64_t>(c) * h + static_cast<std::uint64_t>(row));
  };
  std::vector<Edge> edges;
  edges.reserve(k);
  for (std::size_t j = 0; j < k; ++j) edges.emplace_back(pts[j], pts[(j + 1) % k]);
  for (std::size_t j = 0; j < k; ++j) {
    edges[j].for_each_step(w, crossing);
    // Where one edge hands over to the next.
    const Point a = edges[j].last(), b = edges[(j + 1) % k].first();
    if (j + 1 < k && a.u != b.u) crossing(b.u < a.u ? b.u : b.u - 1, std::min(a.v, b.v));
  }

  std::sort(toggles.begin(), toggles.end());
  RunWriter out;
  std::uint64_t prev = 0;
  bool bit = false;
  for (std::uint64_t t : toggles) {
    out.add(bit, t - prev);
    prev = t;
    bit = !bit;
  }
  out.add(bit, static_cast<std::uint64_t>(h) * w - prev);
  return Rle{h, w, out.finish()};
}

std::string rle_to_string(const Rle& rle) {
  std::string s;
  s.reserve(rle.counts.size() * 2);
  for (std::size_t i = 0; i < rle.counts.size(); ++i) {
    std::int64_t x = rle.counts[i];
    if (i > 2) x -= rle.counts[i - 2];
    for (bool more = true; more;) {
      std::int64_t group = x & 0x1f;
      x >>= 5;  // arithmetic shift: the sign stays
      more = (group & 0x10) ? x != -1 : x != 0;
      if (more) group |= 0x20;
      s.push_back(static_cast<char>(group + 48));
    }
  }
  return s;
}

Rle rle_from_string(std::string_view text, std::uint32_t h, std::uint32_t w) {
  rle_check_size(h, w);
  std::vector<std::uint32_t> counts;
  std::size_t p = 0;
  while (p < text.size()) {
    std::int64_t x = 0;
    int k = 0;
    for (bool more = true; more; ++k, ++p) {
      if (p == text.size()) throw ValueError("RLE counts string ends inside a number");
      const int c = static_cast<unsigned char>(text[p]) - 48;
      if (c < 0 || c > 63) throw ValueError(fmt::format("RLE counts string has a bad character at {}", p));
      if (k == 12) throw ValueError(fmt::format("RLE counts string has a number too long at {}", p));
      x |= static_cast<std::int64_t>(c & 0x1f) << (5 * k);
      more = (c & 0x20) != 0;
      if (!more && (c & 0x10)) x |= static_cast<std::int64_t>(~std::uint64_t{0} << (5 * (k + 1)));
    }
    if (counts.size() > 2) x += counts[counts.size() - 2];
    if (x < 0 || static_cast<std::uint64_t>(x) > kMaxPixels)
      throw ValueError(fmt::format("RLE counts string gives the count {}", x));
    counts.push_back(static_cast<std::uint32_t>(x));
  }
  return rle_make(h, w, std::move(counts));
}

// ---- records as values --------------------------------------------------------

Value rle_to_value(const Rle& rle) {
  return Value::dict(
      {{"size", Value::list({static_cast<std::int64_t>(rle.h), static_cast<std::int64_t>(rle.w)})},
       {"counts", rle_to_string(rle)}});
}

Rle rle_from_compressed(const Value& record) {
  const Value& counts = record["counts"];
  auto [h, w] = record_size(record);
  if (counts.is_str()) return rle_from_string(counts.as_str(), h, w);
  if (counts.is_bytes()) return rle_from_string(counts.as_bytes(), h, w);
  throw TypeError("compressed RLE counts must be a string, not " + counts.type_name());
}

Rle rle_from_uncompressed(const Value& record) {
  const Value& counts = record["counts"];
  auto [h, w] = record_size(record);
  if (!counts.is_sequence()) throw TypeError("RLE counts must be a list, not " + counts.type_name());
  std::vector<std::uint32_t> out;
  out.reserve(counts.size());
  for (const Value& c : counts.items()) {
    if (!c.is_int() && !c.is_bool()) throw TypeError("RLE counts must be integers, not " + c.type_name());
    if (c.is_bigint() || c.as_int() < 0 || static_cast<std::uint64_t>(c.as_int()) > kMaxPixels)
      throw ValueError("RLE count " + c.repr() + " is out of range");
    out.push_back(static_cast<std::uint32_t>(c.as_int()));
  }
  return rle_make(h, w, std::move(out));
}

std::vector<Rle> rle_from_polygons(const Value& polygons, std::int64_t h, std::int64_t w) {
  rle_check_size(h, w);
  std::vector<Rle> out;
  std::vector<double> xy;
  for (const Value& poly : polygons.items()) {
    if (!poly.is_sequence()) throw TypeError("a polygon must be a list of numbers, not " + poly.type_name());
    xy.clear();
    for (const Value& v : poly.items()) {
      if (!v.is_number()) throw TypeError("polygon coordinates must be numbers, not " + v.type_name());
      xy.push_back(v.as_float());
    }
    out.push_back(rle_from_polygon(xy, static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(w)));
  }
  return out;
}

}  // namespace mylo::polket
