// Surface normals: triangle normals of point grids and per-pixel normal maps
// of depth maps. A normal map is computed in one pass over the map: each
// interior pixel reads its neighbours, forms its triangle(s) and writes its
// normal (or its 8-bit picture value) straight into the result, with the
// operations in the order of the whole-array formulas, so the values are
// those of building the shifted point grids and combining them array by
// array (the style's fast lengths aside, which may differ in the last bits).
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mylo/utils/tramble/arrays/mat_helpers.hpp"
#include "mylo/utils/tramble/arrays/mavren.hpp"
#include "mylo/utils/tramble/arrays/mavren_geometry.hpp"
#include "mylo/utils/tramble/values/dtype.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::tramble {

namespace detail {

namespace {

template <class C>
struct Vec3 {
  C x, y, z;
};

// 1 / sqrt(q) for q >= 1 without a division or square root: a first guess
// from the bits of q (within 3.5 %), refined by four Newton steps to within
// about one unit in the last place. Only correctly rounded operations (a
// fused multiply-add where written), so every processor gives the same
// value. Infinity gives 0 and NaN gives NaN, as 1 / sqrt(q) does; infinity
// is told by its bits, so that no step depends on a comparison of reals and
// the loops stay vectorised.
[[gnu::always_inline]] inline double inverse_sqrt(double q) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(q);
  double y = std::bit_cast<double>(0x5FE6EB50C7B537A9ull - (bits >> 1));
  const double h = 0.5 * q;
  for (int i = 0; i < 4; ++i) y = y * std::fma(-(h * y), y, 1.5);
  const std::uint64_t keep = -static_cast<std::uint64_t>(bits != 0x7FF0000000000000ull);
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(y) & keep);
}

// c / (|c| + guard) for c = a x b. Fast (guard 0, |c| >= 1): c, with fused
// multiply-adds, times inverse_sqrt(c . c).
template <class C, bool Fast = false>
[[gnu::always_inline]] inline Vec3<C> triangle_normal(C ax, C ay, C az, C bx, C by, C bz, C guard) {
  if constexpr (Fast) {
    const C cx = std::fma(ay, bz, -(az * by));
    const C cy = std::fma(az, bx, -(ax * bz));
    const C cz = std::fma(ax, by, -(ay * bx));
    const C r = inverse_sqrt(std::fma(cx, cx, std::fma(cy, cy, cz * cz)));
    return {cx * r, cy * r, cz * r};
  } else {
    const C cx = ay * bz - az * by;
    const C cy = az * bx - ax * bz;
    const C cz = ax * by - ay * bx;
    const C len = std::sqrt((cx * cx + cy * cy) + cz * cz) + guard;
    return {cx / len, cy / len, cz / len};
  }
}

// Ring of neighbours (row offset, column offset) of the eight-triangle
// normal: up-left, left, down-left, down, down-right, right, up-right, up.
constexpr int kRing[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};

// Pairwise sum of n values, in the order the array library adds the
// elements of one contiguous run.
double pairwise_sum(const double* a, std::size_t n) {
  if (n < 8) {
    double res = 0.0;
    for (std::size_t i = 0; i < n; ++i) res += a[i];
    return res;
  }
  if (n <= 128) {
    double r[8];
    for (int j = 0; j < 8; ++j) r[j] = a[j];
    std::size_t i = 8;
    for (; i < n - n % 8; i += 8)
      for (int j = 0; j < 8; ++j) r[j] += a[i + j];
    double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) res += a[i];
    return res;
  }
  std::size_t n2 = n / 2;
  n2 -= n2 % 8;
  return pairwise_sum(a, n2) + pairwise_sum(a + n2, n - n2);
}

// The per-pixel normal loop is built for several instruction sets and the
// widest one the processor has is picked at load time (GCC on x86-64; clang
// cannot clone templates): AVX-512, AVX2 with fused multiply-add (x86-64-v3)
// and the baseline. None of them contracts a multiply and an add unless
// written (the file is compiled with -ffp-contract=off), so every build gives
// the same values. Not under ThreadSanitizer: the clones' resolver runs while
// the library is relocated, before the sanitizer's run time is ready, and its
// instrumented code would crash there.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define MYLO_NORMAL_LOOP_CLONES __attribute__((target_clones("avx512f", "arch=x86-64-v3", "default")))
#else
#define MYLO_NORMAL_LOOP_CLONES
#endif

