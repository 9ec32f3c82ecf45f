/*
 * Tests for the COCO run-length codec. They cover hand-worked counts strings and malformed input,
 * round trips of random masks through the pixel, string and record forms, merging as a union, and
 * polygon rasterisation checked against a direct tracing of every outline point. Random cases use
 * fixed seeds, so a failing iteration reproduces.
 */
#include "mylo/utils/polket/coco_rle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <random>

#include "mylo/testing/test_util.hpp"

namespace mylo::polket {
namespace {

Rle encode(const cv::Mat& mask) { return rle_encode(mask); }

using mylo::testing::same_pixels;

// A random 0/1 mask: noise, blobs or stripes, so runs of every length occur.
cv::Mat random_mask(std::mt19937& rng) {
  // Sides start at 0 so empty masks are included; such masks return before the drawing code, where
  // rng() % w and rng() % h would divide by zero.
  std::uniform_int_distribution<int> side(0, 40), kind(0, 2);
  const int h = side(rng), w = side(rng);
  cv::Mat m = cv::Mat::zeros(h, w, CV_8U);
  if (h == 0 || w == 0) return m;
  switch (kind(rng)) {
    case 0:
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) m.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>(rng() % 2);
      break;
    case 1:
      for (int i = 0; i < 3; ++i)
        cv::circle(m, {static_cast<int>(rng() % w), static_cast<int>(rng() % h)},
                   static_cast<int>(rng() % 15), cv::Scalar(1), cv::FILLED);
      break;
    default:
      m.setTo(1);
      // Clearing whole rows cuts every column at the same rows, which in column-major order gives
      // many short zero runs between long set runs.
      for (int y = 0; y < h; ++y)
        if (rng() % 3 == 0) m.row(y).setTo(0);
  }
  return m;
}

// ---- counts string -------------------------------------------------------------

TEST(CocoRle, CountsStringByHand) {
  struct Case {
    std::vector<std::uint32_t> counts;
    std::string text;
  };
  // From the fourth count on, the difference to the count two places
  // before is written; 5 bits per character, sign in the last one.
  const Case cases[] = {
      {{6}, "6"},
      {{0, 6}, "06"},
      {{3, 2, 5, 1}, "325O"},      // 1 - 2 = -1
      {{1000}, "Xo0"},             // 31 in the top group needs a sign group
      {{16}, "`0"},                // 16 alone would read as negative
      {{2, 3, 4, 5, 6}, "23422"},  // 5 - 3, 6 - 4
      {{40, 1, 1, 0}, "X111O"},    // 0 - 1 = -1
  };
  // Height 1 and width equal to the sum make rle_make's check pass. For {3, 2, 5, 1}, the fourth
  // count is written as 1 - 2 = -1: its group is -1 & 0x1f = 31, the shift leaves -1 and the 0x10
  // bit is set, so it ends there as 31 + 48, the character 'O'.
  for (const auto& c : cases) {
    std::uint64_t total = 0;
    for (auto n : c.counts) total += n;
    const Rle rle = rle_make(1, static_cast<std::uint32_t>(total), c.counts);
    EXPECT_EQ(rle_to_string(rle), c.text);
    EXPECT_EQ(rle_from_string(c.text, 1, static_cast<std::uint32_t>(total)).counts, c.counts) << c.text;
  }
}

TEST(CocoRle, MalformedInputFailsCleanly) {
  const std::pair<const char*, std::uint32_t> bad_strings[] = {
      {"6", 7},               // counts add up to 6, not 7
      {"X", 1000},            // ends inside a number
      {"6 ", 6},              // character below '0'
      {"6p", 6},              // character above 'o'
      {"ooooooooooooo0", 1},  // a number longer than any count
      {"1O", 1},              // a negative count
  };
  // "1O" fails because the second count is not a difference, so the -1 stays negative. In
  // "ooooooooooooo0", the thirteenth group hits the twelve-group limit before any count check.
  for (const auto& [text, w] : bad_strings) EXPECT_THROW(rle_from_string(text, 1, w), ValueError) << text;
  EXPECT_THROW(rle_make(2, 2, {1, 2}), ValueError);
  EXPECT_THROW(rle_check_size(-1, 2), ValueError);
  // Each side is within the int range, but 70000 × 70000 = 4.9e9 exceeds 2^32 - 1, so the product
  // check rejects it.
  EXPECT_THROW(rle_check_size(70000, 70000), ValueError);
  EXPECT_THROW(rle_merge({}), ValueError);
  // 1 × 2 and 2 × 1 hold the same number of pixels, so merge must compare the shapes, not the
  // totals.
  EXPECT_THROW(rle_merge({rle_make(1, 2, {2}), rle_make(2, 1, {2})}), ValueError);
  EXPECT_THROW(rle_from_uncompressed(
                   Value::dict({{"counts", Value::list({1, -1, 2})}, {"size", Value::list({1, 2})}})),
               ValueError);
  EXPECT_THROW(
      rle_from_uncompressed(Value::dict({{"counts", Value::list({1.5})}, {"size", Value::list({1, 2})}})),
      TypeError);
  EXPECT_THROW(rle_from_compressed(Value::dict({{"counts", "2"}, {"size", Value::list({1})}})), ValueError);
  // A record without "size" fails on the lookup itself.
  EXPECT_THROW(rle_from_compressed(Value::dict({{"counts", "2"}})), KeyError);
  EXPECT_THROW(rle_from_compressed(Value::dict({{"counts", 2}, {"size", Value::list({1, 2})}})), TypeError);
  // Bytes serve as well as text.
  EXPECT_EQ(rle_from_compressed(Value::dict({{"counts", Value::bytes("11")}, {"size", Value::list({1, 2})}}))
                .counts,
            (std::vector<std::uint32_t>{1, 1}));
}

// ---- encode, decode, area, merge ---------------------------------------------------

TEST(CocoRle, RoundTripOnRandomMasks) {
  // A fixed seed makes the 300 masks repeat from run to run.
  std::mt19937 rng(20240607);
  for (int iter = 0; iter < 300; ++iter) {
    const cv::Mat mask = random_mask(rng);
    const Rle rle = encode(mask);
    ASSERT_TRUE(same_pixels(rle_decode(rle), mask)) << "iteration " << iter;
    // Empty masks take area 0 without calling countNonZero.
    EXPECT_EQ(rle_area(rle), static_cast<std::uint64_t>(mask.empty() ? 0 : cv::countNonZero(mask)));
    // Canonical runs: every run after the first is non-empty.
    for (std::size_t k = 1; k < rle.counts.size(); ++k) ASSERT_GT(rle.counts[k], 0u);
    const std::string text = rle_to_string(rle);
    EXPECT_EQ(rle_from_string(text, rle.h, rle.w), rle);
    const Value record = rle_to_value(rle);
    // rle_to_value builds the keys in this order, and the test pins it.
    EXPECT_EQ(record.as_dict().keys(), (std::vector<Value>{"size", "counts"}));
    EXPECT_EQ(rle_from_compressed(record), rle);

    const cv::Mat other = random_mask(rng);
    // The second mask has its own random size, so only same-sized, non-empty pairs are merged.
    if (other.size() == mask.size() && !mask.empty()) {
      cv::Mat both = mask | other;
      EXPECT_TRUE(same_pixels(rle_decode(rle_merge({rle, encode(other)})), both));
    }
  }
}

TEST(CocoRle, EncodeSplitsRunsAtEveryValueChange) {
  const std::uint8_t data[] = {0, 2, 2, 1, 1, 1, 0};
  // Column-major 7 × 1: the pair of 2s and the three 1s are separate runs because the value
  // changes, giving {1, 2, 3, 1}.
  EXPECT_EQ(rle_encode(data, 7, 1).counts, (std::vector<std::uint32_t>{1, 2, 3, 1}));
  const std::uint8_t first_set[] = {1, 1, 0};
  // The top-left pixel is set, so the leading zero run is 0 long.
  EXPECT_EQ(rle_encode(first_set, 1, 3).counts, (std::vector<std::uint32_t>{0, 2, 1}));
  // With 0 rows nothing is read, and the single count is n - 0 = 0.
  EXPECT_EQ(rle_encode(nullptr, 0, 5).counts, (std::vector<std::uint32_t>{0}));
  // Long runs cross the word-sized steps of the encoder.
  std::vector<std::uint8_t> long_runs(1000, 0);
  // Runs of 37 zeros, 563 ones (indices 37 to 599), 399 zeros and a final 1 end off the 32- and
  // 8-byte boundaries. This exercises the word skipping and the byte offset found from the first
  // differing bit.
  std::fill(long_runs.begin() + 37, long_runs.begin() + 600, 1);
  long_runs[999] = 1;
  EXPECT_EQ(rle_encode(long_runs.data(), 1000, 1).counts, (std::vector<std::uint32_t>{37, 563, 399, 1}));
}

TEST(CocoRle, MergeIsTheUnion) {
  // Column-major 1 x 6: 011000 and 000011 and 010001.
  const Rle a = rle_make(1, 6, {1, 2, 3}), b = rle_make(1, 6, {4, 2}), c = rle_make(1, 6, {1, 1, 3, 1});
  // 011000 | 000011 = 011011, so the counts are {1, 2, 1, 2}; c sets only pixels 1 and 5, which
  // are already set.
  EXPECT_EQ(rle_merge({a, b}).counts, (std::vector<std::uint32_t>{1, 2, 1, 2}));
  EXPECT_EQ(rle_merge({a, b, c}).counts, (std::vector<std::uint32_t>{1, 2, 1, 2}));
  EXPECT_EQ(rle_merge({c, rle_make(1, 6, {0, 6})}).counts, (std::vector<std::uint32_t>{0, 6}));
  // One record comes back as it is, empty runs and all.
  EXPECT_EQ(rle_merge({rle_make(1, 6, {1, 0, 0, 5})}).counts, (std::vector<std::uint32_t>{1, 0, 0, 5}));
  // Area sums the odd slots, 0 + 5.
  EXPECT_EQ(rle_area(rle_make(1, 6, {1, 0, 0, 5})), 5u);
}

// ---- polygons ---------------------------------------------------------------------

// The tracing written out point by point: every point of every edge at five
// times the resolution, then a crossing for every neighbouring pair whose x
// changes across a column centre. rle_from_polygon must agree with it.
cv::Mat traced_polygon(const std::vector<double>& xy, int h, int w) {
  // The tracer uses the same rounding as rle_from_polygon but stores every fine-grid point, and it
  // finds columns and rows by floating-point arithmetic rather than integer division.
  const std::size_t k = xy.size() / 2;
  std::vector<std::int64_t> x(k + 1), y(k + 1), u, v;
  for (std::size_t j = 0; j < k; ++j) {
    x[j] = static_cast<std::int64_t>(5 * xy[2 * j] + 0.5);
    y[j] = static_cast<std::int64_t>(5 * xy[2 * j + 1] + 0.5);
  }
  if (k == 0) return cv::Mat::zeros(h, w, CV_8U);
  x[k] = x[0];
  y[k] = y[0];
  for (std::size_t j = 0; j < k; ++j) {
    std::int64_t xs = x[j], xe = x[j + 1], ys = y[j], ye = y[j + 1];
    const std::int64_t dx = std::abs(xe - xs), dy = std::abs(ye - ys);
    const bool flip = (dx >= dy && xs > xe) || (dx < dy && ys > ye);
    if (flip) {
      std::swap(xs, xe);
      std::swap(ys, ye);
    }
    if (dx == 0 && dy == 0) {
      u.push_back(xs);
      // Same marker as Edge::kNoRow, so a repeated vertex adds a point whose row never matters.
      v.push_back(INT32_MIN);
      continue;
    }
    const double s = dx >= dy ? static_cast<double>(ye - ys) / static_cast<double>(dx)
                              : static_cast<double>(xe - xs) / static_cast<double>(dy);
    const std::int64_t n = std::max(dx, dy);
    for (std::int64_t d = 0; d <= n; ++d) {
      // Points are computed from the traced start but stored in polygon order.
      const std::int64_t t = flip ? n - d : d;
      if (dx >= dy) {
        u.push_back(t + xs);
        v.push_back(static_cast<std::int64_t>(static_cast<double>(ys) + s * static_cast<double>(t) + 0.5));
      } else {
        v.push_back(t + ys);
        u.push_back(static_cast<std::int64_t>(static_cast<double>(xs) + s * static_cast<double>(t) + 0.5));
      }
    }
  }
  // The extra row takes crossings clamped to row h; the fill never reads it.
  cv::Mat toggles = cv::Mat::zeros(h + 1, w, CV_8U);  // parity of crossings per (row, column)
  // The points of all edges form one list, so the pair from one edge's last point to the next
  // edge's first point is a handover crossing. There is no pair from the final point back to the
  // first, matching j + 1 < k in rle_from_polygon.
  for (std::size_t j = 1; j < u.size(); ++j) {
    if (u[j] == u[j - 1]) continue;
    // This maps the lower u of the pair to a column. It is whole only when u = 5c + 2, e.g. u = 7
    // gives 7.5 / 5 - 0.5 = 1.
    const double xd = (static_cast<double>(u[j] < u[j - 1] ? u[j] : u[j] - 1) + 0.5) / 5 - 0.5;
    if (std::floor(xd) != xd || xd < 0 || xd > w - 1) continue;
    double yd = (static_cast<double>(std::min(v[j], v[j - 1])) + 0.5) / 5 - 0.5;
    // Ceiling gives the first row whose centre is at or below the crossing. v = 7 gives row 1 and
    // v = 8 gives 1.2, so row 2, as (v + 2) / 5 gives in rle_from_polygon.
    yd = std::ceil(std::clamp(yd, 0.0, static_cast<double>(h)));
    toggles.at<std::uint8_t>(static_cast<int>(yd), static_cast<int>(xd)) ^= 1;
  }
  cv::Mat mask = cv::Mat::zeros(h, w, CV_8U);
  // Each toggle flips the pixels from its row down to the bottom of its column.
  for (int c = 0; c < w; ++c) {
    std::uint8_t on = 0;
    for (int r = 0; r < h; ++r) {
      on ^= toggles.at<std::uint8_t>(r, c);
      mask.at<std::uint8_t>(r, c) = on;
    }
  }
  return mask;
}

TEST(CocoRle, PolygonBoxCoversHalfOpenPixels) {
  // A box with integer corners covers columns 1..3 and rows 1..2: its area
  // is width x height.
  const Rle rle = rle_from_polygon({1, 1, 4, 1, 4, 3, 1, 3}, 5, 6);
  cv::Mat expected = cv::Mat::zeros(5, 6, CV_8U);
  expected(cv::Rect(1, 1, 3, 2)).setTo(1);
  EXPECT_TRUE(same_pixels(rle_decode(rle), expected));
  EXPECT_EQ(rle_area(rle_from_polygon({0, 0, 10, 0, 10, 10, 0, 10}, 20, 20)), 100u);
  // Parts outside the image are cut off.
  cv::Mat clipped = cv::Mat::zeros(4, 4, CV_8U);
  clipped(cv::Rect(0, 0, 3, 3)).setTo(1);
  EXPECT_TRUE(same_pixels(rle_decode(rle_from_polygon({-2, -2, 3, -2, 3, 3, -2, 3}, 4, 4)), clipped));
  // Crossings beyond column 3 are dropped, and rows past the bottom clamp to h, outside the mask.
  EXPECT_TRUE(same_pixels(rle_decode(rle_from_polygon({2, 2, 9, 2, 9, 9, 2, 9}, 4, 4)), [] {
    cv::Mat m = cv::Mat::zeros(4, 4, CV_8U);
    m(cv::Rect(2, 2, 2, 2)).setTo(1);
    return m;
  }()));
}

TEST(CocoRle, DegeneratePolygonsAreEmpty) {
  for (const std::vector<double>& xy :
       {std::vector<double>{}, {3, 3}, {1, 1, 5, 4}, {1, 1, 1, 1, 1, 1}, {0, 0, 4, 0, 8, 0}}) {
    EXPECT_EQ(rle_area(rle_from_polygon(xy, 6, 7)), 0u) << xy.size();
  }
  // An empty polygon gives one zero run of 3 × 4 = 12.
  EXPECT_EQ(rle_from_polygon({}, 3, 4).counts, (std::vector<std::uint32_t>{12}));
  EXPECT_THROW(rle_from_polygon({1, 2, 3}, 4, 4), ValueError);
  EXPECT_THROW(rle_from_polygon({1, 2, NAN, 4}, 4, 4), ValueError);
  // 1e12 exceeds the 1e8 coordinate limit.
  EXPECT_THROW(rle_from_polygon({1, 2, 1e12, 4}, 4, 4), ValueError);
  EXPECT_THROW(rle_from_polygons(Value::list({Value::list({1, "2"})}), 4, 4), TypeError);
  EXPECT_THROW(rle_from_polygons(Value::list({3}), 4, 4), TypeError);
}

TEST(CocoRle, PolygonMatchesPointByPointTracing) {
  std::mt19937 rng(99);
  // The range reaches past every side of images up to 40 pixels, so clipping is exercised on all
  // edges.
  std::uniform_real_distribution<double> coord(-6.0, 46.0);
  std::uniform_int_distribution<int> npts(3, 9), side(1, 40), grid(0, 3);
  for (int iter = 0; iter < 400; ++iter) {
    const int h = side(rng), w = side(rng);
    std::vector<double> xy(2 * static_cast<std::size_t>(npts(rng)));
    const bool snapped = grid(rng) == 0;  // whole and half pixels: ties in the rounding
    for (double& c : xy) c = snapped ? std::round(coord(rng) * 2) / 2 : coord(rng);
    // Repeating the first vertex gives a zero-length closing edge.
    if (iter % 7 == 0) xy.insert(xy.end(), {xy[0], xy[1]});  // a repeated vertex
    const cv::Mat got =
        rle_decode(rle_from_polygon(xy, static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(w)));
    ASSERT_TRUE(same_pixels(got, traced_polygon(xy, h, w))) << "iteration " << iter;
  }
}

}  // namespace
}  // namespace mylo::polket
