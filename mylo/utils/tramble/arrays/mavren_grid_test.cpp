/*
 * Checks the Mavren grid helpers against hand-worked values: neighbour windows stacked into point
 * grids, locations expanded into per-channel indices, tiling of arrays, and central differences
 * along one axis. Maps from Grids hold 10 * y + x, so every expected value can be read off its
 * coordinates. Several tests also confirm that inputs stay unchanged and that bad shapes raise the
 * library's error types.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mylo/testing/test_util.hpp"
#include "mylo/utils/tramble/arrays/mavren.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::tramble {
namespace {

using Vec = std::vector<std::int64_t>;

// A map whose value at (y, x) is 10 * y + x, with its index grids.
struct Grids {
  cv::Mat map, Y, X;
  Grids(int rows, int cols, int map_depth = CV_64F) {
    // The index grids are 32-bit integers, so the map's element type decides the common type in
    // matto3Dmat: with float64 it is float64, with uint16 it is int32.
    std::tie(Y, X) = testing::index_grids(rows, cols, CV_32S);
    cv::Mat m = 10 * Y + X;
    m.convertTo(map, map_depth);
  }
};

// ---- matto3Dmat ------------------------------------------------------------------

TEST(Matto3Dmat, NeighbourOfEveryInteriorPixel) {
  const Grids g(4, 5);
  // Each offset pair in -1..1 shifts the interior window of rows 1..2 and columns 1..3. For
  // example ry = 1 gives rows 2..3 and rx = -1 gives columns 0..2, so output (i, j) holds pixel (i
  // + 1 + ry, j + 1 + rx) as (x, y, value).
  for (int ry = -1; ry <= 1; ++ry)
    for (int rx = -1; rx <= 1; ++rx) {
      const cv::Mat p = Mavren().matto3Dmat(g.map, g.Y, g.X, ry, rx);
      ASSERT_EQ(p.type(), CV_64FC3);
      ASSERT_EQ(p.rows, 2);
      ASSERT_EQ(p.cols, 3);
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j) {
          const int y = i + 1 + ry, x = j + 1 + rx;
          EXPECT_EQ(p.at<cv::Vec3d>(i, j), cv::Vec3d(x, y, 10 * y + x)) << ry << "," << rx;
        }
    }
}

TEST(Matto3Dmat, ElementTypeIsTheCommonTypeAndStorageIsNew) {
  // A uint16 map with int32 grids promotes to int32. With ry = 1 and rx = -1, output (1, 2) is
  // pixel (3, 2): x = 2, y = 3, value 32.
  const Grids g(4, 5, CV_16U);
  cv::Mat p = Mavren().matto3Dmat(g.map, g.Y, g.X, 1, -1);
  ASSERT_EQ(p.type(), CV_32SC3);
  EXPECT_EQ(p.at<cv::Vec3i>(1, 2), cv::Vec3i(2, 3, 32));
  // Overwriting the result must leave the map and the grids as they were, since the planes were
  // converted into new storage.
  p.setTo(cv::Scalar::all(-1));
  EXPECT_EQ(g.map.at<std::uint16_t>(3, 2), 32);
  EXPECT_EQ(g.X.at<int>(3, 2), 2);
  // float32 with int32 grids needs float64 to hold both exactly.
  const Grids f(4, 5, CV_32F);
  EXPECT_EQ(Mavren().matto3Dmat(f.map, f.Y, f.X, 0, 0).type(), CV_64FC3);
}

TEST(Matto3Dmat, EmptyWindows) {
  // With two rows every row offset leaves an empty window. ry = 0 slices 1 to 1, ry = 1 slices 2
  // to 2, and ry = -1 slices 0 to 0, while the five columns still give three.
  const Grids two(2, 5);
  for (int ry = -1; ry <= 1; ++ry) {
    const cv::Mat p = Mavren().matto3Dmat(two.map, two.Y, two.X, ry, 0);
    EXPECT_EQ(p.rows, 0);
    EXPECT_EQ(p.cols, 3);
  }
  const Grids g(6, 6);
  // On a 6 x 6 map an offset of 2 slices 3 to 1 and -2 slices 5 to 3, both empty. The offsets 1000
  // and -1000 are clamped to 8 and -8 before slicing and are empty as well.
  for (std::int64_t r : {2, -2, 1000, -1000}) {
    EXPECT_EQ(Mavren().matto3Dmat(g.map, g.Y, g.X, r, 0).rows, 0) << r;
    EXPECT_EQ(Mavren().matto3Dmat(g.map, g.Y, g.X, 0, r).cols, 0) << r;
  }
}

TEST(Matto3Dmat, RefusesMapsAndGridsThatDoNotStack) {
  const Grids g(4, 5);
  const Mavren m;
  // A three-channel map counts as three axes. The next cases use grids one column or one row
  // short, and then an array with no axes.
  EXPECT_THROW(m.matto3Dmat(cv::Mat(4, 5, CV_64FC3), g.Y, g.X, 0, 0), ValueError);
  EXPECT_THROW(m.matto3Dmat(g.map, g.Y, g.X.colRange(0, 4), 0, 0), ValueError);
  EXPECT_THROW(m.matto3Dmat(g.map, g.Y.rowRange(0, 3), g.X, 0, 0), ValueError);
  EXPECT_THROW(m.matto3Dmat(cv::Mat(), g.Y, g.X, 0, 0), ValueError);
}

// ---- locTo3dloc --------------------------------------------------------------------

TEST(LocTo3dloc, EveryChannelOfEveryLocation) {
  // By these assertions, each location expands to three entries, one for each of channels 0..2,
  // each repeating its row and column; empty lists give three empty lists.
  const auto [rows, cols, chans] = Mavren().locTo3dloc(Mavren::Positions{{5, 7}, {2, 3}});
  EXPECT_EQ(rows, (Vec{5, 5, 5, 7, 7, 7}));
  EXPECT_EQ(cols, (Vec{2, 2, 2, 3, 3, 3}));
  EXPECT_EQ(chans, (Vec{0, 1, 2, 0, 1, 2}));
  for (const auto& v : Mavren().locTo3dloc(Mavren::Positions{{}, {}})) EXPECT_TRUE(v.empty());
}

TEST(LocTo3dloc, RealValuesAndOddShapes) {
  const Mavren m;
  // Real positions are truncated toward zero: 2.7 becomes 2 and -2.7 becomes -2.
  const auto real = m.locTo3dloc(std::vector<std::vector<double>>{{2.7, -2.7}, {0.5, 1.0}});
  EXPECT_EQ(real[0], (Vec{2, 2, 2, -2, -2, -2}));
  EXPECT_EQ(real[1], (Vec{0, 0, 0, 1, 1, 1}));
  // A shorter column list leaves the trailing entries at 0.
  const auto short_cols = m.locTo3dloc(Mavren::Positions{{4, 6}, {9}});
  EXPECT_EQ(short_cols[0], (Vec{4, 4, 4, 0, 0, 0}));
  EXPECT_EQ(short_cols[1], (Vec{9, 9, 9, 0, 0, 0}));
  EXPECT_EQ(short_cols[2], (Vec{0, 1, 2, 0, 0, 0}));
  // Exactly two lists are required, and a NaN position is refused.
  EXPECT_THROW(m.locTo3dloc(Mavren::Positions{{1, 2}}), ValueError);
  EXPECT_THROW(m.locTo3dloc(Mavren::Positions{{1}, {2}, {3}}), ValueError);
  EXPECT_THROW(m.locTo3dloc(std::vector<std::vector<double>>{{std::nan("")}, {1}}), ValueError);
}

// ---- repmat ------------------------------------------------------------------------

TEST(Repmat, MapToThreeChannels) {
  const cv::Mat map = (cv::Mat_<std::uint8_t>(2, 3) << 1, 2, 3, 4, 5, 6);
  // Counts (1, 1, 3) give three axes. The last axis, of size 3, fits in channels, so the result is
  // a 2 x 3 CV_8UC3 with each channel a copy of the map.
  const cv::Mat out = Mavren().repmat(map, {1, 1, 3});
  ASSERT_EQ(out.type(), CV_8UC3);
  ASSERT_EQ(out.size(), map.size());
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      const std::uint8_t v = map.at<std::uint8_t>(y, x);
      EXPECT_EQ(out.at<cv::Vec3b>(y, x), cv::Vec3b(v, v, v));
    }
}

TEST(Repmat, TilesWholeBlocks) {
  const Mavren m;
  // A column of N values with (1, 3): each row holds its value three times.
  const cv::Mat col = (cv::Mat_<int>(3, 1) << 7, 8, 9);
  const cv::Mat wide = m.repmat(col, {1, 3});
  const cv::Mat want = (cv::Mat_<int>(3, 3) << 7, 7, 7, 8, 8, 8, 9, 9, 9);
  EXPECT_EQ(cv::norm(wide, want, cv::NORM_INF), 0);
  // 2 x 2 with (2, 3): 4 x 6, twice down and three times across.
  const cv::Mat block = (cv::Mat_<double>(2, 2) << 1, 2, 3, 4);
  const cv::Mat big = m.repmat(block, {2, 3});
  ASSERT_EQ(big.size(), cv::Size(6, 4));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(big.at<double>(y, x), block.at<double>(y % 2, x % 2));
  // Channels tile as a last axis: (a, b, c) twice is (a, b, c, a, b, c).
  const cv::Mat rgb(1, 2, CV_8UC3, cv::Scalar(1, 2, 3));
  // The image has shape (1, 2, 3). Tiling its last axis twice gives size 6, still within
  // CV_CN_MAX, so the result has six channels.
  const cv::Mat six = m.repmat(rgb, {1, 1, 2});
  ASSERT_EQ(six.type(), CV_8UC(6));
  EXPECT_EQ((six.at<cv::Vec<std::uint8_t, 6>>(0, 1)), (cv::Vec<std::uint8_t, 6>(1, 2, 3, 1, 2, 3)));
}

TEST(Repmat, CountsBelowTwoCopy) {
  const cv::Mat a = (cv::Mat_<float>(2, 3) << 1, 2, 3, 4, 5, 6);
  // Counts of 0 and -1 are raised to 1, giving a plain copy. Zeroing the result checks that it
  // owns new storage.
  for (const Vec& counts : {Vec{1, 1}, Vec{0, -1}}) {
    cv::Mat out = Mavren().repmat(a, counts);
    ASSERT_EQ(out.size(), a.size());
    ASSERT_EQ(out.type(), a.type());
    EXPECT_EQ(cv::norm(out, a, cv::NORM_INF), 0);
    out.setTo(0);
    EXPECT_EQ(a.at<float>(1, 2), 6.0f);
  }
}

TEST(Repmat, FewerCountsThanAxesFails) {
  // A three-channel image has three axes, so two counts trip the assertion, as does a two-axis map
  // with one count. An array without axes is refused earlier with ValueError.
  EXPECT_THROW(Mavren().repmat(cv::Mat(2, 2, CV_8UC3), {1, 1}), AssertionError);
  EXPECT_THROW(Mavren().repmat(cv::Mat(2, 2, CV_8U), {3}), AssertionError);
  EXPECT_THROW(Mavren().repmat(cv::Mat(), {1, 1}), ValueError);
}

// ---- get_gradient ------------------------------------------------------------------

void expect_mat(const cv::Mat& got, const cv::Mat& want) {
  // The comparison is exact because every expected value is an integer difference, which a double
  // represents exactly.
  ASSERT_EQ(got.type(), CV_64FC1);
  ASSERT_EQ(got.size(), want.size());
  EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0) << got << "\n" << want;
}

TEST(Gradient, WorkedExample) {
  // Rows of 0..11. Axis 0 with r = 1 fills only row 1, with 0 - 8 = -8 in every column. Axis 1
  // fills columns 1 and 2 with (x - 1) - (x + 1) = -2. Axis 2 is neither axis and gives zeros.
  // Called with no r and no axis, the result matches r = 1, axis 0.
  const cv::Mat im = (cv::Mat_<int>(3, 4) << 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11);
  const cv::Mat before = im.clone();
  expect_mat(Mavren().get_gradient(im, 1, 0),
             (cv::Mat_<double>(3, 4) << 0, 0, 0, 0, -8, -8, -8, -8, 0, 0, 0, 0));
  expect_mat(Mavren().get_gradient(im, 1, 1),
             (cv::Mat_<double>(3, 4) << 0, -2, -2, 0, 0, -2, -2, 0, 0, -2, -2, 0));
  expect_mat(Mavren().get_gradient(im, 1, 2), cv::Mat::zeros(3, 4, CV_64F));
  expect_mat(Mavren().get_gradient(im), Mavren().get_gradient(im, 1, 0));
  EXPECT_EQ(cv::norm(im, before, cv::NORM_INF), 0);
}

TEST(Gradient, DistanceAndSmallMaps) {
  const cv::Mat row = (cv::Mat_<double>(1, 5) << 0, 1, 4, 9, 16);
  // Only x = 2 has neighbours two away, giving 0 - 16 = -16. Along a single row no pixel has both
  // neighbours, and r = 3 would need 2 * 3 < 5.
  expect_mat(Mavren().get_gradient(row, 2, 1), (cv::Mat_<double>(1, 5) << 0, 0, -16, 0, 0));
  expect_mat(Mavren().get_gradient(row, 2, 0), cv::Mat::zeros(1, 5, CV_64F));
  expect_mat(Mavren().get_gradient(row, 3, 1), cv::Mat::zeros(1, 5, CV_64F));
  const cv::Mat flat(4, 6, CV_16U, cv::Scalar(500));
  // A constant map gives zero differences for every reach and axis, including r = 3 along four
  // rows, where 6 >= 4 leaves no pixel.
  for (int r = 1; r <= 3; ++r)
    for (int axis = 0; axis <= 2; ++axis)
      expect_mat(Mavren().get_gradient(flat, r, axis), cv::Mat::zeros(4, 6, CV_64F));
}

TEST(Gradient, ColourImagesUseChannelZero) {
  cv::Mat rgb(4, 4, CV_8UC3);
  cv::randu(rgb, 0, 255);
  // Channel 0 is constant, so vertical differences vanish whatever the other channels hold.
  // Raising (1, 2) to 50 then makes (1, 1) equal to 40 - 50.
  rgb.forEach<cv::Vec3b>([](cv::Vec3b& p, const int*) { p[0] = 40; });
  expect_mat(Mavren().get_gradient(rgb, 1, 0), cv::Mat::zeros(4, 4, CV_64F));
  rgb.at<cv::Vec3b>(1, 2)[0] = 50;
  const cv::Mat g = Mavren().get_gradient(rgb, 1, 1);
  EXPECT_EQ(g.at<double>(1, 1), -10.0);
  EXPECT_EQ(g.at<double>(1, 3), 0.0);  // outside the reach of the difference
}

TEST(Gradient, UnsignedDepthDoesNotWrap) {
  // 65535 is loaded as a double before subtracting, so the difference is negative instead of
  // wrapping in uint16.
  const cv::Mat depth = (cv::Mat_<std::uint16_t>(3, 1) << 100, 200, 65535);
  const cv::Mat g = Mavren().get_gradient(depth, 1, 0);
  EXPECT_EQ(g.at<double>(1, 0), 100.0 - 65535.0);
}

TEST(Gradient, RefusedDistancesAndShapes) {
  const cv::Mat im(3, 4, CV_32F, cv::Scalar(1));
  // r = 0 is refused along any axis with more than one element, here 3 rows or 4 columns, and a
  // negative r is refused too.
  EXPECT_THROW(Mavren().get_gradient(im, 0, 0), ValueError);
  EXPECT_THROW(Mavren().get_gradient(im, 0, 1), ValueError);
  EXPECT_THROW(Mavren().get_gradient(im, -1, 0), ValueError);
  // One row: along the rows r = 0 subtracts the row from itself.
  const cv::Mat inf_row(1, 4, CV_32F, cv::Scalar(std::numeric_limits<float>::infinity()));
  // The early return for r == 0 leaves the zeros, so inf - inf is never computed.
  expect_mat(Mavren().get_gradient(inf_row, 0, 0), cv::Mat::zeros(1, 4, CV_64F));
  // An axis other than 0 or 1 returns zeros before r is checked, so r = 0 passes here.
  expect_mat(Mavren().get_gradient(im, 0, 5), cv::Mat::zeros(3, 4, CV_64F));
  // Refused are an array with no axes and a 2 x 3 x 4 array of two channels, which has four axes.
  EXPECT_THROW(Mavren().get_gradient(cv::Mat()), ValueError);
  const int sizes[] = {2, 3, 4};
  EXPECT_THROW(Mavren().get_gradient(cv::Mat(3, sizes, CV_8UC2)), ValueError);
}

}  // namespace
}  // namespace mylo::tramble
