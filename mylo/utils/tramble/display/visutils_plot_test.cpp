/*
 * Tests VisUtils plotting against a RecordingPlotBackend installed for each test, which keeps
 * every figure instead of drawing it. Each test then reads back the figure's aspect, subplot
 * layout, axis labels and the grids or image handed to the plot. The surface tests cover one
 * array, two arrays and bad input; the imshow tests cover value mapping for several element types,
 * channel reordering and rejected shapes.
 */
#include <gtest/gtest.h>

#include "mylo/utils/tramble/display/plot.hpp"
#include "mylo/utils/tramble/display/visutils.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::tramble {
namespace {

class VisUtilsPlot : public ::testing::Test {
 protected:
  // rec is declared before guard so it already exists when guard installs it as the back-end for
  // the test's lifetime.
  std::shared_ptr<RecordingPlotBackend> rec = std::make_shared<RecordingPlotBackend>();
  ScopedPlotBackend guard{rec};
};

// minMaxLoc takes single-channel input, hence the reshape(1) where colour images are passed in.
std::pair<double, double> span_of(const cv::Mat& m) {
  double lo = 0, hi = 0;
  cv::minMaxLoc(m, &lo, &hi);
  return {lo, hi};
}

TEST_F(VisUtilsPlot, OneDepthMapIsOneSquareFigure) {
  cv::Mat depth(480, 640, CV_16U);
  cv::randu(depth, 0, 5000);
  VisUtils().show_surface({depth});
  const auto figs = rec->figures();
  ASSERT_EQ(figs.size(), 1u);
  EXPECT_DOUBLE_EQ(figs[0].aspect(), 1.0);
  ASSERT_EQ(figs[0].axes().size(), 1u);
  const PlotAxes& ax = figs[0].axes()[0];
  EXPECT_TRUE(ax.three_d);
  EXPECT_EQ(ax.nrows, 1);
  EXPECT_EQ(ax.ncols, 1);
  EXPECT_EQ(ax.index, 1);
  EXPECT_EQ(ax.xlabel, "Y");
  EXPECT_EQ(ax.ylabel, "X");
  EXPECT_EQ(ax.zlabel, "Z");
  ASSERT_EQ(ax.series.size(), 1u);
  const PlotSeries& s = ax.series[0];
  EXPECT_EQ(s.kind, PlotSeries::Kind::Surface);
  // The plot's x axis runs over rows, its y axis over columns.
  EXPECT_EQ(span_of(s.x), std::make_pair(0.0, 479.0));
  EXPECT_EQ(span_of(s.y), std::make_pair(0.0, 639.0));
  // At cell (row 5, col 7) the x grid holds the row and the y grid the column.
  EXPECT_EQ(s.x.at<double>(5, 7), 5.0);
  EXPECT_EQ(s.y.at<double>(5, 7), 7.0);
  EXPECT_EQ(s.z.at<double>(5, 7), depth.at<std::uint16_t>(5, 7));
}

TEST_F(VisUtilsPlot, ArraysOfDifferentSizesSitSideBySide) {
  cv::Mat a(4, 6, CV_32F, cv::Scalar(1)), b(10, 3, CV_64F, cv::Scalar(2));
  VisUtils().show_surface({a, b});
  const auto figs = rec->figures();
  ASSERT_EQ(figs.size(), 1u);
  EXPECT_DOUBLE_EQ(figs[0].aspect(), 0.5);  // twice as wide as high
  ASSERT_EQ(figs[0].axes().size(), 2u);
  const PlotAxes& left = figs[0].axes()[0];
  const PlotAxes& right = figs[0].axes()[1];
  EXPECT_EQ(left.index, 1);
  EXPECT_EQ(right.index, 2);
  EXPECT_EQ(right.ncols, 2);
  // cv::Size is (width, height), so a 4x6 array gives Size(6, 4).
  EXPECT_EQ(left.series[0].z.size(), cv::Size(6, 4));
  EXPECT_EQ(right.series[0].z.size(), cv::Size(3, 10));
  EXPECT_EQ(span_of(right.series[0].x), std::make_pair(0.0, 9.0));
  EXPECT_EQ(span_of(right.series[0].z), std::make_pair(2.0, 2.0));
}

TEST_F(VisUtilsPlot, BadSurfaceInputShowsNothing) {
  EXPECT_THROW(VisUtils().show_surface({}), ZeroDivisionError);
  // An empty Mat has dims 0 and fails the two-dimension check.
  EXPECT_THROW(VisUtils().show_surface({cv::Mat()}), ValueError);
  const int sizes[] = {2, 3, 4};
  cv::Mat cube(3, sizes, CV_64F, cv::Scalar(0));
  cv::Mat good(2, 2, CV_64F, cv::Scalar(0)), colour(2, 2, CV_8UC3);
  EXPECT_THROW(VisUtils().show_surface({good, cube}), ValueError);
  EXPECT_THROW(VisUtils().show_surface({colour}), ValueError);
  // No figure is recorded for any rejected input, including the call where a good array comes
  // before the cube.
  EXPECT_TRUE(rec->figures().empty());
}

cv::Mat tensor(int ch, int rows, int cols, int type, double value) {
  const int sizes[] = {ch, rows, cols};
  return cv::Mat(3, sizes, type, cv::Scalar(value));
}

TEST_F(VisUtilsPlot, ImshowOfZerosIsMidGrey) {
  VisUtils().imshow(tensor(3, 32, 48, CV_32F, 0.0));
  const auto figs = rec->figures();
  ASSERT_EQ(figs.size(), 1u);
  const PlotAxes& ax = figs[0].axes()[0];
  EXPECT_FALSE(ax.three_d);
  ASSERT_EQ(ax.series.size(), 1u);
  const cv::Mat& img = ax.series[0].image;
  EXPECT_EQ(img.rows, 32);
  EXPECT_EQ(img.cols, 48);
  EXPECT_EQ(img.channels(), 3);
  // Zero maps to 0.5 in every channel.
  EXPECT_EQ(span_of(img.reshape(1)), std::make_pair(0.5, 0.5));
}

TEST_F(VisUtilsPlot, ImshowMapsTheRangeAndMovesChannelsLast) {
  struct Case {
    int type;
    double in, out;
  };
  for (const Case c :
       {Case{CV_32F, -1.0, 0.0}, Case{CV_64F, 1.0, 1.0}, Case{CV_32S, 1.0, 1.0}, Case{CV_8S, -1.0, 0.0}}) {
    // Clearing the recorder lets each case see only its own figure.
    rec->clear();
    VisUtils().imshow(tensor(3, 2, 5, c.type, c.in));
    const auto figs = rec->figures();
    ASSERT_EQ(figs.size(), 1u);
    const cv::Mat& img = figs[0].axes()[0].series[0].image;
    EXPECT_EQ(span_of(img.reshape(1)), std::make_pair(c.out, c.out)) << c.type;
  }
  // Channel k of the tensor becomes channel k of every pixel.
  cv::Mat t = tensor(3, 2, 5, CV_64F, 0.0);
  t.at<double>(0, 1, 4) = -1.0;  // red of pixel (1, 4)
  t.at<double>(2, 0, 3) = 1.0;   // blue of pixel (0, 3)
  rec->clear();
  VisUtils().imshow(t);
  const auto figs = rec->figures();
  ASSERT_EQ(figs.size(), 1u);
  const cv::Mat& img = figs[0].axes()[0].series[0].image;
  // Only channel 0 of pixel (1,4) moved, down to 0; the untouched zeros read 0.5.
  EXPECT_EQ(img.at<cv::Vec3d>(1, 4), cv::Vec3d(0.0, 0.5, 0.5));
  EXPECT_EQ(img.at<cv::Vec3d>(0, 3), cv::Vec3d(0.5, 0.5, 1.0));
}

TEST_F(VisUtilsPlot, ImshowRejectsOtherShapes) {
  EXPECT_THROW(VisUtils().imshow(cv::Mat(32, 48, CV_32FC3)), ValueError);  // 2-D
  const int four[] = {1, 3, 4, 5};
  EXPECT_THROW(VisUtils().imshow(cv::Mat(4, four, CV_32F, cv::Scalar(0))), ValueError);
  // Two channels can be shown as neither RGB nor RGBA.
  EXPECT_THROW(VisUtils().imshow(tensor(2, 4, 4, CV_32F, 0.0)), ValueError);  // not RGB
  EXPECT_TRUE(rec->figures().empty());
}

}  // namespace
}  // namespace mylo::tramble
