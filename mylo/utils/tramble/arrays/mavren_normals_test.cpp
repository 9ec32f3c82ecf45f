/*
 * Tests the normal maps, 8-bit pictures, triangle normals and mean normals of Mavren and the
 * detail functions behind them. Small maps are checked against normals traced by hand. Random
 * depth maps are checked value for value against a reference that builds shifted point grids and
 * combines triangle normals grid by grid. Further groups cover the copied border, element types,
 * NaN, refused shapes, the detail::NormalMapStyle switches (zero border, no guard, fast lengths)
 * and the plain and gradient-weighted mean normal.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "mylo/testing/test_util.hpp"
#include "mylo/utils/tramble/arrays/mavren.hpp"
#include "mylo/utils/tramble/arrays/mavren_geometry.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::tramble {
namespace {

// Reads one pixel as three doubles, so only CV_64FC3 maps such as the normal maps may be passed.
cv::Vec3d at3(const cv::Mat& m, int y, int x) { return m.at<cv::Vec3d>(y, x); }

// Every pixel of an H x W x 3 map equals `v`.
template <class V>
void expect_all(const cv::Mat& m, const V& v) {
  // V is the pixel type, cv::Vec3d for a normal map or cv::Vec3b for a picture; every pixel,
  // border included, must compare equal.
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x) EXPECT_EQ(m.at<V>(y, x), v) << "at row " << y << ", column " << x;
}

template <class V>
void expect_all_near(const cv::Mat& m, const V& v, double tol) {
  // Compares each of the three channels within tol, for normals whose last bits depend on
  // rounding.
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(m.at<V>(y, x)[c], v[c], tol) << y << "," << x << "," << c;
}

cv::Mat random_depth(int rows, int cols, unsigned seed) {
  // The fixed seed gives the same depth map on every run, so a failure can be repeated.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(0, 4000);
  cv::Mat m(rows, cols, CV_16U);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) m.at<std::uint16_t>(y, x) = static_cast<std::uint16_t>(d(rng));
  return m;
}

// The interior normals built the whole-array way: shifted point grids,
// then triangle normals grid by grid.
cv::Mat interior_by_grids(const cv::Mat& depth, bool eight) {
  // Works in doubles, the type the normal-map code computes in, so both sides start from the same
  // values.
  cv::Mat mat;
  depth.convertTo(mat, CV_64F);
  auto [Y, X] = testing::index_grids(mat.rows, mat.cols, CV_32S);
  const Mavren m;
  auto grid = [&](int ry, int rx) { return m.matto3Dmat(mat, Y, X, ry, rx); };
  // One triangle: the right neighbour comes first, then up-left and down-left, the same order
  // one_triangle_row uses; offsets are given as (row, column).
  if (!eight) return m.get_3point_normals_mat(grid(0, 1), grid(-1, -1), grid(1, -1));
  // The same ring as kRing. Triangle k joins the pixel with neighbours k and k+1, wrapping from up
  // back to up-left.
  const int ring[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
  const cv::Mat P = grid(0, 0);
  cv::Mat t[8];
  for (int k = 0; k < 8; ++k) {
    const int j = (k + 1) % 8;
    t[k] = m.get_3point_normals_mat(P, grid(ring[k][0], ring[k][1]), grid(ring[j][0], ring[j][1]));
  }
  cv::Mat n(P.size(), CV_64FC3);
  for (int y = 0; y < n.rows; ++y)
    for (int x = 0; x < n.cols; ++x) {
      cv::Vec3d v;
      for (int c = 0; c < 3; ++c) {
        auto tc = [&](int k) { return t[k].at<cv::Vec3d>(y, x)[c]; };
        // Uses the same pairwise grouping as eight_triangle_row. That code adds 0.0 first, which
        // only turns a -0.0 sum into +0.0, and == treats both zeros as equal.
        v[c] = (((tc(0) + tc(1)) + (tc(2) + tc(3))) + ((tc(4) + tc(5)) + (tc(6) + tc(7)))) / 8.0;
      }
      // Unguarded length and three divisions, as in the eight-triangle path with fast lengths off.
      const double len = std::sqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]);
      n.at<cv::Vec3d>(y, x) = cv::Vec3d(v[0] / len, v[1] / len, v[2] / len);
    }
  return n;
}

// Value for value, sign of zero aside.
void expect_same_values(const cv::Mat& a, const cv::Mat& b) {
  // ASSERT leaves this helper at the first difference instead of reporting every pixel.
  ASSERT_EQ(a.size(), b.size());
  ASSERT_EQ(a.type(), b.type());
  for (int y = 0; y < a.rows; ++y)
    for (int x = 0; x < a.cols; ++x)
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(a.at<cv::Vec3d>(y, x)[c], b.at<cv::Vec3d>(y, x)[c]) << y << "," << x << "," << c;
}

// ---- normal maps and pictures ------------------------------------------------

TEST(NormalMap, WorkedExampleOneTriangle) {
  // Only the right neighbour of the single interior pixel is raised, so C = 4 and A = B = 0. That
  // gives a = (-2, -1, -4), b = (-2, 1, -4) and a x b = (8, 0, -4), with length sqrt(80) plus the
  // guard 1e-5. The copied border repeats this normal everywhere.
  const cv::Mat map = (cv::Mat_<double>(3, 3) << 0, 0, 0, 0, 0, 4, 0, 0, 0);
  const cv::Mat n = Mavren().get_mat_normal_map(map);
  ASSERT_EQ(n.type(), CV_64FC3);
  const double len = std::sqrt(80.0) + 0.00001;
  expect_all(n, cv::Vec3d(8.0 / len, 0.0 / len, -4.0 / len));
  EXPECT_NEAR(n.at<cv::Vec3d>(0, 0)[0], 0.8944262, 1e-7);
  EXPECT_NEAR(n.at<cv::Vec3d>(0, 0)[2], -0.4472131, 1e-7);
  const cv::Mat pic = Mavren().get_mat_normal_map_U8(map);
  ASSERT_EQ(pic.type(), CV_8UC3);
  // truncate(255 * 0.8944) = 228 and truncate(255 * 0.4472) = 114; the absolute value drops the
  // sign of -4.
  expect_all(pic, cv::Vec3b(228, 0, 114));
}

TEST(NormalMap, WorkedExampleEightTriangles) {
  // Two ring triangles touch the raised right neighbour: (down-right, right) gives (4, -4, -1) and
  // (right, up-right) gives (4, 4, -1), each over sqrt(33). The other six give (0, 0, -1). The y
  // parts cancel, the sum is about (1.3926, 0, -6.3482), and unit length turns it into 0.21428 and
  // -0.97677.
  const cv::Mat map = (cv::Mat_<double>(3, 3) << 0, 0, 0, 0, 0, 4, 0, 0, 0);
  const cv::Mat n = Mavren().get_mat_normal_map(map, true);
  expect_all_near(n, cv::Vec3d(0.2142803, 0, -0.9767722), 1e-7);
  // 255 * 0.21428 truncates to 54 and 255 * 0.97677 to 249.
  expect_all(Mavren().get_mat_normal_map_U8(map, true), cv::Vec3b(54, 0, 249));
}

struct PlaneCase {
  const char* name;
  cv::Mat map;
  cv::Vec3d one, eight;  // expected normals (to 1e-6)
  cv::Vec3b picture_one, picture_eight;
};

TEST(NormalMap, PlanesAndBumps) {
  // One triangle keeps the guard, so flat ground gives -4 / 4.00001 = -0.9999975 and picture 254.
  // The eight-triangle mean is normalised without the guard, giving exactly -1 and 255. The raised
  // centre looks flat to one triangle, whose corners are the right, up-left and down-left
  // neighbours and never the pixel itself. For eight triangles its equal differences cancel in x
  // and y.
  const PlaneCase cases[] = {
      {"flat",
       cv::Mat(4, 5, CV_16U, cv::Scalar(700)),
       {0, 0, -0.9999975},
       {0, 0, -1},
       {0, 0, 254},
       {0, 0, 255}},
      {"z = x",
       (cv::Mat_<double>(3, 4) << 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3),
       {0.7071055, 0, -0.7071055},
       {0.7071068, 0, -0.7071068},
       {180, 0, 180},
       {180, 0, 180}},
      {"z = y",
       (cv::Mat_<int>(4, 3) << 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3),
       {0, 0.7071055, -0.7071055},
       {0, 0.7071068, -0.7071068},
       {0, 180, 180},
       {0, 180, 180}},
      {"z = x + 3y + 1",
       (cv::Mat_<std::uint8_t>(3, 3) << 1, 2, 3, 4, 5, 6, 7, 8, 9),
       {0.30151, 0.90453, -0.30151},
       {0.30151, 0.90453, -0.30151},
       {76, 230, 76},
       {76, 230, 76}},
      {"raised centre",
       (cv::Mat_<float>(3, 3) << 0, 0, 0, 0, 9, 0, 0, 0, 0),
       {0, 0, -0.9999975},
       {0, 0, -1},
       {0, 0, 254},
       {0, 0, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_all_near(Mavren().get_mat_normal_map(c.map), c.one, 1e-5);
    expect_all_near(Mavren().get_mat_normal_map(c.map, true), c.eight, 1e-5);
    expect_all(Mavren().get_mat_normal_map_U8(c.map), c.picture_one);
    expect_all(Mavren().get_mat_normal_map_U8(c.map, true), c.picture_eight);
  }
}

TEST(NormalMap, EqualsTheWholeArrayFormulasValueForValue) {
  // The copy taken before is compared at the end to show the depth map is only read.
  const cv::Mat depth = random_depth(9, 12, 3);
  const cv::Mat before = depth.clone();
  for (bool eight : {false, true}) {
    SCOPED_TRACE(eight ? "eight triangles" : "one triangle");
    const cv::Mat n = Mavren().get_mat_normal_map(depth, eight);
    const cv::Mat inner = n(cv::Range(1, n.rows - 1), cv::Range(1, n.cols - 1)).clone();
    // The reference covers the interior only, so the map's border is cut off before comparing.
    expect_same_values(inner, interior_by_grids(depth, eight));

    // The picture is truncate(|255 n|) of the same map.
    const cv::Mat pic = Mavren().get_mat_normal_map_U8(depth, eight);
    // The picture is compared at every pixel, border included, so its copied border must match the
    // map's copied border.
    for (int y = 0; y < n.rows; ++y)
      for (int x = 0; x < n.cols; ++x)
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(pic.at<cv::Vec3b>(y, x)[c],
                    static_cast<int>(std::fabs(255.0 * n.at<cv::Vec3d>(y, x)[c])));
  }
  EXPECT_EQ(cv::norm(depth, before, cv::NORM_INF), 0);
}

TEST(NormalMap, BorderCopiesTheNearestInteriorNormal) {
  const cv::Mat depth = random_depth(6, 7, 11);
  const int H = depth.rows, W = depth.cols;
  for (bool eight : {false, true}) {
    const cv::Mat n = Mavren().get_mat_normal_map(depth, eight);
    // Corners match their diagonal interior pixel because the border columns are copied first and
    // the whole first and last rows after them.
    EXPECT_EQ(at3(n, 0, 0), at3(n, 1, 1));
    EXPECT_EQ(at3(n, 0, W - 1), at3(n, 1, W - 2));
    EXPECT_EQ(at3(n, H - 1, 0), at3(n, H - 2, 1));
    EXPECT_EQ(at3(n, H - 1, W - 1), at3(n, H - 2, W - 2));
    for (int x = 1; x < W - 1; ++x) {
      EXPECT_EQ(at3(n, 0, x), at3(n, 1, x));
      EXPECT_EQ(at3(n, H - 1, x), at3(n, H - 2, x));
    }
    for (int y = 1; y < H - 1; ++y) {
      EXPECT_EQ(at3(n, y, 0), at3(n, y, 1));
      EXPECT_EQ(at3(n, y, W - 1), at3(n, y, W - 2));
    }
  }
}

TEST(NormalMap, ElementTypesGiveTheValuesOfTheirDoubles) {
  const cv::Mat depth = random_depth(5, 6, 5);
  cv::Mat as_double;
  depth.convertTo(as_double, CV_64F);
  const cv::Mat want = Mavren().get_mat_normal_map(as_double);
  // Each of these types converts exactly to the same doubles, so the normals must match bit for
  // bit, not just closely.
  for (int depth_type : {CV_16U, CV_32S, CV_32F}) {
    cv::Mat m;
    depth.convertTo(m, depth_type);
    expect_same_values(Mavren().get_mat_normal_map(m), want);
  }
  // Unsigned values below their neighbours do not wrap around.
  const cv::Mat u8 = (cv::Mat_<std::uint8_t>(3, 3) << 9, 0, 0, 0, 0, 0, 9, 0, 0);
  const cv::Vec3d n = at3(Mavren().get_mat_normal_map(u8), 1, 1);
  EXPECT_LT(n[0], 0.0);  // c = (-(zB - zC) - (zA - zC), ...) = (-18, 0, -4)
  EXPECT_NEAR(n[0], -18.0 / std::sqrt(18.0 * 18.0 + 16.0), 1e-6);
}

TEST(NormalMap, NonFiniteValuesSpreadAndShowAsZero) {
  cv::Mat map(4, 4, CV_64F, cv::Scalar(1.0));
  map.at<double>(1, 0) = std::numeric_limits<double>::quiet_NaN();  // up-left of (2, 1)
  const cv::Mat n = Mavren().get_mat_normal_map(map);
  // Pixel (2, 1) reads (1, 0) as its up-left corner, so the NaN reaches its normal. Pixel (1, 1)
  // reads only (0, 0), (2, 0) and (1, 2), so it stays finite.
  EXPECT_TRUE(std::isnan(at3(n, 2, 1)[2]));
  EXPECT_FALSE(std::isnan(at3(n, 1, 1)[2]));
  const cv::Mat pic = Mavren().get_mat_normal_map_U8(map);
  // picture_value turns NaN components into 0; the flat finite pixel gives 254 because the guard
  // keeps its z just short of 1.
  EXPECT_EQ(pic.at<cv::Vec3b>(2, 1), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(pic.at<cv::Vec3b>(1, 1), cv::Vec3b(0, 0, 254));
}

TEST(NormalMap, RefusesMapsItCannotSpan) {
  const Mavren m;
  for (bool eight : {false, true}) {
    // The default style copies the border and so needs at least three rows and three columns; two
    // of either is refused, as are a three-channel map and an empty one.
    EXPECT_THROW(m.get_mat_normal_map(cv::Mat(2, 5, CV_16U, cv::Scalar(1)), eight), ValueError);
    EXPECT_THROW(m.get_mat_normal_map(cv::Mat(5, 2, CV_16U, cv::Scalar(1)), eight), ValueError);
    EXPECT_THROW(m.get_mat_normal_map_U8(cv::Mat(5, 5, CV_8UC3, cv::Scalar(1)), eight), ValueError);
    EXPECT_THROW(m.get_mat_normal_map_U8(cv::Mat(), eight), ValueError);
  }
}

// ---- the settings the standalone array module uses ---------------------------

TEST(NormalMapStyle, ZeroBorderAndUnguardedTriangles) {
  // Turning copy_border off lowers the least size to two and zeroes the border; with guard 0
  // nothing is added to the triangle lengths.
  const detail::NormalMapStyle style{.eight_triangles = true, .triangle_guard = 0.0, .copy_border = false};
  // 0.5 x - 2 y + 7: every interior normal (0.5, -2, -1) / sqrt(5.25).
  cv::Mat map(5, 5, CV_64F);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) map.at<double>(y, x) = 0.5 * x - 2 * y + 7;
  for (bool weighted : {false, true}) {
    auto [n, mean] = detail::normals_with_mean(map, style, weighted);
    // On this plane every ring triangle's cross product, its z fixed at -1, is (0.5, -2, -1), so
    // both means point there too. Its length is sqrt(0.25 + 4 + 1) = sqrt(5.25).
    const cv::Vec3d want = cv::Vec3d(0.5, -2, -1) / std::sqrt(5.25);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 5; ++x) {
        const bool border = y == 0 || x == 0 || y == 4 || x == 4;
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(at3(n, y, x)[c], border ? 0.0 : want[c], 1e-12);
      }
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(mean[c], want[c], 1e-12);
  }
  // Two rows: no interior, an all-zero map and a NaN mean; one row is refused.
  auto [n, mean] = detail::normals_with_mean(cv::Mat(2, 5, CV_64F, cv::Scalar(3)), style, true);
  EXPECT_EQ(cv::countNonZero(n.reshape(1)), 0);
  EXPECT_TRUE(std::isnan(mean[0]) && std::isnan(mean[2]));
  EXPECT_THROW(detail::normal_map(cv::Mat(1, 5, CV_64F, cv::Scalar(3)), style), ValueError);
}

TEST(NormalMapStyle, FastLengthsAgreeWithTheQuotients) {
  // fast_lengths takes effect only with eight triangles, a zero guard and a hardware fused
  // multiply-add; otherwise the exact quotients are used.
  const detail::NormalMapStyle exact{.eight_triangles = true, .triangle_guard = 0.0, .copy_border = false};
  detail::NormalMapStyle fast = exact;
  fast.fast_lengths = true;
  std::mt19937 rng(11);
  cv::Mat real(40, 50, CV_64F);
  for (auto& v : cv::Mat_<double>(real)) v = std::uniform_real_distribution<double>(-1e6, 1e6)(rng);
  // Steep and flat, huge and tiny, infinite and not a number. On such rough
  // maps the eight triangles nearly cancel and the mean's last bits grow
  // to some 1e-14.
  real.at<double>(3, 3) = 1e300;
  real.at<double>(5, 10) = -1e-300;
  real.at<double>(20, 20) = std::numeric_limits<double>::infinity();
  real.at<double>(30, 7) = std::nan("");
  // The checks cover a random depth map, an all-zero map and the rough real map. Each must agree
  // to 1e-13, with NaN at exactly the same places.
  for (const cv::Mat& map : {random_depth(60, 70, 5), cv::Mat(8, 9, CV_16U, cv::Scalar(0)), real}) {
    for (bool weighted : {false, true}) {
      auto [a, am] = detail::normals_with_mean(map, exact, weighted);
      auto [b, bm] = detail::normals_with_mean(map, fast, weighted);
      for (int y = 0; y < a.rows; ++y)
        for (int x = 0; x < a.cols; ++x)
          for (int c = 0; c < 3; ++c) {
            const double u = a.at<cv::Vec3d>(y, x)[c], v = b.at<cv::Vec3d>(y, x)[c];
            if (std::isnan(u))
              EXPECT_TRUE(std::isnan(v)) << y << "," << x << "," << c;
            else
              EXPECT_NEAR(v, u, 1e-13) << y << "," << x << "," << c;
          }
      for (int c = 0; c < 3; ++c) {
        if (std::isnan(am[c]))
          EXPECT_TRUE(std::isnan(bm[c]));
        else
          EXPECT_NEAR(bm[c], am[c], 1e-13);
      }
    }
  }
  // Without eight triangles, or with a guard, the quotients are kept.
  fast.triangle_guard = 1e-5;
  // A nonzero guard sends even the eight-triangle rows down the exact path, so with the border
  // copied the results equal Mavren's public maps bit for bit.
  fast.copy_border = true;
  const cv::Mat depth = random_depth(9, 8, 3);
  fast.eight_triangles = false;
  expect_same_values(detail::normal_map(depth, fast), Mavren().get_mat_normal_map(depth));
  fast.eight_triangles = true;
  expect_same_values(detail::normal_map(depth, fast), Mavren().get_mat_normal_map(depth, true));
}

// ---- triangle normals ----------------------------------------------------------

cv::Mat grid_of(const cv::Vec3d& p, int type = CV_64FC3) {
  // A 2 x 3 grid holding one point everywhere, converted to the depth of type; it keeps three
  // channels.
  cv::Mat g(2, 3, CV_64FC3, cv::Scalar(p[0], p[1], p[2]));
  cv::Mat out;
  g.convertTo(out, CV_MAT_DEPTH(type));
  return out;
}

TEST(ThreePointNormals, UnitTriangleAndItsMirror) {
  const Mavren m;
  const cv::Mat o = grid_of({0, 0, 0}), ex = grid_of({1, 0, 0}), ey = grid_of({0, 1, 0});
  // (1, 0, 0) x (0, 1, 0) = (0, 0, 1); dividing by 1 + 1e-5 gives 0.99999000009999...
  const cv::Mat up = m.get_3point_normals_mat(o, ex, ey);
  ASSERT_EQ(up.type(), CV_64FC3);
  ASSERT_EQ(up.size(), o.size());
  expect_all(up, cv::Vec3d(0, 0, 0.9999900000999989));
  // Swapping the second and third points reverses the cross product. Sides 3 and 4 give a cross
  // product of length 12, so the result is 12 / 12.00001.
  expect_all(m.get_3point_normals_mat(o, ey, ex), cv::Vec3d(0, 0, -0.9999900000999989));
  expect_all(m.get_3point_normals_mat(o, grid_of({3, 0, 0}), grid_of({0, 4, 0})),
             cv::Vec3d(0, 0, 12.0 / 12.00001));
  // Degenerate triangles: the zero vector, no division by zero.
  expect_all(m.get_3point_normals_mat(ex, ex, ex), cv::Vec3d(0, 0, 0));
  expect_all(m.get_3point_normals_mat(o, ex, grid_of({2, 0, 0})), cv::Vec3d(0, 0, 0));
}

TEST(ThreePointNormals, ElementTypes) {
  const Mavren m;
  // Integer grids give doubles, and unsigned differences do not wrap.
  const cv::Mat n = m.get_3point_normals_mat(grid_of({1, 1, 0}, CV_8UC3), grid_of({0, 1, 0}, CV_8UC3),
                                             grid_of({1, 0, 0}, CV_8UC3));
  ASSERT_EQ(n.type(), CV_64FC3);
  // Here a = (-1, 0, 0) and b = (0, -1, 0), taken in doubles, so the cross product is (0, 0, 1) as
  // for the unit triangle.
  expect_all(n, cv::Vec3d(0, 0, 0.9999900000999989));
  // 32-bit float grids are computed and returned in 32-bit floats.
  const cv::Mat f = m.get_3point_normals_mat(grid_of({0, 0, 0}, CV_32FC3), grid_of({1, 0, 0}, CV_32FC3),
                                             grid_of({0, 1, 0}, CV_32FC3));
  ASSERT_EQ(f.type(), CV_32FC3);
  // The guard is cast to float before adding, as three_point_normals does, so the expected value
  // is rounded the same way.
  const float len = std::sqrt(1.0f) + static_cast<float>(0.00001);
  expect_all(f, cv::Vec3f(0, 0, 1.0f / len));
}

TEST(ThreePointNormals, RefusesGridsThatDoNotCombine) {
  const Mavren m;
  const cv::Mat g = grid_of({0, 0, 0});
  // Grids of different sizes, a two-channel grid and a one-channel grid are each refused.
  EXPECT_THROW(m.get_3point_normals_mat(g, g, cv::Mat(3, 3, CV_64FC3)), ValueError);
  EXPECT_THROW(m.get_3point_normals_mat(g, g, cv::Mat(2, 3, CV_64FC2)), ValueError);
  EXPECT_THROW(m.get_3point_normals_mat(cv::Mat(2, 3, CV_64F), g, g), ValueError);
}

TEST(ThreePointsNormal, OneTriangle) {
  const Mavren m;
  const std::array<double, 3> want{0.0, 0.0, 0.9999900000999989};
  EXPECT_EQ(m.get_3points_normal({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}), want);
  // Points after the third are ignored.
  EXPECT_EQ(m.get_3points_normal({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}}), want);
  EXPECT_THROW(m.get_3points_normal({{0, 0, 0}, {1, 0, 0}}), ValueError);
  EXPECT_THROW(m.get_3points_normal({{0, 0}, {1, 0}, {0, 1}}), ValueError);
  // Fewer than three points, points with two coordinates, and points of unequal lengths are
  // refused.
  EXPECT_THROW(m.get_3points_normal({{0, 0, 0}, {1, 0, 0}, {0, 1}}), ValueError);
}

// ---- normal map with mean normal -----------------------------------------------

TEST(MatNormals, ConstantMap) {
  for (bool weighted : {true, false}) {
    // A constant map gives (0, 0, -4) / 4.00001 at every interior pixel, copied to the border.
    // Only z is nonzero, so the mean, weighted or not, normalises to exactly -1.
    auto [n, mean] = Mavren().get_mat_normals(cv::Mat(4, 6, CV_16U, cv::Scalar(900)), weighted);
    expect_all(n, cv::Vec3d(0, 0, -4.0 / 4.00001));
    EXPECT_EQ(n.at<cv::Vec3d>(0, 0)[2], -0.9999975000062501);
    EXPECT_EQ(mean, (std::array<double, 3>{0, 0, -1}));
  }
}

TEST(MatNormals, SlopesGiveTheirDirection) {
  for (double s : {0.5, 3.0}) {
    cv::Mat by_col(5, 6, CV_64F), by_row(5, 6, CV_64F);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x) {
        by_col.at<double>(y, x) = s * x;
        by_row.at<double>(y, x) = s * y;
      }
    // A slope of s per column or per row gives every interior pixel the direction (s, 0, -1) or
    // (0, s, -1). Both means are therefore that vector over sqrt(1 + s^2).
    const double k = std::sqrt(1 + s * s);
    for (bool weighted : {true, false}) {
      auto mean = Mavren().get_mat_normals(by_col, weighted).second;
      EXPECT_NEAR(mean[0], s / k, 1e-12);
      EXPECT_NEAR(mean[1], 0, 1e-12);
      EXPECT_NEAR(mean[2], -1 / k, 1e-12);
      mean = Mavren().get_mat_normals(by_row, weighted).second;
      EXPECT_NEAR(mean[0], 0, 1e-12);
      EXPECT_NEAR(mean[1], s / k, 1e-12);
      EXPECT_NEAR(mean[2], -1 / k, 1e-12);
    }
  }
}

TEST(MatNormals, WeightedAndPlainMeanOfARamp) {
  // Only row 1 is interior, at pixels 1 to 3. Their weight numerators |gx| + |gy| + 1e-5 are about
  // 0, 1 and 2, and their right neighbour lies 0, 1 and 2 above the up-left corner. The weighted
  // mean therefore leans towards the steeper pixels: x is 0.628, against 0.406 for the plain mean.
  const cv::Mat map = (cv::Mat_<double>(3, 5) << 0, 0, 0, 1, 2, 0, 0, 0, 1, 2, 0, 0, 0, 1, 2);
  auto [n, weighted] = Mavren().get_mat_normals(map);
  EXPECT_NEAR(weighted[0], 0.62767, 1e-5);
  EXPECT_EQ(weighted[1], 0.0);
  EXPECT_NEAR(weighted[2], -0.77848, 1e-5);
  const auto plain = Mavren().get_mat_normals(map, false).second;
  EXPECT_NEAR(plain[0], 0.40558, 1e-5);
  EXPECT_NEAR(plain[2], -0.91406, 1e-5);
  // The map returned beside the mean is the plain one-triangle normal map.
  expect_same_values(n, Mavren().get_mat_normal_map(map));
}

TEST(MatNormals, WeightsFollowTheGradient) {
  const cv::Mat depth = random_depth(8, 9, 21);
  auto [n, mean] = Mavren().get_mat_normals(depth);
  // Reference: the weights from get_gradient, summed plainly.
  const cv::Mat gx = Mavren().get_gradient(depth, 1, 1), gy = Mavren().get_gradient(depth, 1, 0);
  // The reference sums plainly while the code sums pairwise, so the totals may differ in their
  // last bits; hence the 1e-12 tolerance.
  double total = 0;
  for (int y = 1; y < depth.rows - 1; ++y)
    for (int x = 1; x < depth.cols - 1; ++x)
      total += std::fabs(gx.at<double>(y, x)) + std::fabs(gy.at<double>(y, x)) + 0.00001;
  cv::Vec3d v(0, 0, 0);
  for (int y = 1; y < depth.rows - 1; ++y)
    for (int x = 1; x < depth.cols - 1; ++x)
      v += at3(n, y, x) *
           ((std::fabs(gx.at<double>(y, x)) + std::fabs(gy.at<double>(y, x)) + 0.00001) / total);
  v /= cv::norm(v);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(mean[c], v[c], 1e-12);
}

TEST(MatNormals, ThreeByThreeAndTooSmall) {
  const cv::Mat map = (cv::Mat_<double>(3, 3) << 1, 5, 2, 7, 3, 0, 4, 4, 8);
  auto [n, mean] = Mavren().get_mat_normals(map);
  // A 3 x 3 map has one interior pixel, which the copied border repeats. The mean is that normal
  // rescaled to unit length, since the guard leaves it slightly short.
  const cv::Vec3d c = at3(n, 1, 1);
  expect_all(n, c);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(mean[k], c[k] / cv::norm(c), 1e-15);
  // Two rows leave no interior under the default copied border, which needs three.
  EXPECT_THROW(Mavren().get_mat_normals(cv::Mat(2, 6, CV_16U, cv::Scalar(1))), ValueError);
}

}  // namespace
}  // namespace mylo::tramble
