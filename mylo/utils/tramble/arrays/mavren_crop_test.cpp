/*
 * Exercises Mavren's crops, point tests and quarter turns on images whose pixels hold their own
 * coordinates, so window_of can read a crop's first row and column from its first pixel. Each crop
 * test compares that decoded window, or the crop's shape, with the expected one. Writing through a
 * result shows whether it is a view or a copy. The quarter-turn cases check known mappings and
 * that unrot90 undoes rot90 in both directions.
 */
#include <gtest/gtest.h>

#include "mylo/utils/tramble/arrays/mavren.hpp"
#include "mylo/utils/tramble/geometry/rect.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::tramble {
namespace {

// A rows x cols image whose pixel (r, c) holds r * 1000 + c.
cv::Mat numbered(int rows, int cols) {
  // The values decode correctly only while cols stays below 1000.
  cv::Mat m(rows, cols, CV_32S);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) m.at<int>(r, c) = r * 1000 + c;
  return m;
}

// (first row, rows, first column, columns) of a crop of numbered().
struct Window {
  int row, rows, col, cols;
  bool operator==(const Window&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Window& w) {
  return os << "rows " << w.row << "+" << w.rows << " cols " << w.col << "+" << w.cols;
}
Window window_of(const cv::Mat& crop) {
  // Any empty crop compares equal to the all-zero window.
  if (crop.empty()) return {0, 0, 0, 0};
  // Reading from the first pixel: 98 * 1000 + 93 decodes to row 98, column 93.
  return {crop.at<int>(0, 0) / 1000, crop.rows, crop.at<int>(0, 0) % 1000, crop.cols};
}

TEST(CropArrayPatch, WindowsInsideAndAtTheBorders) {
  const cv::Mat im = numbered(100, 100);
  struct Case {
    cv::Point center;
    cv::Size pad;
    Window want;
  };
  for (const auto& c : {
           // Each want is (first row, rows, first column, columns). For example, center (98, 50)
           // with pad 10 keeps only columns 93 to 99, which is 7 columns.
           Case{{50, 50}, {5, 5}, {48, 5, 48, 5}}, Case{{50, 50}, {4, 4}, {48, 4, 48, 4}},
           Case{{2, 2}, {10, 10}, {0, 10, 0, 10}},       // slides inwards
           Case{{98, 50}, {10, 10}, {45, 10, 93, 7}},    // cut short on the right
           Case{{50, 98}, {10, 4}, {96, 4, 45, 10}},     // x goes with width, y with height
           Case{{-500, 50}, {10, 10}, {45, 10, 0, 10}},  // far left: a full window at the edge
           Case{{5000, 50}, {10, 10}, {0, 0, 0, 0}},     // far right: empty
       }) {
    // On failure the message shows the case's center and pad.
    EXPECT_EQ(window_of(Mavren().crop_array_patch(im, c.center, c.pad)), c.want) << c.center << " " << c.pad;
  }
}

TEST(CropArrayPatch, IsAViewKeepingChannels) {
  cv::Mat im(20, 20, CV_8UC3, cv::Scalar(1, 2, 3));
  cv::Mat patch = Mavren().crop_array_patch(im, {10, 10}, {3, 3});
  ASSERT_EQ(patch.type(), CV_8UC3);
  patch.setTo(cv::Scalar(9, 9, 9));
  // The 3x3 patch around (10, 10) covers rows and columns 9 to 11. A write through it reaches im
  // there, but not at (8, 8).
  EXPECT_EQ(im.at<cv::Vec3b>(10, 10), cv::Vec3b(9, 9, 9));
  EXPECT_EQ(im.at<cv::Vec3b>(8, 8), cv::Vec3b(1, 2, 3));
  // A default cv::Mat has no dimensions, so it hits the check for fewer than two dimensions.
  EXPECT_THROW(Mavren().crop_array_patch(cv::Mat(), {0, 0}, {3, 3}), ValueError);
}

TEST(PointTests, ImageRangeAndBox) {
  Mavren m;
  EXPECT_FALSE(m.pt_in_im_range({0, 5}, 10, 10));
  EXPECT_FALSE(m.pt_in_im_range({9, 5}, 10, 10));
  EXPECT_FALSE(m.pt_in_im_range({5, 9}, 10, 10));
  EXPECT_TRUE(m.pt_in_im_range({1, 1}, 10, 10));
  EXPECT_TRUE(m.pt_in_im_range({8, 8}, 10, 10));
  // Pad 4 gives w2 = 3, so only x from 3 to 6 passes.
  for (int x = 0; x < 10; ++x)
    EXPECT_EQ(m.pt_in_im_range(cv::Point(x, 5), 10, 10, {4, 4}), x >= 3 && x <= 6) << x;
  // Height comes before width; the first pad element belongs to x.
  EXPECT_TRUE(m.pt_in_im_range({15, 2}, 4, 20));
  EXPECT_FALSE(m.pt_in_im_range({15, 2}, 20, 4));
  // Pad {6, 0} gives a margin of 4 on x but only 1 on y.
  EXPECT_FALSE(m.pt_in_im_range({3, 5}, 10, 10, {6, 0}));
  EXPECT_TRUE(m.pt_in_im_range({5, 1}, 10, 10, {6, 0}));
  // Real coordinates are compared as they are, without rounding.
  EXPECT_TRUE(m.pt_in_im_range({1.5, 8.9}, 10, 10));

  EXPECT_TRUE(m.pt_in_box({10, 10}, {0, 0, 10, 10}));
  EXPECT_TRUE(m.pt_in_box({0, 0}, {0, 0, 10, 10}));
  EXPECT_FALSE(m.pt_in_box({11, 5}, {0, 0, 10, 10}));
  EXPECT_FALSE(m.pt_in_box({5, -0.5}, {0, 0, 10, 10}));
}

TEST(CropIm, EdgesBySlicingRules) {
  const cv::Mat im = numbered(100, 50);
  Mavren m;
  // CropEdges lists left, top, right, bottom in that order, as the positional {1, 2, 3, 4} used
  // below shows.
  EXPECT_EQ(window_of(m.crop_im(im, {.top = 10, .bottom = 20})), (Window{10, 10, 0, 50}));
  EXPECT_EQ(window_of(m.crop_im(im)), (Window{0, 100, 0, 50}));
  EXPECT_EQ(m.crop_im(im).data, im.data);
  // A left edge of -5 on 50 columns starts at column 45.
  EXPECT_EQ(window_of(m.crop_im(im, {.left = -5})), (Window{0, 100, 45, 5}));
  EXPECT_EQ(window_of(m.crop_im(im, {.left = -500, .right = 3})), (Window{0, 100, 0, 3}));
  // A bottom of -90 on 100 rows stops at row 10, and a right edge of 500 is clamped to 50.
  EXPECT_EQ(window_of(m.crop_im(im, {.right = 500, .bottom = -90})), (Window{0, 10, 0, 50}));
  EXPECT_TRUE(m.crop_im(im, {.left = 30, .right = 20}).empty());
  EXPECT_TRUE(m.crop_im(im, {.top = 200}).empty());
  cv::Mat view = m.crop_im(im, {1, 2, 3, 4});
  view.at<int>(0, 0) = -1;
  EXPECT_EQ(im.at<int>(2, 1), -1);
}

TEST(CropIm, ArraysOfMoreDimensionsKeepTheirTrailingAxes) {
  const int sizes[] = {4, 5, 6};
  cv::Mat cube(3, sizes, CV_16U, cv::Scalar(3));
  // Rows 1 to 3 and columns 1 to 2 are kept, while the third axis keeps all 6 of its elements.
  cv::Mat crop = Mavren().crop_im(cube, {.left = 1, .top = 1, .right = 3, .bottom = 4});
  ASSERT_EQ(crop.dims, 3);
  EXPECT_EQ(crop.size[0], 3);
  EXPECT_EQ(crop.size[1], 2);
  EXPECT_EQ(crop.size[2], 6);
  cv::Mat none = Mavren().crop_im(cube, {.left = 4, .right = 2});
  // An empty n-d crop still has three axes, with zero elements.
  EXPECT_EQ(none.total(), 0u);
}

// Any object with whole-number edge fields can be cut out.
struct Box {
  std::int64_t left, top, right, bottom;
};

TEST(RectCrop, CopiesTheRegionWithoutItsLastRowAndColumn) {
  cv::Mat im = numbered(60, 60);
  cv::Mat out = Mavren().rect_crop(im, Rect({30, 40}, {10, 20}));
  EXPECT_EQ(window_of(out), (Window{20, 20, 10, 20}));
  out.at<int>(0, 0) = -1;
  EXPECT_EQ(im.at<int>(20, 10), 20 * 1000 + 10);
  // With 60 columns, left -10 means column 50 and right 200 clamps to 60; bottom 70 clamps to 60.
  // That gives a 10x10 window at (50, 50).
  EXPECT_EQ(window_of(Mavren().rect_crop(im, Box{-10, 50, 200, 70})), (Window{50, 10, 50, 10}));
}

TEST(QuarterTurns, MapAndUndo) {
  Mavren m;
  // These cases fit (x, y) going to (height - y, x) for the default turn, and to (y, width - x)
  // otherwise.
  EXPECT_EQ(m.rot90(0, 0, 640, 480), (std::array<int, 2>{480, 0}));
  EXPECT_EQ(m.unrot90(480, 0, 640, 480), (std::array<int, 2>{0, 0}));
  EXPECT_EQ(m.rot90(10, 20, 640, 480, false), (std::array<int, 2>{20, 630}));
  EXPECT_EQ(m.unrot90(20, 630, 640, 480, false), (std::array<int, 2>{10, 20}));
  EXPECT_EQ(m.rot90(1.5, 2.5, 4.0, 3.0), (std::array<double, 2>{0.5, 1.5}));
  for (int x : {0, 7, 639})
    for (bool cw : {true, false}) {
      auto [a, b] = m.rot90(x, 33, 640, 480, cw);
      EXPECT_EQ(m.unrot90(a, b, 640, 480, cw), (std::array<int, 2>{x, 33}));
    }
}

}  // namespace
}  // namespace mylo::tramble
