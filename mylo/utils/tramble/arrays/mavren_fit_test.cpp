/*
 * Tests Mavren's piecewise_linear mapping on arrays and single numbers, its four-parameter
 * regression on exact, noisy and degenerate data, line3Dregress with and without plotting, and
 * k_mean_cluster. Values are built with reals and compared with expect_row, which checks the
 * element count and the 64-bit real type before each element. The expected numbers are traced by
 * hand from k * x + y0 - k * x0, taking the left slope only below x0.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mylo/utils/tramble/arrays/mavren.hpp"
#include "mylo/utils/tramble/display/plot.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::tramble {
namespace {

// This is the value the covariance takes when the fit leaves it undetermined.
const double kInf = std::numeric_limits<double>::infinity();

// cv::Mat of a vector is an N x 1 column, so the transpose turns it into a 1 x N row.
cv::Mat reals(std::initializer_list<double> v) { return cv::Mat(std::vector<double>(v)).t(); }

void expect_row(const cv::Mat& got, std::initializer_list<double> want, double tol,
                const std::string& what = "") {
  // A failed ASSERT leaves only this helper, and the caller's test goes on.
  ASSERT_EQ(got.total(), want.size()) << what;
  ASSERT_EQ(got.type(), CV_64F) << what;
  int i = 0;
  for (double w : want) {
    EXPECT_NEAR(got.at<double>(i), w, tol) << what << " element " << i;
    ++i;
  }
}

// ---- piecewise_linear -------------------------------------------------------

TEST(PiecewiseLinear, ArraysKeepShapeAndElementType) {
  Mavren m;
  // With x0 0, y0 1, k1 2 and k2 -1: x = -1 takes the left line, 2 * -1 + 1 = -1, and x = 2 takes
  // the right one, -2 + 1 = -1.
  cv::Mat r = m.piecewise_linear(reals({-1.0, 0.0, 1.0, 2.0}), 0, 1, 2, -1);
  expect_row(r, {-1.0, 1.0, 0.0, -1.0}, 0.0);  // x == x0 takes the right line

  cv::Mat ints = (cv::Mat_<int>(1, 2) << 1, 3);
  cv::Mat ri = m.piecewise_linear(ints, 0, 0, 1, 0.5);
  ASSERT_EQ(ri.type(), CV_32S);
  EXPECT_EQ(ri.at<int>(0), 0);  // 0.5 truncated
  EXPECT_EQ(ri.at<int>(1), 1);  // 1.5 truncated

  cv::Mat neg = (cv::Mat_<short>(1, 2) << -3, -1);
  // The left slope 0.5 maps -3 to -1.5 and -1 to -0.5, which truncate to -1 and 0.
  cv::Mat rn = m.piecewise_linear(neg, 0, 0, 0.5, 1);
  EXPECT_EQ(rn.at<short>(0), -1);  // -1.5 truncated toward zero
  EXPECT_EQ(rn.at<short>(1), 0);

  cv::Mat f32 = (cv::Mat_<float>(2, 2) << 1.f, 2.f, 3.f, NAN);
  // With x0 2 and k2 3, x = 3 gives 9 - 6 = 3. A NaN fails x < x0, takes the right line and stays
  // NaN.
  cv::Mat rf = m.piecewise_linear(f32, 2, 0, 1, 3);
  ASSERT_EQ(rf.type(), CV_32F);
  ASSERT_EQ(rf.size(), cv::Size(2, 2));
  EXPECT_FLOAT_EQ(rf.at<float>(0, 0), -1.f);
  EXPECT_FLOAT_EQ(rf.at<float>(0, 1), 0.f);
  EXPECT_FLOAT_EQ(rf.at<float>(1, 0), 3.f);
  EXPECT_TRUE(std::isnan(rf.at<float>(1, 1)));

  const int sizes[] = {2, 2, 2};
  // Each channel is mapped on its own: -1 takes the left slope, giving -3, and 1 takes the right
  // one, giving 5.
  cv::Mat cube(3, sizes, CV_64FC2, cv::Scalar(-1, 1));
  cv::Mat rc = m.piecewise_linear(cube, 0, 0, 3, 5);
  ASSERT_EQ(rc.dims, 3);
  ASSERT_EQ(rc.type(), CV_64FC2);
  EXPECT_EQ(rc.at<cv::Vec2d>(1, 1, 1), cv::Vec2d(-3, 5));

  EXPECT_TRUE(m.piecewise_linear(cv::Mat(), 0, 0, 1, 1).empty());
}

TEST(PiecewiseLinear, SingleNumbers) {
  Mavren m;
  // For 2.0 the right line gives 0.5 * 2 + 1 = 2, and for -2.0 the left line gives 2 * -2 + 1 =
  // -3.
  EXPECT_EQ(m.piecewise_linear(2.0, 0, 1, 2, 0.5), 2.0);
  EXPECT_EQ(m.piecewise_linear(-2.0, 0, 1, 2, 0.5), -3.0);
  EXPECT_TRUE(std::isnan(m.piecewise_linear(std::nan(""), 0, 1, 2, 0.5)));
  // An integer argument selects the int64 overload, and 0.5 * 3 = 1.5 truncates to 1.
  const auto whole = m.piecewise_linear(3, 0, 0, 1, 0.5);
  static_assert(std::is_same_v<decltype(whole), const std::int64_t>);
  EXPECT_EQ(whole, 1);
}

TEST(PiecewiseLinear, IntegerResultsThatDoNotFitAreErrors) {
  Mavren m;
  cv::Mat bytes = (cv::Mat_<std::uint8_t>(1, 2) << 100, 200);
  // At x >= 0 the slope 2 sends 200 to 400, which does not fit in a byte.
  EXPECT_THROW(m.piecewise_linear(bytes, 0, 0, 1, 2), ValueError);
  // The slope -1 gives -100, which an unsigned byte cannot hold.
  EXPECT_THROW(m.piecewise_linear(bytes, 0, 0, 1, -1), ValueError);
  // A NaN y0 makes every result NaN, and NaN cannot become an integer.
  EXPECT_THROW(m.piecewise_linear(bytes, 0, std::nan(""), 1, 1), ValueError);
  // 1e300 is far beyond the 64-bit range of the integer overload.
  EXPECT_THROW(m.piecewise_linear(5, 0, 1e300, 1, 1), ValueError);
  // 200 + 55 = 255 is the largest byte value and still fits.
  EXPECT_EQ(m.piecewise_linear(bytes, 0, 55, 1, 1).at<std::uint8_t>(1), 255);
}

// ---- piecewise_linear_regress -------------------------------------------------

TEST(PiecewiseLinearRegress, RecoversTheModelOfExactData) {
  struct Case {
    double x0, y0, k1, k2;
  };
  // The breakpoints fall between samples in some cases and on a sample in others. The fit always
  // starts from all ones.
  for (const Case c : {Case{4.5, 3.0, 0.8, -1.2}, Case{2.25, -1.0, 2.0, 0.5}, Case{6.0, 10.0, -3.0, 1.0}}) {
    std::vector<double> X, Y;
    for (int i = 0; i < 10; ++i) {
      X.push_back(i);
      Y.push_back(Mavren().piecewise_linear(static_cast<double>(i), c.x0, c.y0, c.k1, c.k2));
    }
    const auto [p, e] = Mavren().piecewise_linear_regress(X, Y);
    expect_row(p, {c.x0, c.y0, c.k1, c.k2}, 1e-6, "x0 " + std::to_string(c.x0));
    ASSERT_EQ(e.size(), cv::Size(4, 4));
    ASSERT_EQ(e.type(), CV_64F);
    EXPECT_LT(cv::norm(e, cv::NORM_INF), 1e-9);  // no residual left
  }
}

// The noise keeps the fit from matching exactly, so a true residual remains for the covariance.
TEST(PiecewiseLinearRegress, NoisyDataGivesTheLeastSquaresMinimum) {
  const std::vector<double> X = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  const std::vector<double> noise = {0.1, -0.2, 0.05, 0.1, -0.1, 0.2, -0.05, 0.0, 0.15, -0.1, 0.05, -0.15};
  std::vector<double> Y;
  for (std::size_t i = 0; i < X.size(); ++i)
    Y.push_back(Mavren().piecewise_linear(X[i], 5.5, 4.0, 1.0, -0.5) + noise[i]);
  const auto [p, e] = Mavren().piecewise_linear_regress(cv::Mat(X), cv::Mat(Y));
  auto sse = [&](const double* q) {
    double s = 0;
    for (std::size_t i = 0; i < X.size(); ++i) {
      const double r = Mavren().piecewise_linear(X[i], q[0], q[1], q[2], q[3]) - Y[i];
      s += r * r;
    }
    return s;
  };
  const double best = sse(p.ptr<double>());
  // Moving any single parameter by 1e-3 either way must raise the sum of squares, so the fit sits
  // at a local minimum.
  for (int j = 0; j < 4; ++j)
    for (double step : {-1e-3, 1e-3}) {
      cv::Mat q = p.clone();
      q.at<double>(j) += step;
      EXPECT_GT(sse(q.ptr<double>()), best) << "parameter " << j;
    }
  EXPECT_NEAR(p.at<double>(0), 5.5, 0.3);
  // A covariance: symmetric with positive variances.
  EXPECT_LT(cv::norm(e, e.t(), cv::NORM_INF), 1e-12);
  for (int j = 0; j < 4; ++j) EXPECT_GT(e.at<double>(j, j), 0.0);
}

TEST(PiecewiseLinearRegress, CovarianceIsInfiniteAtItsEdges) {
  // Four points: no degrees of freedom left.
  std::vector<double> X = {0, 1, 2, 3}, Y;
  for (double x : X) Y.push_back(Mavren().piecewise_linear(x, 1.5, 2.0, 1.0, -1.0));
  auto [p, e] = Mavren().piecewise_linear_regress(X, Y);
  expect_row(p, {1.5, 2.0, 1.0, -1.0}, 1e-6, "four points");
  for (int i = 0; i < 16; ++i) EXPECT_EQ(e.at<double>(i), kInf);

  // All points on one line right of the breakpoint: the left slope has no
  // influence and JᵀJ is singular.
  X = {10, 11, 12, 13, 14, 15};
  Y.clear();
  for (double x : X) Y.push_back(2 * x + 1);
  // Data only right of the breakpoint still have to be reproduced at every sample, even though the
  // left slope stays undetermined.
  std::tie(p, e) = Mavren().piecewise_linear_regress(X, Y);
  for (double x : X)
    EXPECT_NEAR(
        Mavren().piecewise_linear(x, p.at<double>(0), p.at<double>(1), p.at<double>(2), p.at<double>(3)),
        2 * x + 1, 1e-6);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(e.at<double>(i), kInf);
}

TEST(PiecewiseLinearRegress, BadDataIsAnError) {
  const std::vector<double> four = {0, 1, 2, 3};
  const double nan = std::nan("");
  struct Case {
    const char* name;
    std::vector<double> X, Y;
  };
  // Each case is rejected: three points are fewer than the four parameters, the lengths differ, or
  // a value is not finite.
  const Case cases[] = {
      {"three points", {0, 1, 2}, {0, 1, 2}},
      {"unequal lengths", {0, 1, 2, 3, 4}, four},
      {"NaN", four, {0, nan, 1, 2}},
      {"infinity", {0, 1, kInf, 3}, four},
  };
  for (const Case& c : cases) EXPECT_THROW(Mavren().piecewise_linear_regress(c.X, c.Y), ValueError) << c.name;
  // A 2x4 array is neither one row nor one column.
  EXPECT_THROW(Mavren().piecewise_linear_regress(cv::Mat(2, 4, CV_64F, cv::Scalar(1)), four), ValueError);
}

// ---- line3Dregress ------------------------------------------------------------

TEST(Line3DRegress, PerpendicularInThePlaneOfTheThirdAxis) {
  struct Case {
    const char* name;
    std::vector<double> x, y, z;
    cv::Vec3d expect;  // for one sign of the direction; the other gives -expect
  };
  const double s6 = std::sqrt(6.0);
  // A direction d = (a, 0, 0) gives v = (0, 0, -a), and d = a(1, 1, 1) gives a(1, 1, -2).
  // Normalising these gives the expected vectors up to sign.
  const Case cases[] = {
      {"along the first axis", {0, 1, 2}, {2, 2, 2}, {3, 3, 3}, {0, 0, -1}},
      {"diagonal", {0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {1 / s6, 1 / s6, -2 / s6}},
  };
  for (const Case& c : cases) {
    const cv::Mat v = Mavren().line3Dregress(c.x, c.y, c.z);
    ASSERT_EQ(v.total(), 3u) << c.name;
    const cv::Vec3d got(v.at<double>(0), v.at<double>(1), v.at<double>(2));
    // The sign of the direction is not fixed, so the third element picks which of expect and
    // -expect to compare against.
    const double sign = got[2] * c.expect[2] > 0 ? 1.0 : -1.0;
    EXPECT_LT(cv::norm(got - sign * c.expect), 1e-9) << c.name << " got " << got;
  }
}

TEST(Line3DRegress, LineAlongTheThirdAxisGivesNaN) {
  // Points along the third axis give a direction with x0 = 0, and the divisions by x0 make the
  // result NaN.
  const cv::Mat v = Mavren().line3Dregress(std::vector<double>{2, 2, 2}, std::vector<double>{3, 3, 3},
                                           std::vector<double>{0, 1, 2});
  ASSERT_EQ(v.total(), 3u);
  EXPECT_TRUE(std::isnan(v.at<double>(1)));
  EXPECT_TRUE(std::isnan(v.at<double>(2)));
}

TEST(Line3DRegress, TakesAnyOneDimensionalNumbers) {
  const cv::Mat xs = (cv::Mat_<float>(3, 1) << 0.f, 1.f, 2.f);
  // Float and int inputs are accepted like reals. This diagonal line gives |v[2]| = 2 / sqrt(6).
  const cv::Mat v = Mavren().line3Dregress(xs, std::vector<int>{0, 1, 2}, std::vector<int>{0, 1, 2});
  EXPECT_NEAR(std::abs(v.at<double>(2)), 2 / std::sqrt(6.0), 1e-12);
}

TEST(Line3DRegress, BadPointsAreErrors) {
  const std::vector<double> three = {0, 1, 2};
  EXPECT_THROW(Mavren().line3Dregress(three, three, std::vector<double>{0, 1}), ValueError);
  EXPECT_THROW(Mavren().line3Dregress(std::vector<double>{}, std::vector<double>{}, std::vector<double>{}),
               ValueError);
  EXPECT_THROW(Mavren().line3Dregress(three, three, std::vector<double>{0, std::nan(""), 1}), ValueError);
}

TEST(Line3DRegress, ShowDrawsPointsLineAndNormal) {
  // The recording backend collects figures instead of showing them, while the guard is in scope.
  auto rec = std::make_shared<RecordingPlotBackend>();
  ScopedPlotBackend guard(rec);
  const std::vector<double> x = {0, 1, 2}, y = {2, 2, 2}, z = {3, 3, 3};
  const cv::Mat v = Mavren().line3Dregress(x, y, z, true);
  const auto figs = rec->figures();
  ASSERT_EQ(figs.size(), 1u);
  ASSERT_EQ(figs[0].axes().size(), 1u);
  const PlotAxes& ax = figs[0].axes()[0];
  EXPECT_TRUE(ax.three_d);
  ASSERT_EQ(ax.series.size(), 3u);
  EXPECT_EQ(ax.series[0].kind, PlotSeries::Kind::Scatter3D);
  expect_row(ax.series[0].x, {0, 1, 2}, 0.0, "scatter x");
  expect_row(ax.series[0].z, {3, 3, 3}, 0.0, "scatter z");
  // Segment along the line: centroid (1, 2, 3) ± 7 along the first axis.
  EXPECT_EQ(ax.series[1].kind, PlotSeries::Kind::Line3D);
  // The centroid x of 1, plus and minus 7 along (±1, 0, 0), gives -6 and 8, in an order that
  // depends on the sign.
  const double a = ax.series[1].x.at<double>(0), b = ax.series[1].x.at<double>(1);
  EXPECT_NEAR(std::min(a, b), -6.0, 1e-9);
  EXPECT_NEAR(std::max(a, b), 8.0, 1e-9);
  expect_row(ax.series[1].y, {2, 2}, 1e-9, "line y");
  // Segment along the result: centroid ± 7 v.
  EXPECT_EQ(ax.series[2].kind, PlotSeries::Kind::Line3D);
  // The segment ends are listed for t = -7 first, then t = 7.
  expect_row(ax.series[2].z, {3 - 7 * v.at<double>(2), 3 + 7 * v.at<double>(2)}, 1e-9, "normal z");

  rec->clear();
  Mavren().line3Dregress(x, y, z);
  // With show left off, no figure is made.
  EXPECT_TRUE(rec->figures().empty());
}

TEST(KMeanCluster, ComputesNothingForAnyInput) {
  // k_mean_cluster has an empty body, so no input, not even a negative count, raises.
  Mavren m;
  EXPECT_NO_THROW(m.k_mean_cluster(cv::Mat(4, 2, CV_64F, cv::Scalar(1)), 4));
  EXPECT_NO_THROW(m.k_mean_cluster(cv::Mat(), 0));
  EXPECT_NO_THROW(m.k_mean_cluster(cv::Mat(1, 1, CV_8U), -3));
}

}  // namespace
}  // namespace mylo::tramble
