/*
 * Tests Tramble::correct_cropsize and VisUtils::draw_texts_blend. The clipping cases are
 * table-driven. The blend tests read single pixels to check the clamped, truncating mix and that
 * the input image is left unchanged. The text tests use alpha 1.0 over black so drawn pixels keep
 * their exact colour, and rows_with finds the lowest row each colour reaches to locate the
 * baselines.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "mylo/utils/tramble/display/visutils.hpp"
#include "mylo/utils/tramble/tramble.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::tramble {
namespace {

using R4 = std::array<std::int64_t, 4>;
using Px = cv::Vec3b;

TEST(CorrectCropsize, ClipsOrFallsBackToTheWholeImage) {
  Tramble tr;
  struct Case {
    std::optional<R4> rect;
    std::array<std::int64_t, 2> size;
    R4 want;
  };
  // {0, 0, 500, 500} keeps its top-left corner and is cut to 480 rows. {600, 0, 700, 100} clips to
  // bottom 480, above its top 600, so it falls back to the whole image.
  for (const auto& c : {
           Case{std::nullopt, {480, 640}, {0, 0, 480, 640}},
           Case{R4{-20, -20, 50, 50}, {100, 100}, {0, 0, 50, 50}},
           Case{R4{0, 0, 500, 500}, {480, 640}, {0, 0, 480, 500}},
           Case{R4{10, 10, 10, 50}, {480, 640}, {0, 0, 480, 640}},
           Case{R4{50, 0, 20, 100}, {480, 640}, {0, 0, 480, 640}},
           Case{R4{600, 0, 700, 100}, {480, 640}, {0, 0, 480, 640}},
           Case{R4{5, 6, 7, 8}, {480, 640}, {5, 6, 7, 8}},
       }) {
    EXPECT_EQ(tr.correct_cropsize(c.rect, c.size), c.want);
  }
}

cv::Mat grey(std::uint8_t v, int rows = 240, int cols = 320) {
  return cv::Mat(rows, cols, CV_8UC3, cv::Scalar::all(v));
}

TEST(DrawTextsBlend, BlendTruncatesAndKeepsTheInput) {
  VisUtils vu;
  // The expected values fit 0.8·255 + 0.2·v truncated: 100 gives 224, and 3 gives 204.6, which
  // becomes 204.
  for (auto [in, want] : {std::pair{100, 224}, {3, 204}, {255, 255}}) {
    cv::Mat im = grey(static_cast<std::uint8_t>(in));
    cv::Mat out = vu.draw_texts_blend(im, {});
    EXPECT_EQ(out.at<Px>(150, 150), Px::all(static_cast<std::uint8_t>(want))) << in;
    // With the default arguments, (150, 150) lies in the panel and (210, 300) does not.
    EXPECT_EQ(out.at<Px>(210, 300), Px::all(static_cast<std::uint8_t>(in)));  // outside the panel
    EXPECT_EQ(im.at<Px>(150, 150), Px::all(static_cast<std::uint8_t>(in)));
  }
  EXPECT_EQ(vu.draw_texts_blend(grey(7), {}, R4{0, 0, 200, 200}, 1.0).at<Px>(10, 10), Px::all(255));
  EXPECT_EQ(vu.draw_texts_blend(grey(7), {}, R4{0, 0, 200, 200}, 0.0).at<Px>(10, 10), Px::all(7));
  EXPECT_EQ(vu.draw_texts_blend(grey(7), {}, R4{0, 0, 200, 200}, 2.0).at<Px>(10, 10),
            Px::all(255));  // kept in range
  // No rectangle means the whole image, so even the corner pixel becomes 204 + 1.4 = 205.4, stored
  // as 205.
  EXPECT_EQ(vu.draw_texts_blend(grey(7), {}, std::nullopt).at<Px>(239, 319), Px::all(205));
}

// Rows of the panel that hold a pixel of colour `c`.
std::vector<int> rows_with(const cv::Mat& im, Px c) {
  // Each row is listed once, in ascending order, so back() is the lowest row the colour reaches.
  std::vector<int> rows;
  for (int r = 0; r < im.rows; ++r)
    for (int x = 0; x < im.cols; ++x)
      if (im.at<Px>(r, x) == c) {
        rows.push_back(r);
        break;
      }
  return rows;
}

TEST(DrawTextsBlend, LinesFromTheTopOrTheBottom) {
  VisUtils vu;
  const std::vector<Color> cols{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  cv::Mat down = vu.draw_texts_blend(grey(0), {"A", "B", "C"}, R4{0, 0, 200, 200}, 1.0, true, cols);
  cv::Mat up = vu.draw_texts_blend(grey(0), {"A", "B", "C"}, R4{0, 0, 200, 200}, 1.0, false, cols);
  // Capital letters stand on their baseline; the 2-pixel stroke reaches one
  // row below it.
  EXPECT_EQ(rows_with(down, Px(255, 0, 0)).back(), 31);
  EXPECT_EQ(rows_with(down, Px(0, 255, 0)).back(), 61);
  EXPECT_EQ(rows_with(down, Px(0, 0, 255)).back(), 91);
  // From the bottom of the 200-row panel, the baselines are 170, 140 and 110.
  EXPECT_EQ(rows_with(up, Px(255, 0, 0)).back(), 171);
  EXPECT_EQ(rows_with(up, Px(0, 255, 0)).back(), 141);
  EXPECT_EQ(rows_with(up, Px(0, 0, 255)).back(), 111);
  // A single text stays at (space, space) whatever up2down says.
  cv::Mat one = vu.draw_texts_blend(grey(0), {"A"}, R4{0, 0, 200, 200}, 1.0, false, Color{255, 0, 0});
  EXPECT_EQ(rows_with(one, Px(255, 0, 0)).back(), 31);
  // The text starts at column `space` of the panel.
  cv::Mat moved = vu.draw_texts_blend(grey(0), {"I"}, R4{40, 50, 200, 300}, 1.0, true, Color{255, 0, 0});
  // The rectangle top of 40 plus space 30 puts the baseline at image row 70.
  EXPECT_EQ(rows_with(moved, Px(255, 0, 0)).back(), 71);
  // Image columns 50..79 are panel columns 0..29, left of where the text starts.
  cv::Mat left_of_text = moved(cv::Rect(50, 40, 30, 160));
  EXPECT_TRUE(rows_with(left_of_text, Px(255, 0, 0)).empty());
}

TEST(DrawTextsBlend, ColoursPerLine) {
  VisUtils vu;
  // Magenta over black at the default weight.
  cv::Mat m = vu.draw_texts_blend(grey(0), {"Hello"});
  // 204 is 255 blended at 0.8 over black.
  EXPECT_FALSE(rows_with(m, Px(204, 0, 204)).empty());
  // Four texts, two colours: two lines only.
  cv::Mat two = vu.draw_texts_blend(grey(0), {"A", "B", "C", "D"}, R4{0, 0, 200, 200}, 1.0, true,
                                    std::vector<Color>{{255, 0, 0}, {0, 255, 0}});
  // Only the first two texts are drawn, near rows 30 and 60, so rows 65 to 199 stay pure white.
  cv::Mat lower = two(cv::Rect(0, 65, 200, 135));
  cv::Mat white;
  cv::inRange(lower, cv::Scalar::all(255), cv::Scalar::all(255), white);
  EXPECT_EQ(cv::countNonZero(white), lower.rows * lower.cols);
  EXPECT_THROW(vu.draw_texts_blend(grey(0), {"A"}, R4{0, 0, 200, 200}, 0.8, true, std::vector<Color>{}),
               IndexError);
}

TEST(DrawTextsBlend, GreyInputAndBadImages) {
  VisUtils vu;
  cv::Mat g(100, 120, CV_8UC1, cv::Scalar(40));
  cv::Mat out = vu.draw_texts_blend(g, {"x"}, R4{0, 0, 50, 50});
  ASSERT_EQ(out.type(), CV_8UC3);
  // (80, 100) lies outside the 50×50 panel and keeps 40 in each channel.
  EXPECT_EQ(out.at<Px>(80, 100), Px::all(40));
  EXPECT_EQ(g.type(), CV_8UC1);
  EXPECT_THROW(vu.draw_texts_blend(cv::Mat(10, 10, CV_8UC4), {}), ValueError);
  EXPECT_THROW(vu.draw_texts_blend(cv::Mat(10, 10, CV_16UC3), {}), ValueError);
  EXPECT_THROW(vu.draw_texts_blend(cv::Mat(), {}), ValueError);
  // A space of 2^40 does not fit in an int, so placing the first line throws.
  EXPECT_THROW(vu.draw_texts_blend(grey(0), {"a", "b"}, R4{0, 0, 200, 200}, 0.8, true, Color{1, 2, 3}, 1, 2,
                                   std::int64_t{1} << 40),
               ValueError);
}

}  // namespace
}  // namespace mylo::tramble