// Writes the normal n of pixel x to the planes nx, ny, nz and, with Store,
// to the map row o as (x, y, z).
template <bool Store>
inline void put_normal(int x, double n0, double n1, double n2, double* __restrict nx, double* __restrict ny,
                       double* __restrict nz, double* __restrict o) {
  nx[x] = n0;
  ny[x] = n1;
  nz[x] = n2;
  if constexpr (Store) {
    o[3 * x] = n0;
    o[3 * x + 1] = n1;
    o[3 * x + 2] = n2;
  }
}

// Normals of the interior pixels x = 1..W-2 of row `mid` by the one
// triangle: C the right neighbour, A the up-left, B the down-left one;
// a = A - C = (-2, -1, zA - zC), b = B - C = (-2, 1, zB - zC), the pixel
// offsets being exact in doubles. Written to n[0..2][x], one plane per
// component, and with Store to the map row o; a loop the compiler runs on
// several pixels at once (storing in the same loop lets the writes to the
// map overlap the arithmetic).
template <class T, bool Store>
MYLO_NORMAL_LOOP_CLONES void one_triangle_row(const T* up, const T* mid, const T* dn, int W, double guard,
                                              double* __restrict nx, double* __restrict ny,
                                              double* __restrict nz, double* __restrict o) {
  for (int x = 1; x < W - 1; ++x) {
    const double zc = load(mid[x + 1]);
    const double az = load(up[x - 1]) - zc;
    const double bz = load(dn[x - 1]) - zc;
    const Vec3<double> n = triangle_normal<double>(-2.0, -1.0, az, -2.0, 1.0, bz, guard);
    put_normal<Store>(x, n.x, n.y, n.z, nx, ny, nz, o);
  }
}

// Triangle k of the ring, (pixel, N_k, N_k+1), from the value differences
// dz[k] = z(N_k) - z(pixel); the corners' column and row offsets are exact.
template <int K, bool Fast>
[[gnu::always_inline]] inline Vec3<double> ring_triangle(const double (&dz)[8], double guard) {
  constexpr int J = (K + 1) % 8;
  return triangle_normal<double, Fast>(kRing[K][1], kRing[K][0], dz[K], kRing[J][1], kRing[J][0], dz[J],
                                       guard);
}

// The same by the unit mean of the eight triangles (pixel, N_k, N_k+1),
// the triangles written out so that the loop runs on several pixels at once.
// Each triangle's cross product has the z component -1 exactly (the corners'
// column and row offsets are whole numbers), so its length is at least 1.
// Fast (guard 0): the triangle normals by inverse_sqrt and the mean scaled
// by the reciprocal of its length: one square root and one division per
// pixel instead of nine and 27.
template <class T, bool Fast, bool Store>
MYLO_NORMAL_LOOP_CLONES void eight_triangle_row(const T* up, const T* mid, const T* dn, int W, double guard,
                                                double* __restrict nx, double* __restrict ny,
                                                double* __restrict nz, double* __restrict o) {
  for (int x = 1; x < W - 1; ++x) {
    const double z0 = load(mid[x]);
    // In ring order: up-left, left, down-left, down, down-right, right,
    // up-right, up.
    const double dz[8] = {load(up[x - 1]) - z0, load(mid[x - 1]) - z0, load(dn[x - 1]) - z0,
                          load(dn[x]) - z0,     load(dn[x + 1]) - z0,  load(mid[x + 1]) - z0,
                          load(up[x + 1]) - z0, load(up[x]) - z0};
    const Vec3<double> t0 = ring_triangle<0, Fast>(dz, guard), t1 = ring_triangle<1, Fast>(dz, guard),
                       t2 = ring_triangle<2, Fast>(dz, guard), t3 = ring_triangle<3, Fast>(dz, guard),
                       t4 = ring_triangle<4, Fast>(dz, guard), t5 = ring_triangle<5, Fast>(dz, guard),
                       t6 = ring_triangle<6, Fast>(dz, guard), t7 = ring_triangle<7, Fast>(dz, guard);
    // Mean over the eight triangles, summed pairwise, then unit length.
    const double mx = (0.0 + (((t0.x + t1.x) + (t2.x + t3.x)) + ((t4.x + t5.x) + (t6.x + t7.x)))) / 8.0;
    const double my = (0.0 + (((t0.y + t1.y) + (t2.y + t3.y)) + ((t4.y + t5.y) + (t6.y + t7.y)))) / 8.0;
    const double mz = (0.0 + (((t0.z + t1.z) + (t2.z + t3.z)) + ((t4.z + t5.z) + (t6.z + t7.z)))) / 8.0;
    const double len = std::sqrt((mx * mx + my * my) + mz * mz);
    if constexpr (Fast) {
      const double r = 1.0 / len;
      put_normal<Store>(x, mx * r, my * r, mz * r, nx, ny, nz, o);
    } else {
      put_normal<Store>(x, mx / len, my / len, mz / len, nx, ny, nz, o);
    }
  }
}

