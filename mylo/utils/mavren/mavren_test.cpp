/*
 * Tests the mavren class against tramble's class of the same name. Compile-time concepts check
 * which tramble operations this class leaves out, and one test checks that the operations both
 * classes share give the same results. Further tests check get_range_partition's half-to-even step
 * rounding, truncate's two argument orders, and save_array_v3's file naming, folder creation and
 * errors. The longest group checks get_mat_normals and get_3point_normals against formulas written
 * out in the test helpers, pixel by pixel.
 */
#include "mylo/utils/mavren/mavren.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "mylo/testing/test_util.hpp"
#include "mylo/utils/tramble/arrays/mavren.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::mavren {
namespace {

using mylo::testing::names_in;

using testing::capture_stdout;
using testing::ChangeDir;
using testing::TempDir;

// ---- what the class offers ----------------------------------------------------

template <class M>
concept HasRot90 = requires(const M& m) {
  // Each concept holds only when the member call compiles for a const object with these argument
  // types; the argument values are never evaluated.
  m.rot90(1, 2, 3, 4);
};
template <class M>
concept HasCopyfile = requires(const M& m) {
  m.copyfile("a", "b");
};
template <class M>
concept HasNormalMap = requires(const M& m, cv::Mat a) {
  m.get_mat_normal_map(a);
};
template <class M>
concept HasNormalsMat = requires(const M& m, cv::Mat a) {
  m.get_3point_normals_mat(a, a, a);
};
template <class M>
concept HasResize = requires(const M& m, cv::Mat a) {
  m.resize(a, cv::Size(2, 2));
};
template <class M>
concept HasOpenDirFlag = requires(const M& m, cv::Mat a) {
  m.save_array_v3(a, std::string("a.png"), true);
};

// Operations tramble's class has and this one does not.
static_assert(HasRot90<tramble::Mavren> && !HasRot90<Mavren>);
// A false assertion stops the build, so adding any of these operations to Mavren, or removing it
// from tramble's class, must come with a change here.
static_assert(HasCopyfile<tramble::Mavren> && !HasCopyfile<Mavren>);
static_assert(HasNormalMap<tramble::Mavren> && !HasNormalMap<Mavren>);
static_assert(HasNormalsMat<tramble::Mavren> && !HasNormalsMat<Mavren>);
static_assert(HasResize<tramble::Mavren> && !HasResize<Mavren>);
static_assert(HasOpenDirFlag<tramble::Mavren> && !HasOpenDirFlag<Mavren>);

// Shared operations must match tramble's results exactly: zero infinity-norm difference for arrays
// and equality for the rest, on one random 16-bit map.
TEST(Mavren, SharedOperationsAreTramblesOwn) {
  const Mavren m;
  const tramble::Mavren t;
  cv::Mat depth(6, 7, CV_16U);
  cv::randu(depth, 0, 2000);
  // NORM_INF of the difference is the largest absolute element gap, so 0 means every element is
  // identical.
  EXPECT_EQ(cv::norm(m.reval(depth), t.reval(depth), cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(m.get_gradient(depth, 2, 1), t.get_gradient(depth, 2, 1), cv::NORM_INF), 0);
  EXPECT_EQ(m.find_partial_minmax_locs(depth, {2, 3}, false),
            t.find_partial_minmax_locs(depth, {2, 3}, false));
  EXPECT_EQ(m.get_list_partition(std::vector<int>{1, 9, 4, 7}),
            t.get_list_partition(std::vector<int>{1, 9, 4, 7}));
  // With the flag set, 5 in the range {0, 10, 0, 1} gives 50.
  EXPECT_EQ(m.scale_val(5.0, {0, 10, 0, 1}, true), 50.0);
  // A range whose first two entries are equal (1, 1) must throw ZeroDivisionError rather than
  // return infinity.
  EXPECT_THROW(m.scale_val(5.0, {1, 1, 0, 1}), ZeroDivisionError);
}

// ---- get_range_partition ------------------------------------------------------

TEST(RangePartition, WholeNumbersRoundTheStepHalfToEven) {
  using Pairs = std::vector<std::pair<std::int64_t, std::int64_t>>;
  // One call's bounds, part count and the expected (from, to) pairs.
  struct Case {
    std::int64_t start, end, n;
    Pairs want;
  };
  // The step is (end - start) / n rounded half to even. For example, 0..10 with n = 3 gives 3.33,
  // which rounds to 3, so the cuts are 0, 3, 6, 9 and the end 10. A count of zero or below yields
  // the single pair (start, end), even for equal bounds. Descending bounds give negative steps:
  // 10..0 with n = 3 gives -3.33, which rounds to -3.
  const Case cases[] = {
      {0, 10, 3, {{0, 3}, {3, 6}, {6, 9}, {9, 10}}},
      {0, 9, 3, {{0, 3}, {3, 6}, {6, 9}}},
      {0, 10, 2, {{0, 5}, {5, 10}}},
      {0, 10, 4, {{0, 2}, {2, 4}, {4, 6}, {6, 8}, {8, 10}}},  // 2.5 -> 2
      {0, 14, 4, {{0, 4}, {4, 8}, {8, 12}, {12, 14}}},        // 3.5 -> 4
      {10, 0, 3, {{10, 7}, {7, 4}, {4, 1}, {1, 0}}},
      {3, 0, 2, {{3, 1}, {1, 0}}},  // -1.5 -> -2
      {5, 7, 1, {{5, 7}}},
      {5, 7, 0, {{5, 7}}},
      {7, 7, -4, {{7, 7}}},
  };
  for (const Case& c : cases) {
    // The bounds and count go into every failure message, so a failing row of the table can be
    // identified.
    SCOPED_TRACE(::testing::Message() << c.start << ", " << c.end << ", " << c.n);
    EXPECT_EQ(Mavren().get_range_partition(c.start, c.end, c.n), c.want);
  }
  // The default n is 3; tramble's operation takes the ceiling instead.
  EXPECT_EQ(Mavren().get_range_partition(0, 10), (Pairs{{0, 3}, {3, 6}, {6, 9}, {9, 10}}));
  // Ceiling of 10 / 3 is 4, so tramble cuts at 0, 4, 8 and then 10.
  EXPECT_EQ(tramble::Mavren().get_range_partition(0, 10), (Pairs{{0, 4}, {4, 8}, {8, 10}}));
}

TEST(RangePartition, StepRoundingToZeroRaises) {
  const Mavren m;
  EXPECT_THROW(m.get_range_partition(0, 1), ZeroDivisionError);
  EXPECT_THROW(m.get_range_partition(0, 2, 4), ZeroDivisionError);  // 0.5 -> 0
  EXPECT_THROW(m.get_range_partition(4, 4), ZeroDivisionError);
  EXPECT_THROW(m.get_range_partition(2, 0, 4), ZeroDivisionError);  // -0.5 -> 0
  // Real bounds round the step too: 1.5 / 4 = 0.375 rounds to 0.
  EXPECT_THROW(m.get_range_partition(0.0, 1.5, 4), ZeroDivisionError);
}

// With real bounds the step is still a rounded whole number, but the cut points keep the
// fractional start and end. For example, 0.5..10.5 with n = 4 gives a step of 2.5, which rounds to
// 2, so the cuts are 0.5, 2.5, ..., 10.5.
TEST(RangePartition, RealBoundsGiveRealCutPoints) {
  using Pairs = std::vector<std::pair<double, double>>;
  // Like the whole-number case, but with double bounds so the pairs are doubles.
  struct Case {
    double start, end;
    std::int64_t n;
    Pairs want;
  };
  // 0..2.5 with n = 2 steps by 1.25, which rounds to 1, giving 0, 1, 2 and then 2.5. In 1.25..0.5
  // with n = 1, the step -0.75 rounds to -1, which would pass 0.5, so the only pair ends at the
  // end.
  const Case cases[] = {
      {0.5, 10.5, 4, {{0.5, 2.5}, {2.5, 4.5}, {4.5, 6.5}, {6.5, 8.5}, {8.5, 10.5}}},
      {0, 2.5, 2, {{0, 1}, {1, 2}, {2, 2.5}}},
      {10, 0.5, 3, {{10, 7}, {7, 4}, {4, 1}, {1, 0.5}}},
      {1.25, 0.5, 1, {{1.25, 0.5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.start << ", " << c.end << ", " << c.n);
    EXPECT_EQ(Mavren().get_range_partition(c.start, c.end, c.n), c.want);
  }
  // A whole number with a real one gives reals.
  EXPECT_EQ(Mavren().get_range_partition(0, 6.5, 2), (Pairs{{0, 3}, {3, 6}, {6, 6.5}}));
}

// ---- truncate ---------------------------------------------------------------------

cv::Mat row_of(std::vector<int> v) { return cv::Mat(v, true).reshape(1, 1); }

// Checks that truncate returned 32-bit ints, then flattens the matrix to a vector for comparison.
std::vector<int> values_of(const cv::Mat& m) {
  EXPECT_EQ(m.type(), CV_32S);
  return std::vector<int>(m.begin<int>(), m.end<int>());
}

// Named bounds given to Mavren must clamp like tramble's positional (vmin, vmax) form. The result
// must be a new buffer, and the input must stay as it was.
TEST(Truncate, NamedBoundsAgreeWithTramble) {
  struct Case {
    TruncateBounds<> bounds;
    std::vector<int> want;
  };
  // Crossed bounds (vmin 6 above vmax 3) clamp nothing, so 1, 5, 9 come back unchanged.
  const Case cases[] = {
      {{.vmin = 3}, {3, 5, 9}},
      {{.vmax = 6}, {1, 5, 6}},
      {{.vmin = 3, .vmax = 6}, {3, 5, 6}},
      {{.vmin = 6, .vmax = 3}, {1, 5, 9}},  // crossed: nothing clamped
      {{}, {1, 5, 9}},
  };
  const cv::Mat x = row_of({1, 5, 9});
  for (const Case& c : cases) {
    const cv::Mat out = Mavren().truncate(x, c.bounds);
    EXPECT_EQ(values_of(out), c.want);
    EXPECT_EQ(values_of(tramble::Mavren().truncate(x, c.bounds.vmin, c.bounds.vmax)), c.want);
    // Distinct data pointers show the output does not share the input's pixels.
    EXPECT_NE(out.data, x.data);
  }
  EXPECT_EQ(values_of(x), (std::vector<int>{1, 5, 9}));
}

// Mavren's positional form takes vmax first. (6, 3) therefore clamps 1, 5, 9 to 3, 5, 6, while (3,
// 6) is crossed and clamps nothing.
TEST(Truncate, PositionalOrderIsUpperBoundFirst) {
  const cv::Mat x = row_of({1, 5, 9});
  EXPECT_EQ(values_of(Mavren().truncate(x, 6, 3)), (std::vector<int>{3, 5, 6}));
  EXPECT_EQ(values_of(Mavren().truncate(x, 3, 6)), (std::vector<int>{1, 5, 9}));
  EXPECT_EQ(values_of(Mavren().truncate(x, 6)), (std::vector<int>{1, 5, 6}));
  EXPECT_EQ(values_of(Mavren().truncate(x, std::nullopt, 3)), (std::vector<int>{3, 5, 9}));
  EXPECT_EQ(values_of(x), (std::vector<int>{1, 5, 9}));
}

// Scalars follow the same rules as arrays: one positional bound is vmax, and crossed bounds return
// the value as given.
TEST(Truncate, SingleNumbers) {
  const Mavren m;
  EXPECT_EQ(m.truncate(7, 5), 5);
  EXPECT_EQ(m.truncate(3, 5), 3);
  EXPECT_EQ(m.truncate(7), 7);
  EXPECT_EQ(m.truncate(7, {.vmax = 5}), 5);
  EXPECT_EQ(m.truncate(2.5, {.vmin = 3.0}), 3.0);
  EXPECT_EQ(m.truncate(2.5, 1.0, 3.0), 2.5);  // vmax 1 below vmin 3
}

// A 16-bit depth map must come back as 16-bit and the same size, equal to OpenCV's element-wise
// min with the bound, and the source must not be modified.
TEST(Truncate, DepthMapKeepsItsType) {
  cv::Mat depth(30, 40, CV_16U);
  cv::randu(depth, 0, 4000);
  const cv::Mat before = depth.clone();
  const cv::Mat out = Mavren().truncate(depth, 1200);
  ASSERT_EQ(out.type(), CV_16U);
  ASSERT_EQ(out.size(), depth.size());
  double vmax = 0;
  cv::minMaxLoc(out, nullptr, &vmax);
  EXPECT_LE(vmax, 1200);
  EXPECT_EQ(cv::norm(cv::min(depth, 1200), out, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(depth, before, cv::NORM_INF), 0);
}

// ---- save_array_v3 ----------------------------------------------------------------

using mylo::testing::same_pixels;

// Without a path, the image is written in the working directory under a 24-character name: 20
// digits and ".png". Nothing goes to stdout, and the pixels read back unchanged.
TEST(SaveArrayV3, TimeNameInTheWorkingDirectory) {
  TempDir tmp;
  // The working directory is switched to the scratch folder so that names_in(".") sees only the
  // saved file.
  ChangeDir cd(tmp.path());
  const cv::Mat im(3, 4, CV_8UC3, cv::Scalar(10, 20, 30));
  const std::string out = capture_stdout([&] { Mavren().save_array_v3(im); });
  EXPECT_EQ(out, "");
  const auto names = names_in(".");
  ASSERT_EQ(names.size(), 1u);
  const std::string& name = names[0];
  ASSERT_EQ(name.size(), 24u) << name;
  EXPECT_TRUE(std::all_of(name.begin(), name.begin() + 20, [](char c) { return c >= '0' && c <= '9'; }));
  EXPECT_EQ(name.substr(20), ".png");
  EXPECT_TRUE(std::filesystem::is_regular_file(name));
  EXPECT_TRUE(same_pixels(cv::imread(name, cv::IMREAD_UNCHANGED), im));
}

// The missing folders outer and inner must be created, and 16-bit depth must read back exactly.
TEST(SaveArrayV3, CreatesMissingFolders) {
  TempDir tmp;
  cv::Mat depth(5, 6, CV_16U);
  cv::randu(depth, 0, 65535);
  const std::string path = tmp / "outer/inner/depth.png";
  const std::string out = capture_stdout([&] { Mavren().save_array_v3(depth, path); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(names_in(tmp / "outer/inner"), std::vector<std::string>{"depth.png"});
  EXPECT_TRUE(same_pixels(cv::imread(path, cv::IMREAD_UNCHANGED), depth));
}

// Three kinds of failure must each raise OSError: an extension with no writer, a folder already at
// the file's path, and a file standing where a folder is needed.
TEST(SaveArrayV3, FailedWritesRaiseOSErrorNamingThePath) {
  TempDir tmp;
  const cv::Mat im(2, 2, CV_8U, cv::Scalar(0));
  // No writer for the extension.
  try {
    Mavren().save_array_v3(im, tmp / "x.nope");
    FAIL() << "no error";
  } catch (const OSError& e) {
    // The message must contain the full path that failed.
    EXPECT_NE(std::string(e.what()).find(tmp / "x.nope"), std::string::npos) << e.what();
  }
  // The writer fails: a folder is in the way of the file.
  std::filesystem::create_directory(tmp / "taken.png");
  std::string printed;
  // The call is assigned inside EXPECT_THROW, so printed stays empty if it throws; the check below
  // only confirms nothing else was printed.
  EXPECT_THROW(printed = capture_stdout([&] { Mavren().save_array_v3(im, tmp / "taken.png"); }), OSError);
  EXPECT_EQ(printed, "");
  // A file in the way of a folder; the folders made before it stay.
  tmp.write("a/file", "");
  EXPECT_THROW(Mavren().save_array_v3(im, tmp / "a/file/sub/x.png"), OSError);
  // Creating a folder under a regular file fails, and the file "a/file" must survive the failed
  // attempt.
  EXPECT_TRUE(std::filesystem::is_regular_file(tmp / "a/file"));
}

// ---- surface normals ------------------------------------------------------------

cv::Vec3d point(const cv::Mat& m, int i, int j) { return {double(j), double(i), m.at<double>(i, j)}; }

// The unit normal of the interior pixel (i, j), written out: the unit mean
// of the eight unit triangle normals (pixel, N_k, N_k+1) around the ring.
cv::Vec3d direct_normal(const cv::Mat& m, int i, int j) {
  const int ring[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
  const cv::Vec3d p = point(m, i, j);
  cv::Vec3d sum(0, 0, 0);
  for (int k = 0; k < 8; ++k) {
    const int l = (k + 1) % 8;
    const cv::Vec3d a = point(m, i + ring[k][0], j + ring[k][1]) - p;
    const cv::Vec3d b = point(m, i + ring[l][0], j + ring[l][1]) - p;
    const cv::Vec3d n = a.cross(b);
    // Each triangle's normal is made unit length before summing, so all eight count equally
    // whatever their size.
    sum += n / cv::norm(n);
  }
  const cv::Vec3d mean = sum / 8.0;
  return mean / cv::norm(mean);
}

// The mean normal, written out: weights (|gx| + |gy| + 1e-5) / their sum,
// or all alike.
cv::Vec3d direct_mean(const cv::Mat& m, bool weighted) {
  cv::Vec3d sum(0, 0, 0);
  double total = 0;
  for (int i = 1; i < m.rows - 1; ++i)
    for (int j = 1; j < m.cols - 1; ++j) {
      const double gx = m.at<double>(i, j - 1) - m.at<double>(i, j + 1);
      const double gy = m.at<double>(i - 1, j) - m.at<double>(i + 1, j);
      const double w = weighted ? std::abs(gx) + std::abs(gy) + 0.00001 : 1.0;
      sum += w * direct_normal(m, i, j);
      total += w;
    }
  const cv::Vec3d mean = sum / total;
  return mean / cv::norm(mean);
}

void expect_near(const cv::Vec3d& got, const cv::Vec3d& want, double tol = 1e-12) {
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], tol) << "component " << c;
}
void expect_near(const std::array<double, 3>& got, const cv::Vec3d& want, double tol = 1e-12) {
  expect_near(cv::Vec3d(got[0], got[1], got[2]), want, tol);
}

// Both results of get_mat_normals against the written-out formulas: zero
// border, the direct normal inside, the direct mean.
void expect_direct_normals(const cv::Mat& map) {
  // The map is converted to doubles so the written-out formulas work on any input type.
  cv::Mat m;
  map.convertTo(m, CV_64F);
  for (bool weighted : {true, false}) {
    SCOPED_TRACE(weighted ? "weighted" : "plain");
    // get_mat_normals returns a per-pixel CV_64FC3 normal map and the mean normal as a pair.
    auto [n, mean] = Mavren().get_mat_normals(map, weighted);
    ASSERT_EQ(n.type(), CV_64FC3);
    ASSERT_EQ(n.size(), map.size());
    for (int i = 0; i < m.rows; ++i)
      for (int j = 0; j < m.cols; ++j) {
        SCOPED_TRACE(::testing::Message() << "row " << i << ", column " << j);
        // Border pixels have no full ring, so the result there must be exactly zero.
        const bool border = i == 0 || j == 0 || i == m.rows - 1 || j == m.cols - 1;
        if (border)
          EXPECT_EQ(n.at<cv::Vec3d>(i, j), cv::Vec3d(0, 0, 0));
        else
          expect_near(n.at<cv::Vec3d>(i, j), direct_normal(m, i, j));
      }
    expect_near(mean, direct_mean(m, weighted));
  }
}

// z = 0.5 * column - 2 * row + 7. Its unit normal is (0.5, -2, -1) / sqrt(5.25), because 0.25 + 4
// + 1 = 5.25.
cv::Mat plane_map(int rows, int cols) {
  cv::Mat map(rows, cols, CV_64F);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) map.at<double>(i, j) = 0.5 * j - 2 * i + 7;
  return map;
}

// Constant and planar maps have one normal at every interior pixel, so the mean must equal it,
// weighted or not. A constant map gives (0, 0, -1), pointing toward negative depth.
TEST(MatNormals, MapsOfKnownNormals) {
  struct Case {
    const char* name;
    cv::Mat map;
    cv::Vec3d inside;  // every interior normal and the mean
  };
  const Case cases[] = {
      {"constant 4x5", cv::Mat(4, 5, CV_16U, cv::Scalar(5)), {0, 0, -1}},
      {"plane 5x5", plane_map(5, 5), cv::Vec3d(0.5, -2, -1) / std::sqrt(5.25)},
      {"plane 3x3", plane_map(3, 3), cv::Vec3d(0.5, -2, -1) / std::sqrt(5.25)},
      {"plane 6x4 float",
       [] {
         cv::Mat f;
         plane_map(6, 4).convertTo(f, CV_32F);
         return f;
       }(),
       cv::Vec3d(0.5, -2, -1) / std::sqrt(5.25)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool weighted : {true, false}) {
      auto [n, mean] = Mavren().get_mat_normals(c.map, weighted);
      for (int i = 1; i < c.map.rows - 1; ++i)
        for (int j = 1; j < c.map.cols - 1; ++j) expect_near(n.at<cv::Vec3d>(i, j), c.inside);
      expect_near(mean, c.inside);
    }
    expect_direct_normals(c.map);
  }
  // The plane's normal as a number.
  expect_near(Mavren().get_mat_normals(plane_map(5, 5)).second, {0.2182, -0.8729, -0.4364}, 1e-4);
}

TEST(MatNormals, MissingDepthCountsAsAValue) {
  cv::Mat depth(5, 5, CV_16U, cv::Scalar(1000));
  depth.at<std::uint16_t>(2, 2) = 0;
  // Left of the centre two triangles rise toward the 0: (-1000, +-1000, -1)
  // by the cross products, six are flat.
  const double s = std::sqrt(2000001.0);
  // Normalising gives x ≈ -1.41421 / 6.1658 ≈ -0.2294 and z ≈ -6.0014 / 6.1658 ≈ -0.9733, the
  // numbers checked below.
  const cv::Vec3d sum(-2000 / s, 0, -6 - 2 / s);
  const cv::Vec3d left = sum / cv::norm(sum);
  for (bool weighted : {true, false}) {
    auto [n, mean] = Mavren().get_mat_normals(depth, weighted);
    // The other neighbours of the hole are the same normal turned: to the right x flips sign, and
    // above the component moves into y.
    expect_near(n.at<cv::Vec3d>(2, 1), left);
    expect_near(n.at<cv::Vec3d>(2, 3), {-left[0], 0, left[2]});
    expect_near(n.at<cv::Vec3d>(1, 2), {0, left[0], left[2]});
    expect_near(n.at<cv::Vec3d>(2, 2), {0, 0, -1});
    // The ring around the hole is symmetric, so the x and y parts cancel in the mean with either
    // weighting.
    expect_near(mean, {0, 0, -1});
  }
  expect_near(Mavren().get_mat_normals(depth).first.at<cv::Vec3d>(2, 1), {-0.2294, 0, -0.9733}, 1e-4);
  expect_direct_normals(depth);
}

TEST(MatNormals, RandomMapsFollowTheFormulas) {
  std::mt19937 rng(7);
  cv::Mat depth(7, 9, CV_16U);
  // Fixed seed 7, so every run tests the same maps.
  for (auto& v : cv::Mat_<std::uint16_t>(depth)) v = static_cast<std::uint16_t>(rng() % 4001);
  expect_direct_normals(depth);
  cv::Mat real(6, 5, CV_64F);
  for (auto& v : cv::Mat_<double>(real)) v = std::uniform_real_distribution<double>(-1e3, 1e3)(rng);
  expect_direct_normals(real);
}

// Maps with two rows or two columns have no interior pixel: every normal is zero and the mean is
// NaN, since 0 / 0. A single row or column, a 3-channel image or an empty Mat throws ValueError.
TEST(MatNormals, MapsWithoutInteriorAndMapsRefused) {
  for (cv::Size size : {cv::Size(5, 2), cv::Size(2, 5), cv::Size(2, 2)}) {
    for (bool weighted : {true, false}) {
      auto [n, mean] = Mavren().get_mat_normals(cv::Mat(size, CV_16U, cv::Scalar(3)), weighted);
      EXPECT_EQ(n.size(), size);
      EXPECT_EQ(cv::countNonZero(n.reshape(1)), 0);
      for (double c : mean) EXPECT_TRUE(std::isnan(c));
    }
  }
  const Mavren m;
  EXPECT_THROW(m.get_mat_normals(cv::Mat(1, 5, CV_16U, cv::Scalar(3))), ValueError);
  EXPECT_THROW(m.get_mat_normals(cv::Mat(5, 1, CV_16U, cv::Scalar(3))), ValueError);
  EXPECT_THROW(m.get_mat_normals(cv::Mat(4, 5, CV_8UC3, cv::Scalar(1, 2, 3))), ValueError);
  EXPECT_THROW(m.get_mat_normals(cv::Mat()), ValueError);
}

// A NaN depth spoils the normal of every interior pixel whose ring includes it. From (1, 1), that
// is rows and columns 1..2, and because of it the mean is NaN as well.
TEST(MatNormals, NotANumberSpreads) {
  cv::Mat map = plane_map(6, 6);
  map.at<double>(1, 1) = std::nan("");
  auto [n, mean] = Mavren().get_mat_normals(map, false);
  // Every interior pixel within one step of (1, 1) uses it.
  for (int i = 1; i < 5; ++i)
    for (int j = 1; j < 5; ++j) {
      const bool uses = i <= 2 && j <= 2;
      EXPECT_EQ(std::isnan(n.at<cv::Vec3d>(i, j)[2]), uses) << i << "," << j;
    }
  EXPECT_TRUE(std::isnan(mean[0]) && std::isnan(mean[1]) && std::isnan(mean[2]));
}

// A 1 × 1 three-channel grid holding one point.
cv::Mat grid_at(double x, double y, double z) { return cv::Mat(1, 1, CV_64FC3, cv::Scalar(x, y, z)); }

// The normal is the unit cross product of (b - a) and (c - a), so the x and y axes give +z
// whatever the edge lengths. Three equal points give 0 / 0, which is NaN. Grids of different
// sizes, or grids that are not three-channel, throw ValueError.
TEST(ThreePointNormals, UnitAndDegenerateTriangles) {
  const Mavren m;
  const cv::Mat n = m.get_3point_normals(grid_at(0, 0, 0), grid_at(1, 0, 0), grid_at(0, 1, 0));
  ASSERT_EQ(n.type(), CV_64FC3);
  EXPECT_EQ(n.at<cv::Vec3d>(0, 0), cv::Vec3d(0, 0, 1));
  const cv::Mat scaled = m.get_3point_normals(grid_at(0, 0, 0), grid_at(3, 0, 0), grid_at(0, 4, 0));
  EXPECT_EQ(scaled.at<cv::Vec3d>(0, 0), cv::Vec3d(0, 0, 1));
  const cv::Mat p = grid_at(2, 3, 4);
  const cv::Vec3d d = m.get_3point_normals(p, p, p).at<cv::Vec3d>(0, 0);
  EXPECT_TRUE(std::isnan(d[0]) && std::isnan(d[1]) && std::isnan(d[2]));
  EXPECT_THROW(m.get_3point_normals(p, p, cv::Mat(1, 2, CV_64FC3)), ValueError);
  EXPECT_THROW(m.get_3point_normals(cv::Mat(1, 3, CV_64F), p, p), ValueError);
}

}  // namespace
}  // namespace mylo::mavren
