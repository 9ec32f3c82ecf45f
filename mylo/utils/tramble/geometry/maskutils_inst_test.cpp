/*
 * Tests MaskUtils on instance masks whose pixels hold 1000 × class + instance. The tests cover the
 * per-class, per-instance boxes, the colour image inst2rgb writes and rgb2inst reads back, the
 * tinted overlay with outlines and labels drawn by showCTmask, and the per-instance pixel lists of
 * extract_ints_mask. Brute-force references (reference_boxes, whole_mask_opening, a step-by-step
 * drawing) are compared with the library on random or hand-built masks. inst2boxes and inst2rgb
 * round the class to nearest with ties to even, while extract_ints_mask takes the floor, so a
 * value such as 1500 is split differently by the two.
 */
#include <gtest/gtest.h>

#include <map>
#include <opencv2/imgproc.hpp>
#include <random>

#include "mylo/utils/tramble/geometry/maskutils.hpp"

namespace mylo::tramble {
namespace {

using Px = cv::Vec3b;

// Zero-filled CV_16UC1 mask; 0 means unlabelled in every test below.
cv::Mat mask16(int rows, int cols) { return cv::Mat::zeros(rows, cols, CV_16UC1); }

// cv::Rect is (x, y, width, height), not two corners.
void fill(cv::Mat& m, cv::Rect r, int v) { m(r).setTo(v); }

TEST(Inst2boxes, PartExamples) {
  MaskUtils mu;
  // An all-zero mask has no class above 0, so all three lists stay empty.
  auto none = mu.inst2boxes(mask16(10, 10));
  EXPECT_TRUE(none.boxes.empty() && none.cls_ids.empty() && none.inst_ids.empty());

  cv::Mat m = mask16(10, 10);
  fill(m, cv::Rect(5, 2, 5, 3), 1000);  // rows 2..4, columns 5..9
  auto r = mu.inst2boxes(m);
  // Boxes are inclusive {x_min, y_min, x_max, y_max}; 1000 is class 1, instance 0.
  EXPECT_EQ(r.boxes, (std::vector<Box>{{5, 2, 9, 4}}));
  EXPECT_EQ(r.cls_ids, (std::vector<std::int64_t>{1}));
  EXPECT_EQ(r.inst_ids, (std::vector<std::int64_t>{0}));

  m = mask16(10, 10);
  m.at<std::uint16_t>(1, 1) = 2001;
  m.at<std::uint16_t>(8, 8) = 1002;
  r = mu.inst2boxes(m);
  // Output is ordered by class, then instance, not by position: 1002 (class 1) comes before 2001
  // (class 2) although it lies lower in the mask.
  EXPECT_EQ(r.boxes, (std::vector<Box>{{8, 8, 8, 8}, {1, 1, 1, 1}}));
  EXPECT_EQ(r.cls_ids, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(r.inst_ids, (std::vector<std::int64_t>{2, 1}));
}

TEST(Inst2boxes, RoundingSplit) {
  MaskUtils mu;
  // 1700 -> (2, -300), 3500 -> (4, -500), 500 -> (0, 500): none reported;
  // 2500 -> (2, 500) is.
  cv::Mat m = mask16(4, 4);
  m.at<std::uint16_t>(0, 0) = 1700;
  // 2.5 rounds half to even, to 2 and not 3; negative instances and class 0 are dropped.
  m.at<std::uint16_t>(1, 1) = 2500;
  m.at<std::uint16_t>(2, 2) = 3500;
  m.at<std::uint16_t>(3, 3) = 500;
  auto r = mu.inst2boxes(m);
  EXPECT_EQ(r.boxes, (std::vector<Box>{{1, 1, 1, 1}}));
  EXPECT_EQ(r.cls_ids, (std::vector<std::int64_t>{2}));
  EXPECT_EQ(r.inst_ids, (std::vector<std::int64_t>{500}));
}

TEST(Inst2boxes, PatchesOfOneValueMakeOneBox) {
  MaskUtils mu;
  cv::Mat m = mask16(20, 20);
  fill(m, cv::Rect(1, 2, 2, 2), 1003);
  fill(m, cv::Rect(15, 10, 3, 5), 1003);
  auto r = mu.inst2boxes(m);
  // Boxes are per value, not per connected region: two far-apart patches of 1003 merge into one
  // box spanning both.
  EXPECT_EQ(r.boxes, (std::vector<Box>{{1, 2, 17, 14}}));
}

// inst2boxes following its definition literally: for each class, each
// instance, the box of the matching pixels.
MaskUtils::InstBoxes reference_boxes(const cv::Mat& m) {
  MaskUtils::InstBoxes out;
  // First pass finds the largest rounded class and the largest instance; max_ind starts at 0, so
  // negative instances never widen the scan.
  std::int64_t num_cls = 0, max_ind = 0;
  for (int r = 0; r < m.rows; ++r)
    for (int c = 0; c < m.cols; ++c) {
      double v = m.at<std::uint16_t>(r, c);
      // v is a double, so this divides in floating point; nearbyint in the default rounding mode
      // turns 2.5 into 2.
      auto cl = static_cast<std::int64_t>(std::nearbyint(v / 1000));
      num_cls = std::max(num_cls, cl);
      max_ind = std::max(max_ind, static_cast<std::int64_t>(v) - 1000 * cl);
    }
  for (std::int64_t cl = 1; cl <= num_cls; ++cl)
    for (std::int64_t i = 0; i <= max_ind; ++i) {
      // Starts inverted so the first matching pixel sets all four sides; b[2] still below 0
      // afterwards means no pixel matched.
      Box b{INT64_MAX, INT64_MAX, -1, -1};
      // A pixel counts only if it equals 1000·cl + i and also rounds to class cl: with 2500
      // present max_ind reaches 500, and 1500 would then match cl = 1, i = 500 though it rounds to
      // class 2.
      for (int r = 0; r < m.rows; ++r)
        for (int c = 0; c < m.cols; ++c)
          if (m.at<std::uint16_t>(r, c) == 1000 * cl + i &&
              static_cast<std::int64_t>(std::nearbyint(m.at<std::uint16_t>(r, c) / 1000.0)) == cl)
            b = {std::min<std::int64_t>(b[0], c), std::min<std::int64_t>(b[1], r),
                 std::max<std::int64_t>(b[2], c), std::max<std::int64_t>(b[3], r)};
      if (b[2] < 0) continue;
      out.boxes.push_back(b);
      out.cls_ids.push_back(cl);
      out.inst_ids.push_back(i);
    }
  return out;
}

TEST(Inst2boxes, MatchesTheClassInstanceScan) {
  MaskUtils mu;
  // Fixed seed keeps the random masks the same on every run.
  std::mt19937 gen(7);
  // Values sit on both sides of each .5 split; 0 appears three times so unlabelled pixels are
  // drawn more often.
  const std::vector<int> values{0,    0,    0,    1,    499,  500,  501,  1000, 1001,
                                1499, 1500, 1501, 2500, 2999, 3003, 3500, 4020};
  for (int trial = 0; trial < 20; ++trial) {
    cv::Mat m = mask16(12, 15);
    std::uniform_int_distribution<std::size_t> pick(0, values.size() - 1);
    for (int r = 0; r < m.rows; ++r)
      for (int c = 0; c < m.cols; ++c)
        m.at<std::uint16_t>(r, c) = static_cast<std::uint16_t>(values[pick(gen)]);
    auto got = mu.inst2boxes(m);
    auto want = reference_boxes(m);
    EXPECT_EQ(got.boxes, want.boxes);
    EXPECT_EQ(got.cls_ids, want.cls_ids);
    EXPECT_EQ(got.inst_ids, want.inst_ids);
  }
}

TEST(Inst2boxes, MaskKinds) {
  MaskUtils mu;
  // CV_32SC1 masks are accepted and can hold values beyond 65535.
  cv::Mat m32(3, 3, CV_32SC1, cv::Scalar(0));
  m32.at<std::int32_t>(1, 2) = 70004;  // beyond uint16: class 70, instance 4
  auto r = mu.inst2boxes(m32);
  EXPECT_EQ(r.cls_ids, (std::vector<std::int64_t>{70}));
  EXPECT_EQ(r.inst_ids, (std::vector<std::int64_t>{4}));
  // Empty, multi-channel and floating-point masks are all rejected with ValueError.
  EXPECT_THROW(mu.inst2boxes(cv::Mat()), ValueError);
  EXPECT_THROW(mu.inst2boxes(cv::Mat(3, 3, CV_16UC3)), ValueError);
  EXPECT_THROW(mu.inst2boxes(cv::Mat(3, 3, CV_32FC1)), ValueError);
}

TEST(Inst2color, Layout) {
  MaskUtils mu;
  // The expected values fit (step, class·step, instance·step, 1) with a default step of 0.02:
  // 0.02, 2·0.02, 3·0.02.
  auto c = mu.inst2color(2, 3);
  EXPECT_DOUBLE_EQ(c[0], 0.02);
  EXPECT_DOUBLE_EQ(c[1], 0.04);
  EXPECT_DOUBLE_EQ(c[2], 0.06);
  EXPECT_EQ(c[3], 1.0);
  EXPECT_EQ(mu.inst2color(1, 1, 0.1), (std::array<double, 4>{0.1, 0.1, 0.1, 1.0}));
  EXPECT_DOUBLE_EQ(mu.inst2color(51, 0)[1], 1.02);  // not clamped
}

TEST(Inst2rgb, Colours) {
  MaskUtils mu;
  cv::Mat m = mask16(1, 4);
  m.at<std::uint16_t>(0, 1) = 1001;
  m.at<std::uint16_t>(0, 2) = 1002;
  m.at<std::uint16_t>(0, 3) = 2001;
  cv::Mat rgb = mu.inst2rgb(m);  // M = 2, step 127
  ASSERT_EQ(rgb.type(), CV_8UC3);
  // The first channel holds the step in every pixel, the unlabelled one too; the second is
  // class·step and the third instance·step, with step 255 / 2 truncated.
  EXPECT_EQ(rgb.at<Px>(0, 0), Px(127, 0, 0));
  EXPECT_EQ(rgb.at<Px>(0, 1), Px(127, 127, 127));
  EXPECT_EQ(rgb.at<Px>(0, 2), Px(127, 127, 254));
  EXPECT_EQ(rgb.at<Px>(0, 3), Px(127, 254, 127));

  // A negative instance (1700 -> class 2, instance -300) stores 0.
  m.at<std::uint16_t>(0, 2) = 1700;
  // Instance -300 is stored as 0 and doesn't raise M, so the step stays 127.
  EXPECT_EQ(mu.inst2rgb(m).at<Px>(0, 2), Px(127, 254, 0));

  // Instance 300: M = 300, step 0.
  m.at<std::uint16_t>(0, 2) = 1300;
  // 255 / 300 truncates to 0, so every channel of every pixel is 0.
  EXPECT_EQ(cv::countNonZero(mu.inst2rgb(m).reshape(1)), 0);
}

TEST(Inst2rgb, NoLabelledPixel) {
  MaskUtils mu;
  cv::Mat rgb = mu.inst2rgb(mask16(5, 7));
  ASSERT_EQ(rgb.type(), CV_8UC3);
  EXPECT_EQ(rgb.size(), cv::Size(7, 5));
  // With no labelled pixel the image is all zero, first channel included; a 0×0 mask throws
  // instead.
  EXPECT_EQ(cv::countNonZero(rgb.reshape(1)), 0);
  EXPECT_THROW(mu.inst2rgb(mask16(0, 0)), ValueError);
}

TEST(Rgb2inst, Decodes) {
  MaskUtils mu;
  cv::Mat rgb(1, 7, CV_8UC3);
  // Decoding divides the second and third channels by the first and rounds half to even: 254/127 =
  // 2, 127/127 = 1, giving 2001.
  rgb.at<Px>(0, 0) = Px(127, 254, 127);
  rgb.at<Px>(0, 1) = Px(127, 0, 0);
  rgb.at<Px>(0, 2) = Px(100, 150, 0);  // 1.5 -> 2
  rgb.at<Px>(0, 3) = Px(100, 250, 0);  // 2.5 -> 2
  rgb.at<Px>(0, 4) = Px(0, 10, 10);    // no step: 0
  rgb.at<Px>(0, 5) = Px(1, 255, 255);  // 255255 clamps to 65535
  rgb.at<Px>(0, 6) = Px(3, 3, 6);
  cv::Mat m = mu.rgb2inst(rgb);
  ASSERT_EQ(m.type(), CV_16UC1);
  std::vector<int> got;
  for (int c = 0; c < 7; ++c) got.push_back(m.at<std::uint16_t>(0, c));
  EXPECT_EQ(got, (std::vector<int>{2001, 0, 2000, 2000, 0, 65535, 1002}));

  // Only the first three channels are read and the fourth, 99, is ignored: 4/2 = 2 and 6/2 = 3
  // give 2003.
  cv::Mat four(1, 1, CV_8UC4, cv::Scalar(2, 4, 6, 99));
  EXPECT_EQ(mu.rgb2inst(four).at<std::uint16_t>(0, 0), 2003);
  // Two-channel input is rejected.
  EXPECT_THROW(mu.rgb2inst(cv::Mat(2, 2, CV_8UC2)), ValueError);
}

TEST(Rgb2inst, RoundTrip) {
  MaskUtils mu;
  cv::Mat m = mask16(6, 6);
  // Largest class 65 and largest instance 255 give M = 255 and step 1, so every class and instance
  // fits the 8-bit channels exactly.
  const int vals[] = {1001, 1002, 2001, 3250, 65001, 5000, 1255};
  int k = 0;
  // Writes the seven values at flat positions 0, 5, …, 30 of the 6×6 mask.
  for (int v : vals) m.at<std::uint16_t>(k / 6, k % 6) = static_cast<std::uint16_t>(v), k += 5;
  cv::Mat back = mu.rgb2inst(mu.inst2rgb(m));
  EXPECT_EQ(cv::norm(back, m, cv::NORM_INF), 0);
}

// ---- showCTmask ---------------------------------------------------------------

cv::Mat colour(int rows, int cols, int v) { return cv::Mat(rows, cols, CV_8UC3, cv::Scalar::all(v)); }

// Counts pixels exactly equal to c; Px(255, 0, 0) is the blue, in BGR order, used for outlines and
// labels.
int count_colour(const cv::Mat& im, Px c) {
  int n = 0;
  for (int r = 0; r < im.rows; ++r)
    for (int x = 0; x < im.cols; ++x) n += im.at<Px>(r, x) == c;
  return n;
}

TEST(ShowCTmask, TintTruncates) {
  MaskUtils mu;
  cv::Mat im = colour(100, 100, 100);
  cv::Mat m = mask16(100, 100);
  fill(m, cv::Rect(30, 30, 40, 40), 1001);  // colour (255, 255, 255)
  // Labelled pixels become 0.7 · image + 0.3 · colour; unlabelled ones keep the image value.
  cv::Mat out = mu.showCTmask(im, m);
  EXPECT_EQ(out.at<Px>(50, 50), Px(146, 146, 146));  // 146.5 cut to 146
  EXPECT_EQ(out.at<Px>(90, 90), Px(100, 100, 100));  // unlabelled
  EXPECT_EQ(out.at<Px>(30, 50), Px(255, 0, 0));      // box outline, not blended
  EXPECT_EQ(im.at<Px>(50, 50), Px(100, 100, 100));   // input unchanged

  fill(m, cv::Rect(30, 30, 40, 40), 2001);
  fill(m, cv::Rect(0, 80, 5, 5), 1002);  // makes M = 2: 2001 is (127, 254, 127)
  out = mu.showCTmask(im, m);
  // 0.7·100 + 0.3·127 = 108.1 and 70 + 0.3·254 = 146.2, both truncated.
  EXPECT_EQ(out.at<Px>(50, 50), Px(108, 146, 108));
  // Repeated calls on the same inputs give identical output.
  EXPECT_EQ(cv::norm(out, mu.showCTmask(im, m), cv::NORM_INF), 0);
}

TEST(ShowCTmask, LabelsAndBoxes) {
  MaskUtils mu;
  cv::Mat im = colour(120, 160, 0);
  cv::Mat m = mask16(120, 160);
  fill(m, cv::Rect(10, 40, 30, 20), 1001);
  fill(m, cv::Rect(80, 60, 30, 30), 2003);
  fill(m, cv::Rect(140, 2, 1, 1), 1000);  // top in rows 0..4: label cut off, no failure
  cv::Mat out = mu.showCTmask(im, m);

  // The same picture drawn step by step.
  cv::Mat want = im.clone();
  cv::Mat rgb = mu.inst2rgb(m);
  // On a black image the tint is just 0.3 · colour, truncated to 8 bits.
  for (int r = 0; r < m.rows; ++r)
    for (int c = 0; c < m.cols; ++c)
      if (m.at<std::uint16_t>(r, c))
        for (int k = 0; k < 3; ++k)
          want.at<Px>(r, c)[k] = static_cast<std::uint8_t>(0.3 * rgb.at<Px>(r, c)[k]);
  const cv::Scalar blue(255, 0, 0);
  // Labels read cls:<class>_id:<instance> and are drawn in inst2boxes order, class then instance,
  // so the 1000 patch comes first; order matters where strokes overlap.
  for (auto [text, box] :
       {std::pair{"cls:1_id:0", cv::Rect(140, 2, 1, 1)}, std::pair{"cls:1_id:1", cv::Rect(10, 40, 30, 20)},
        std::pair{"cls:2_id:3", cv::Rect(80, 60, 30, 30)}}) {
    // Baseline 5 pixels above the box's top edge, Hershey complex font, scale 0.8, thickness 2:
    // out must match these pixel for pixel.
    cv::putText(want, text, cv::Point(box.x, box.y - 5), cv::FONT_HERSHEY_COMPLEX, 0.8, blue, 2);
    // Outline corners are the inclusive box corners, the same as inst2boxes' maximum coordinates.
    cv::rectangle(want, box.tl(), cv::Point(box.x + box.width - 1, box.y + box.height - 1), blue, 2);
  }
  EXPECT_EQ(cv::norm(out, want, cv::NORM_INF), 0);
  // The labels stand above their boxes.
  EXPECT_GT(count_colour(out(cv::Rect(10, 15, 100, 20)), Px(255, 0, 0)), 50);
  EXPECT_GT(count_colour(out(cv::Rect(80, 35, 80, 20)), Px(255, 0, 0)), 50);
}

TEST(ShowCTmask, ClassZeroTintedWithoutBox) {
  MaskUtils mu;
  cv::Mat im = colour(50, 50, 100);
  cv::Mat m = mask16(50, 50);
  // 300 rounds to class 0: its pixels are tinted, but class 0 gets no box or label.
  fill(m, cv::Rect(10, 10, 10, 10), 300);
  cv::Mat out = mu.showCTmask(im, m);
  EXPECT_EQ(out.at<Px>(15, 15), Px(70, 70, 70));  // colour (0, 0, 0): step 0 with M = 300
  EXPECT_EQ(count_colour(out, Px(255, 0, 0)), 0);

  cv::Mat blank = mu.showCTmask(im, mask16(50, 50));
  // An all-zero mask tints nothing and draws nothing, so the result equals the image.
  EXPECT_EQ(cv::norm(blank, im, cv::NORM_INF), 0);
}

TEST(ShowCTmask, OtherImages) {
  MaskUtils mu;
  cv::Mat m = mask16(20, 20);
  fill(m, cv::Rect(5, 5, 10, 10), 1001);
  // The 8-bit colour is not rescaled for a 16-bit image: 0.7·1000 + 0.3·255, truncated.
  cv::Mat im16(20, 20, CV_16UC3, cv::Scalar::all(1000));
  EXPECT_EQ(mu.showCTmask(im16, m).at<cv::Vec3w>(10, 10), cv::Vec3w::all(776));  // 700 + 76.5
  cv::Mat imf(20, 20, CV_32FC3, cv::Scalar::all(100));
  // Float images keep the fraction 146.5 rather than truncating.
  EXPECT_FLOAT_EQ(mu.showCTmask(imf, m).at<cv::Vec3f>(10, 10)[0], 146.5f);
  // A single-channel image, or one whose size differs from the mask, is rejected.
  EXPECT_THROW(mu.showCTmask(cv::Mat(20, 20, CV_8UC1), m), ValueError);
  EXPECT_THROW(mu.showCTmask(colour(10, 20, 0), m), ValueError);
}

// The 8-bit tint gives what the same arithmetic gives for 16-bit pictures,
// for every pair of pixel and colour value.
TEST(TintLabelled, EightBitEqualsTheGenericArithmetic) {
  MaskUtils mu;
  cv::Mat im8(256, 256, CV_8UC3), colours(256, 256, CV_8UC3);
  for (int w = 0; w < 256; ++w)
    for (int c = 0; c < 256; ++c) {
      // Rows vary the image value and columns the colour, so each channel meets every pair of byte
      // values.
      im8.at<Px>(w, c) = Px(w, w, 255 - w);
      colours.at<Px>(w, c) = Px(c, 255 - c, c);
    }
  cv::Mat mask = cv::Mat::ones(256, 256, CV_16UC1);
  mask.at<std::uint16_t>(7, 9) = 0;  // left as it is
  cv::Mat im16;
  im8.convertTo(im16, CV_16U);
  mu.tint_labelled(im8, colours, mask);
  mu.tint_labelled(im16, colours, mask);
  cv::Mat back;
  // The 16-bit results are whole numbers below 256, so converting back to 8 bits changes nothing.
  im16.convertTo(back, CV_8U);
  EXPECT_EQ(cv::norm(im8, back, cv::NORM_INF), 0);
  EXPECT_EQ(im8.at<Px>(7, 9), Px(7, 7, 248));
  EXPECT_EQ(im8.at<Px>(100, 255), Px(146, 70, 185));  // 70 + 76.5, 70 + 0, 108.5 + 76.5
}

// showCTmask reaches both decoders through the instance.
struct PlainOverlay : MaskUtils {
  // Constant colour (0, 0, 10) and no boxes, whatever the mask, so the output shows whether
  // showCTmask called these overrides.
  cv::Mat inst2rgb(const cv::Mat& mask) const override {
    return cv::Mat(mask.rows, mask.cols, CV_8UC3, cv::Scalar(0, 0, 10));
  }
  InstBoxes inst2boxes(const cv::Mat&) const override { return {}; }
};

TEST(ShowCTmask, DecodersThroughTheInstance) {
  PlainOverlay mu;
  cv::Mat m = mask16(20, 20);
  fill(m, cv::Rect(5, 5, 10, 10), 1001);
  cv::Mat out = mu.showCTmask(colour(20, 20, 0), m);
  // 0.3 · 10 = 3 from the overriding colour; no outline because the overriding inst2boxes returns
  // none.
  EXPECT_EQ(out.at<Px>(10, 10), Px(0, 0, 3));
  EXPECT_EQ(count_colour(out, Px(255, 0, 0)), 0);
}

// ---- extract_ints_mask ----------------------------------------------------------

TEST(ExtractIntsMask, SmallInstancesDropped) {
  MaskUtils mu;
  cv::Mat m = mask16(40, 40);
  fill(m, cv::Rect(2, 3, 10, 10), 1001);   // 100 pixels
  fill(m, cv::Rect(20, 20, 11, 9), 1002);  // 99 pixels
  fill(m, cv::Rect(0, 35, 40, 1), 1003);   // a one-pixel line
  // With the defaults the 100-pixel block passes the size test, the 99-pixel one fails, and the
  // opening erases the one-pixel-high line.
  auto r = mu.extract_ints_mask(m);
  ASSERT_EQ(r.boxes.size(), 1u);
  // Boxes are inclusive as in inst2boxes; locs list pixels row by row, left to right.
  EXPECT_EQ(r.boxes[0], (Box{2, 3, 11, 12}));
  // Without names the class is written as its decimal number.
  EXPECT_EQ(r.classes[0], "1");
  EXPECT_EQ(r.cls_idxs[0], 1);
  EXPECT_EQ(r.inst_idxs[0], 1);
  ASSERT_EQ(r.locs[0].rows.size(), 100u);
  EXPECT_EQ(r.locs[0].rows[0], 3);
  EXPECT_EQ(r.locs[0].cols[0], 2);
  EXPECT_EQ(r.locs[0].rows[1], 3);
  EXPECT_EQ(r.locs[0].cols[1], 3);
  EXPECT_EQ(r.locs[0].rows.back(), 12);
  EXPECT_EQ(r.locs[0].cols.back(), 11);

  // With small_size 99 the second block is listed too; the line never is.
  r = mu.extract_ints_mask(m, std::nullopt, 99);
  EXPECT_EQ(r.inst_idxs, (std::vector<std::int64_t>{1, 2}));
  EXPECT_TRUE(mu.extract_ints_mask(mask16(8, 8)).boxes.empty());
  // Whatever small_size, an instance the opening removed is not listed.
  EXPECT_EQ(mu.extract_ints_mask(m, std::nullopt, 0).inst_idxs, (std::vector<std::int64_t>{1, 2}));
}

TEST(ExtractIntsMask, ClassNames) {
  MaskUtils mu;
  cv::Mat m = mask16(30, 30);
  fill(m, cv::Rect(0, 0, 5, 5), 1001);
  fill(m, cv::Rect(10, 0, 5, 5), 2001);
  fill(m, cv::Rect(20, 0, 5, 5), 3001);
  fill(m, cv::Rect(0, 10, 5, 5), 700);    // class 0
  fill(m, cv::Rect(10, 10, 5, 5), 1500);  // floor rule: class 1, instance 500
  const std::vector<std::string> names{"cup", "box"};
  // Names are indexed by class − 1; classes with no name, here 0 and 3, are left out.
  auto r = mu.extract_ints_mask(m, names, 25);
  EXPECT_EQ(r.classes, (std::vector<std::string>{"cup", "cup", "box"}));
  EXPECT_EQ(r.cls_idxs, (std::vector<std::int64_t>{1, 1, 2}));
  EXPECT_EQ(r.inst_idxs, (std::vector<std::int64_t>{1, 500, 1}));

  r = mu.extract_ints_mask(m, std::nullopt, 25);
  // Without names every class is listed, class 0 included, ordered by class then instance.
  EXPECT_EQ(r.classes, (std::vector<std::string>{"0", "1", "1", "2", "3"}));
  EXPECT_EQ(r.inst_idxs, (std::vector<std::int64_t>{700, 1, 500, 1, 1}));
  EXPECT_EQ(r.boxes.size(), 5u);
  EXPECT_EQ(r.locs.size(), 5u);

  // A kernel with a zero side is rejected.
  EXPECT_THROW(mu.extract_ints_mask(m, std::nullopt, 100, {0, 3}), ValueError);
}

// The opening computed on the whole mask, value by value.
MaskUtils::MaskLocs whole_mask_opening(const cv::Mat& m, int v, std::array<std::int64_t, 2> k) {
  cv::Mat opened;
  // m == v gives a 0/255 binary mask; the kernel is k[0] rows tall and k[1] columns wide, with
  // OpenCV's default border handling.
  cv::morphologyEx(m == v, opened, cv::MORPH_OPEN,
                   cv::Mat::ones(static_cast<int>(k[0]), static_cast<int>(k[1]), CV_8U));
  MaskUtils::MaskLocs out;
  // Collected row by row, left to right, the order extract_ints_mask uses for locs.
  for (int r = 0; r < opened.rows; ++r)
    for (int c = 0; c < opened.cols; ++c)
      if (opened.at<std::uint8_t>(r, c)) {
        out.rows.push_back(r);
        out.cols.push_back(c);
      }
  return out;
}

TEST(ExtractIntsMask, SameAsOpeningTheWholeMask) {
  MaskUtils mu;
  std::mt19937 gen(3);
  // Values 1000·val + 1 give every class a single instance, so each class has at most one entry in
  // locs.
  std::uniform_int_distribution<int> pos(0, 39), len(1, 14), val(1, 4);
  // Kernels taller or wider than the 40×48 mask test the border handling.
  for (auto kernel :
       {std::array<std::int64_t, 2>{3, 3}, {2, 2}, {4, 1}, {1, 5}, {2, 3}, {60, 60}, {200, 90}}) {
    cv::Mat m = mask16(40, 48);
    // Rectangles are clipped to the mask; later ones overwrite earlier ones where they overlap.
    for (int i = 0; i < 12; ++i)
      fill(m, cv::Rect(pos(gen), pos(gen), len(gen), len(gen)) & cv::Rect(0, 0, 48, 40), 1000 * val(gen) + 1);
    // small_size 1 lists every instance that has any pixel left after the opening.
    auto r = mu.extract_ints_mask(m, std::nullopt, 1, kernel);
    std::size_t k = 0;
    for (int v : {1001, 2001, 3001, 4001}) {
      auto want = whole_mask_opening(m, v, kernel);
      // A value never drawn, or erased by the opening, has no entry in locs, so k advances only
      // for values that have one.
      if (want.rows.empty()) continue;
      ASSERT_LT(k, r.locs.size()) << kernel[0] << "x" << kernel[1];
      EXPECT_EQ(r.locs[k].rows, want.rows) << v << " " << kernel[0] << "x" << kernel[1];
      EXPECT_EQ(r.locs[k].cols, want.cols) << v;
      ++k;
    }
    // No entries beyond those the reference found.
    EXPECT_EQ(k, r.locs.size());
  }
}

}  // namespace
}  // namespace mylo::tramble