// Whether the processor fuses a multiply and an add in one instruction; the
// fast lengths are built on it (computed in software it would be slow).
bool hardware_fma() {
#if defined(__GNUC__) && defined(__x86_64__)
  static const bool has = __builtin_cpu_supports("fma");
  return has;
#else
  return true;
#endif
}

// The row kernel of a style, storing into the map row or not.
template <class T, bool Store>
void normal_row(const NormalMapStyle& style, const T* up, const T* mid, const T* dn, int W, double* nx,
                double* ny, double* nz, double* o) {
  const double guard = style.triangle_guard;
  if (!style.eight_triangles)
    one_triangle_row<T, Store>(up, mid, dn, W, guard, nx, ny, nz, o);
  else if (style.fast_lengths && guard == 0.0 && hardware_fma())
    eight_triangle_row<T, true, Store>(up, mid, dn, W, guard, nx, ny, nz, o);
  else
    eight_triangle_row<T, false, Store>(up, mid, dn, W, guard, nx, ny, nz, o);
}

// Calls emit_row(y, nx, ny, nz) for every interior row y, the normal of
// pixel x being (nx[x], ny[x], nz[x]) for x = 1..W-2. With `out` (an H x W
// CV_64FC3 map) the normals are written into its interior as well.
template <class T, class EmitRow>
void interior_normals(const cv::Mat& mat, const NormalMapStyle& style, cv::Mat* out, EmitRow&& emit_row) {
  const int H = mat.rows, W = mat.cols;
  std::vector<double> buf(3 * static_cast<std::size_t>(W));
  double* nx = buf.data();
  double* ny = nx + W;
  double* nz = ny + W;
  for (int y = 1; y < H - 1; ++y) {
    const T* up = mat.ptr<T>(y - 1);
    const T* mid = mat.ptr<T>(y);
    const T* dn = mat.ptr<T>(y + 1);
    if (out)
      normal_row<T, true>(style, up, mid, dn, W, nx, ny, nz, out->ptr<double>(y));
    else
      normal_row<T, false>(style, up, mid, dn, W, nx, ny, nz, nullptr);
    emit_row(y, static_cast<const double*>(nx), static_cast<const double*>(ny),
             static_cast<const double*>(nz));
  }
}

void check_map(const cv::Mat& mat, const NormalMapStyle& style) {
  if (mat.dims == 0 || array_ndim(mat) != 2)
    throw ValueError("a normal map needs a two-dimensional one-channel map, got " +
                     std::to_string(mat.dims == 0 ? 0 : array_ndim(mat)) + " axes");
  const int least = style.copy_border ? 3 : 2;
  if (mat.rows < least || mat.cols < least)
    throw ValueError("a normal map needs at least " + std::to_string(least) + " rows and " +
                     std::to_string(least) + " columns, got " + std::to_string(mat.rows) + " x " +
                     std::to_string(mat.cols));
}

// Border pixels take the value of their nearest interior pixel: the first
// and last columns of each interior row, then the first and last rows whole.
void copy_border(cv::Mat& out) {
  const int H = out.rows, W = out.cols;
  const std::size_t px = out.elemSize();
  for (int y = 1; y < H - 1; ++y) {
    std::uint8_t* row = out.ptr(y);
    std::memcpy(row, row + px, px);
    std::memcpy(row + (W - 1) * px, row + (W - 2) * px, px);
  }
  const std::size_t bytes = W * px;
  std::memcpy(out.ptr(0), out.ptr(1), bytes);
  std::memcpy(out.ptr(H - 1), out.ptr(H - 2), bytes);
}

// The border of a map whose interior has been written: copied from the
// nearest interior pixels, or zero.
void finish_border(cv::Mat& out, const NormalMapStyle& style) {
  if (style.copy_border) {
    copy_border(out);
    return;
  }
  const int H = out.rows, W = out.cols;
  const std::size_t px = out.elemSize();
  std::memset(out.ptr(0), 0, W * px);
  std::memset(out.ptr(H - 1), 0, W * px);
  for (int y = 1; y < H - 1; ++y) {
    std::memset(out.ptr(y), 0, px);
    std::memset(out.ptr(y) + (W - 1) * px, 0, px);
  }
}

