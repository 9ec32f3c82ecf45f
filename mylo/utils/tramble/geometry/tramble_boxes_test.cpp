/*
 * Tests Tramble's box helpers: plain IoU and IoU over the smaller box, box_relates,
 * check_overlap_boxes_list and nms_boxes. Expected values follow the inclusive pixel rule, where a
 * box spans right - left + 1 by bottom - top + 1, for integer and floating-point boxes alike. The
 * final test overrides bbox_iou in a subclass to show that the list helpers reach it through the
 * instance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "mylo/utils/tramble/tramble.hpp"

namespace mylo::tramble {
namespace {

using IBox = std::array<std::int64_t, 4>;
using FBox = std::array<double, 4>;
using Rows = std::vector<std::vector<std::int64_t>>;
using Scores = std::vector<double>;

// Each case runs bbox_iou in both argument orders, since IoU is symmetric. The last column expects
// intersection over the smaller box: two 11 x 11 boxes sharing one 11-pixel column give 11 / 121,
// against 11 / (121 + 121 - 11) = 11 / 231 for the plain IoU.
TEST(BboxIou, Table) {
  Tramble tr;
  struct Case {
    IBox a, b;
    double iou, max_iou;
  };
  for (const auto& c : {
           Case{{0, 0, 10, 10}, {0, 0, 10, 10}, 1.0, 1.0},
           Case{{0, 0, 10, 10}, {10, 0, 20, 10}, 11.0 / 231, 11.0 / 121},  // one shared column
           Case{{0, 0, 9, 9}, {0, 0, 19, 19}, 0.25, 1.0},                  // one inside the other
           Case{{0, 0, 9, 9}, {20, 20, 29, 29}, 0.0, 0.0},
           Case{{0, 0, 9, 9}, {0, 0, 5, 9}, 0.6, 1.0},
       }) {
    EXPECT_DOUBLE_EQ(tr.bbox_iou(c.a, c.b), c.iou) << c.a[2] << " " << c.b[0];
    EXPECT_DOUBLE_EQ(tr.bbox_iou(c.b, c.a), c.iou);
    EXPECT_DOUBLE_EQ(tr.bbox_max_iou(c.a, c.b), c.max_iou);
  }
}

// bbox_iou reads only the first four values, so a fifth one changes nothing, while a box of three
// values fails when the fourth is read.
TEST(BboxIou, ExtraValuesIgnoredShortBoxesRejected) {
  Tramble tr;
  std::vector<std::int64_t> five{0, 0, 10, 10, 7};
  EXPECT_EQ(tr.bbox_iou(five, IBox{10, 0, 20, 10}), tr.bbox_iou(IBox{0, 0, 10, 10}, IBox{10, 0, 20, 10}));
  std::vector<double> three{0, 0, 10};
  EXPECT_THROW(tr.bbox_iou(three, FBox{0, 0, 1, 1}), IndexError);
  EXPECT_THROW(tr.bbox_max_iou(FBox{0, 0, 1, 1}, three), IndexError);
}

TEST(BboxIou, FloatBoxesAddOneToo) {
  Tramble tr;
  // Both 2 x 2 by the inclusive rule, intersection 1.5 x 1.5.
  EXPECT_DOUBLE_EQ(tr.bbox_iou(FBox{0.5, 0.5, 1.5, 1.5}, FBox{1.0, 1.0, 2.0, 2.0}), 2.25 / (8 - 2.25));
  EXPECT_DOUBLE_EQ(tr.bbox_max_iou(FBox{0.5, 0.5, 1.5, 1.5}, FBox{1.0, 1.0, 2.0, 2.0}), 2.25 / 4);
}

// {0, 0, -1, 5} has width -1 - 0 + 1 = 0, hence area 0 and a zero denominator for both ratios.
// With big the largest int64, big - (-big) overflows and is reported as ValueError.
TEST(BboxIou, DegenerateAndHugeBoxes) {
  Tramble tr;
  const IBox flat{0, 0, -1, 5};  // zero width
  EXPECT_THROW(tr.bbox_iou(flat, flat), ZeroDivisionError);
  EXPECT_THROW(tr.bbox_max_iou(flat, IBox{0, 0, 9, 9}), ZeroDivisionError);
  EXPECT_THROW(tr.bbox_iou(FBox{0, 0, -1, 5}, FBox{0, 0, -1, 5}), ZeroDivisionError);
  const auto big = std::numeric_limits<std::int64_t>::max();
  EXPECT_THROW(tr.bbox_iou(IBox{-big, 0, big, 1}, IBox{0, 0, 1, 1}), ValueError);
}

// Areas use the inclusive rule, so {0, 0, 9, 9} covers 100 pixels. The distance joins the floored
// centres and is only computed when the boxes overlap.
TEST(BoxRelates, AreasIouDistance) {
  Tramble tr;
  auto r = tr.box_relates(IBox{0, 0, 9, 9}, IBox{5, 5, 14, 14});
  EXPECT_EQ(r.area1, 100);
  EXPECT_EQ(r.area2, 100);
  EXPECT_DOUBLE_EQ(r.iou, 25.0 / 175);
  EXPECT_DOUBLE_EQ(r.dis, std::sqrt(50.0));  // centres (4, 4) and (9, 9)

  r = tr.box_relates(IBox{0, 0, 9, 9}, IBox{20, 20, 29, 29});
  EXPECT_EQ(r.area1, 100);
  EXPECT_EQ(r.iou, 0.0);
  EXPECT_EQ(r.dis, 0.0);  // no overlap: no distance reported

  r = tr.box_relates(IBox{3, 3, 8, 8}, IBox{3, 3, 8, 8});
  EXPECT_EQ(r.iou, 1.0);
  EXPECT_EQ(r.dis, 0.0);

  // Centres round down, also below zero: (-3 + 0) // 2 = -2.
  r = tr.box_relates(IBox{-3, 0, 0, 0}, IBox{0, 0, 1, 0});
  // Areas are (0 - (-3) + 1) x 1 = 4 and (1 - 0 + 1) x 1 = 2. The boxes share column 0, so they
  // overlap and the distance between centres (-2, 0) and (0, 0), which is 2, is reported.
  EXPECT_EQ(r.area1, 4);
  EXPECT_EQ(r.area2, 2);
  EXPECT_DOUBLE_EQ(r.dis, 2.0);

  auto f = tr.box_relates(FBox{0, 0, 9, 9}, FBox{5, 5, 14, 14});
  EXPECT_EQ(f.area1, 100.0);
  EXPECT_DOUBLE_EQ(f.dis, std::sqrt(50.0));
  // Floating-point centres are floored too: (0 + 9.5) // 2 = 4.
  f = tr.box_relates(FBox{0, 0, 9.5, 9.5}, FBox{0, 0, 9, 9});
  // Both centres come out as (4, 4), since 4.75 and 4.5 both floor to 4, so the distance is 0
  // although the boxes differ.
  EXPECT_EQ(f.dis, 0.0);
}

// Unlike bbox_iou, box_relates demands exactly four values and reports both too many and too few
// as ValueError.
TEST(BoxRelates, ExactlyFourValues) {
  Tramble tr;
  std::vector<std::int64_t> five{0, 0, 9, 9, 1};
  std::vector<std::int64_t> three{0, 0, 9};
  EXPECT_THROW(tr.box_relates(five, IBox{0, 0, 9, 9}), ValueError);
  EXPECT_THROW(tr.box_relates(IBox{0, 0, 9, 9}, three), ValueError);
}

// Each box carries its score as a fifth value, and boxes scoring under 0.5 are skipped. close_to
// is the index of the considered box with the smallest IoU against box0, the later one on a tie,
// and -1 when none is considered. The expected is_overlap is true exactly in the cases where some
// considered box has a positive IoU.
TEST(CheckOverlapBoxesList, SmallestIouWins) {
  Tramble tr;
  const FBox box0{0, 0, 9, 9};
  using L = std::vector<std::vector<double>>;
  struct Case {
    const char* name;
    L boxes;
    bool overlap;
    std::int64_t close_to;
  };
  for (const auto& c : {
           Case{"empty", {}, false, -1},
           Case{"all skipped", {{0, 0, 9, 9, 0.49}, {1, 1, 5, 5, 0.1}}, false, -1},
           Case{"overlap then apart", {{5, 0, 14, 9, 0.9}, {50, 50, 60, 60, 0.9}}, true, 1},
           Case{"apart then overlap", {{50, 50, 60, 60, 0.9}, {5, 0, 14, 9, 0.9}}, true, 0},
           Case{"tie goes to the later", {{5, 0, 14, 9, 0.9}, {-5, 0, 4, 9, 0.9}}, true, 1},
           Case{"0.5 is considered", {{5, 0, 14, 9, 0.5}}, true, 0},
           Case{"0.49 is skipped", {{5, 0, 14, 9, 0.49}, {50, 50, 60, 60, 0.7}}, false, 1},
           Case{"only box0 itself", {{0, 0, 9, 9, 1.0}}, true, 0},
       }) {
    auto r = tr.check_overlap_boxes_list(box0, c.boxes);
    EXPECT_EQ(r.is_overlap, c.overlap) << c.name;
    EXPECT_EQ(r.close_to, c.close_to) << c.name;
  }
}

// A four-value box has no score, so reading the fifth value fails with IndexError.
TEST(CheckOverlapBoxesList, ScoreNeeded) {
  Tramble tr;
  std::vector<std::vector<double>> boxes{{0, 0, 9, 9}};
  EXPECT_THROW(tr.check_overlap_boxes_list(FBox{0, 0, 9, 9}, boxes), IndexError);
}

TEST(NmsBoxes, Table) {
  Tramble tr;
  struct Case {
    const char* name;
    Rows boxes;
    Scores scores;
    Rows want;
  };
  for (const auto& c : {
           Case{"one box", {{0, 0, 9, 9}}, {0.9}, {{0, 0, 9, 9}}},
           Case{"later replaces", {{0, 0, 9, 9}, {1, 0, 10, 9}}, {0.9, 0.8}, {{1, 0, 10, 9}}},
           Case{"apart", {{0, 0, 9, 9}, {20, 20, 29, 29}}, {0.9, 0.9}, {{0, 0, 9, 9}, {20, 20, 29, 29}}},
           Case{"0.6 is not above 0.6",
                {{0, 0, 9, 9}, {0, 0, 5, 9}},
                {0.9, 0.9},
                {{0, 0, 9, 9}, {0, 0, 5, 9}}},
           Case{"0.65 takes part, 0.6499 not",
                {{0, 0, 9, 9}, {20, 20, 29, 29}},
                {0.65, 0.6499},
                {{0, 0, 9, 9}}},
           Case{"shorter list decides", {{0, 0, 9, 9}, {20, 20, 29, 29}}, {0.9}, {{0, 0, 9, 9}}},
           // The third overlaps both kept boxes with IoU 90 / 120.
           Case{"tie replaces the first",
                {{0, 0, 9, 9}, {3, 0, 12, 9}, {1, 0, 11, 9}},
                {0.9, 0.9, 0.9},
                {{1, 0, 11, 9}, {3, 0, 12, 9}}},
           Case{"fifth value kept", {{0, 0, 9, 9, 7}, {1, 0, 10, 9, 8}}, {0.9, 0.9}, {{1, 0, 10, 9, 8}}},
       }) {
    EXPECT_EQ(tr.nms_boxes(c.boxes, c.scores), c.want) << c.name;
  }
}

// The float case keeps the later box with its fifth value 0.2. Expected failures are: no boxes, a
// lone box whose score 0.5 is below 0.65, kept rows of different lengths, and a box too short to
// read.
TEST(NmsBoxes, FloatBoxesAndFailures) {
  Tramble tr;
  std::vector<std::vector<double>> f{{0, 0, 9, 9, 0.1}, {1, 0, 10, 9, 0.2}};
  EXPECT_EQ(tr.nms_boxes(f, Scores{0.9, 0.7}), (std::vector<std::vector<double>>{{1, 0, 10, 9, 0.2}}));
  EXPECT_THROW(tr.nms_boxes(Rows{}, Scores{}), ValueError);
  EXPECT_THROW(tr.nms_boxes(Rows{{0, 0, 9, 9}}, Scores{0.5}), ValueError);
  EXPECT_THROW(tr.nms_boxes(Rows{{0, 0, 9, 9}, {50, 50, 60, 60, 1}}, Scores{0.9, 0.9}), ValueError);
  EXPECT_THROW(tr.nms_boxes(Rows{{0, 0, 9, 9}, {50, 50}}, Scores{0.9, 0.9}), IndexError);
}

// The overlap helpers call bbox_iou through the instance.
struct NeverOverlaps : Tramble {
  using Tramble::bbox_iou;
  // Both overloads return 0, so no pair counts as overlapping. The using declaration keeps the
  // base class's other bbox_iou overloads from being hidden.
  double bbox_iou(std::span<const std::int64_t>, std::span<const std::int64_t>) const override { return 0; }
  double bbox_iou(std::span<const double>, std::span<const double>) const override { return 0; }
};

// Two identical boxes both survive nms_boxes, and an identical box gives no overlap. That only
// holds if the subclass's bbox_iou was called. close_to is 0, the one box considered.
TEST(BboxIou, OverriddenThroughTheInstance) {
  NeverOverlaps tr;
  EXPECT_EQ(tr.nms_boxes(Rows{{0, 0, 9, 9}, {0, 0, 9, 9}}, Scores{0.9, 0.9}).size(), 2u);
  auto r = tr.check_overlap_boxes_list(FBox{0, 0, 9, 9}, {{0, 0, 9, 9, 0.9}});
  EXPECT_FALSE(r.is_overlap);
  EXPECT_EQ(r.close_to, 0);
}

}  // namespace
}  // namespace mylo::tramble