// Normals written into an H x W CV_64FC3 map; extra(y, nx, ny, nz) sees
// each row too.
template <class T, class Extra>
void fill_normal_map(const cv::Mat& mat, const NormalMapStyle& style, cv::Mat& out, Extra&& extra) {
  interior_normals<T>(mat, style, &out, [&](int y, const double* nx, const double* ny, const double* nz) {
    extra(y, nx, ny, nz);
  });
}

// truncate(|255 * v|); finite normals stay within 0..255, and a NaN
// component (from a NaN or infinite map value) gives 0.
inline std::uint8_t picture_value(double v) {
  const double a = std::fabs(255.0 * v);
  return static_cast<std::uint8_t>(a <= 255.0 ? a : 0.0);
}

}  // namespace

cv::Mat normal_map(const cv::Mat& mat, const NormalMapStyle& style) {
  check_map(mat, style);
  // Every interior pixel is written, the border at the end.
  cv::Mat out(mat.rows, mat.cols, CV_64FC3);
  visit_depth(mat.depth(), [&](auto t) {
    fill_normal_map<decltype(t)>(mat, style, out, [](int, const double*, const double*, const double*) {});
  });
  finish_border(out, style);
  return out;
}

cv::Mat normal_picture(const cv::Mat& mat, const NormalMapStyle& style) {
  check_map(mat, style);
  // Every interior pixel is written, the border at the end.
  cv::Mat out(mat.rows, mat.cols, CV_8UC3);
  visit_depth(mat.depth(), [&](auto t) {
    interior_normals<decltype(t)>(mat, style, nullptr,
                                  [&](int y, const double* nx, const double* ny, const double* nz) {
                                    std::uint8_t* o = out.ptr<std::uint8_t>(y);
                                    for (int x = 1; x < out.cols - 1; ++x) {
                                      o[3 * x] = picture_value(nx[x]);
                                      o[3 * x + 1] = picture_value(ny[x]);
                                      o[3 * x + 2] = picture_value(nz[x]);
                                    }
                                  });
  });
  finish_border(out, style);
  return out;
}

std::pair<cv::Mat, std::array<double, 3>> normals_with_mean(const cv::Mat& mat, const NormalMapStyle& style,
                                                            bool grad_weight) {
  check_map(mat, style);
  // Every interior pixel is written, the border at the end.
  cv::Mat out(mat.rows, mat.cols, CV_64FC3);
  const int H = mat.rows, W = mat.cols;
  std::array<double, 3> v{0.0, 0.0, 0.0};
  visit_depth(mat.depth(), [&](auto t) {
    using T = decltype(t);
    // |gx| + |gy| + 1e-5 of the interior pixels of row y: central
    // differences across each pixel's left and right, and its upper and
    // lower neighbours.
    std::vector<double> g(W);
    auto grad_row = [&](int y) {
      const T* up = mat.ptr<T>(y - 1);
      const T* mid = mat.ptr<T>(y);
      const T* dn = mat.ptr<T>(y + 1);
      for (int x = 1; x < W - 1; ++x) {
        const double gx = load(mid[x - 1]) - load(mid[x + 1]);
        const double gy = load(up[x]) - load(dn[x]);
        g[x] = (std::fabs(gx) + std::fabs(gy)) + 0.00001;
      }
    };
    if (grad_weight) {
      // Total of the weights' numerators, row by row.
      double total = 0.0;
      for (int y = 1; y < H - 1; ++y) {
        grad_row(y);
        total += pairwise_sum(g.data() + 1, static_cast<std::size_t>(W - 2));
      }
      fill_normal_map<T>(mat, style, out, [&](int y, const double* nx, const double* ny, const double* nz) {
        grad_row(y);
        // The row's weights first (a loop on several
        // pixels at once), then the running sums, in
        // registers.
        for (int x = 1; x < W - 1; ++x) g[x] = g[x] / total;
        double v0 = v[0], v1 = v[1], v2 = v[2];
        for (int x = 1; x < W - 1; ++x) {
          const double w = g[x];
          v0 += nx[x] * w;
          v1 += ny[x] * w;
          v2 += nz[x] * w;
        }
        v = {v0, v1, v2};
      });
    } else {
      fill_normal_map<T>(mat, style, out, [&](int, const double* nx, const double* ny, const double* nz) {
        double v0 = v[0], v1 = v[1], v2 = v[2];
        for (int x = 1; x < W - 1; ++x) {
          v0 += nx[x];
          v1 += ny[x];
          v2 += nz[x];
        }
        v = {v0, v1, v2};
      });
      const double count = static_cast<double>(H - 2) * static_cast<double>(W - 2);
      for (double& c : v) c /= count;
    }
  });
  finish_border(out, style);
  const double len = std::sqrt(((0.0 + v[0] * v[0]) + v[1] * v[1]) + v[2] * v[2]);
  for (double& c : v) c /= len;
  return {out, v};
}

cv::Mat three_point_normals(const cv::Mat& mat0, const cv::Mat& mat1, const cv::Mat& mat2, double guard) {
  for (const cv::Mat* m : {&mat0, &mat1, &mat2}) {
    if (m->dims != 2 || m->channels() != 3)
      throw ValueError("point grids must be arrays of rows x columns x 3");
  }
  if (mat1.size != mat0.size || mat2.size != mat0.size)
    throw ValueError("point grids of different shapes cannot be combined");
  const ElementType& t =
      promote_types(promote_types(element_type_of_depth(mat0.depth()), element_type_of_depth(mat1.depth())),
                    element_type_of_depth(mat2.depth()));
  const bool single = t.kind == ElementKind::Float && t.bits <= 32;
  const int depth = single ? CV_32F : CV_64F;
  // Every input value is exact in the computing type.
  auto as_depth = [&](const cv::Mat& m) {
    if (m.depth() == depth) return m;
    cv::Mat c;
    m.convertTo(c, depth);
    return c;
  };
  const cv::Mat g0 = as_depth(mat0), g1 = as_depth(mat1), g2 = as_depth(mat2);
  cv::Mat out(mat0.rows, mat0.cols, CV_MAKETYPE(depth, 3));
  auto run = [&](auto zero) {
    using C = decltype(zero);
    const C eps = static_cast<C>(guard);
    for (int y = 0; y < out.rows; ++y) {
      const C* p0 = g0.ptr<C>(y);
      const C* p1 = g1.ptr<C>(y);
      const C* p2 = g2.ptr<C>(y);
      C* o = out.ptr<C>(y);
      for (int i = 0; i < 3 * out.cols; i += 3) {
        const Vec3<C> n =
            triangle_normal<C>(p1[i] - p0[i], p1[i + 1] - p0[i + 1], p1[i + 2] - p0[i + 2], p2[i] - p0[i],
                               p2[i + 1] - p0[i + 1], p2[i + 2] - p0[i + 2], eps);
        o[i] = n.x;
        o[i + 1] = n.y;
        o[i + 2] = n.z;
      }
    }
  };
  if (single)
    run(float{});
  else
    run(double{});
  return out;
}

}  // namespace detail

namespace {

constexpr detail::NormalMapStyle kOneTriangle{};
constexpr detail::NormalMapStyle kEightTriangles{.eight_triangles = true};

}  // namespace

cv::Mat Mavren::get_3point_normals_mat(const cv::Mat& mat0, const cv::Mat& mat1, const cv::Mat& mat2) const {
  return detail::three_point_normals(mat0, mat1, mat2, 0.00001);
}

std::array<double, 3> Mavren::get_3points_normal(const std::vector<std::vector<double>>& pts) const {
  if (pts.size() < 3)
    throw ValueError("a triangle normal needs three points, got " + std::to_string(pts.size()));
  for (const auto& p : pts) {
    if (p.size() != pts[0].size())
      throw ValueError("the points do not all have the same number of coordinates");
  }
  if (pts[0].size() != 3)
    throw ValueError("points must have three coordinates, got " + std::to_string(pts[0].size()));
  const auto& p0 = pts[0];
  const auto& p1 = pts[1];
  const auto& p2 = pts[2];
  const auto n = detail::triangle_normal<double>(p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2], p2[0] - p0[0],
                                                 p2[1] - p0[1], p2[2] - p0[2], 0.00001);
  return {n.x, n.y, n.z};
}

cv::Mat Mavren::get_mat_normal_map(const cv::Mat& mat_in, bool nb_mean) const {
  return detail::normal_map(mat_in, nb_mean ? kEightTriangles : kOneTriangle);
}

cv::Mat Mavren::get_mat_normal_map_U8(const cv::Mat& mat_in, bool nb_mean) const {
  return detail::normal_picture(mat_in, nb_mean ? kEightTriangles : kOneTriangle);
}

std::pair<cv::Mat, std::array<double, 3>> Mavren::get_mat_normals(const cv::Mat& mat,
                                                                  bool grad_weight) const {
  return detail::normals_with_mean(mat, kOneTriangle, grad_weight);
}

}  // namespace mylo::tramble
