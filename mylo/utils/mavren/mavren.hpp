// mavren::Mavren: the standalone array helpers, an older variant of
// tramble::Mavren. A caller makes a throwaway instance and calls one
// operation: mylo::mavren::Mavren().get_range_partition(0, 10).
//
// Twenty-five operations are tramble::Mavren's own, with the same arguments,
// defaults, results and errors (see mylo/utils/tramble/arrays/mavren.hpp).
// Five differ and are declared here: save_array_v3, get_mat_normals,
// get_3point_normals, truncate and get_range_partition. The other
// operations of tramble::Mavren (copyfile, k_mean_cluster, pt_in_box, rot90,
// unrot90, crop_im, resize, fix_resize_scale, pt_in_im_range,
// get_mat_normal_map_U8, get_mat_normal_map, get_3point_normals_mat,
// get_3points_normal) are not offered.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "mylo/utils/tramble/arrays/mavren.hpp"
#include "mylo/utils/tramble/arrays/mavren_geometry.hpp"
#include "mylo/utils/tramble/values/arith.hpp"
#include "mylo/utils/tramble/values/export.hpp"

namespace mylo::mavren {

// Bounds of truncate by name: truncate(x, {.vmin = 3, .vmax = 6}).
template <class T = double>
struct TruncateBounds {
  std::optional<T> vmin{};
  std::optional<T> vmax{};
};

// The shared operations are tramble::Mavren's (a private base: nothing
// else of it is reachable); the list follows the order of the class.
class MYLO_API Mavren : private tramble::Mavren {
 public:
  // Types of the shared operations' arguments and results.
  using tramble::Mavren::Axes;
  using tramble::Mavren::CellIndices;
  using tramble::Mavren::ConnectedValues;
  using tramble::Mavren::GridPartition;
  using tramble::Mavren::InvalidLocs;
  using tramble::Mavren::Loc3d;
  using tramble::Mavren::Positions;
  using tramble::Mavren::ScaleParams;

  using tramble::Mavren::append_array;
  using tramble::Mavren::concat_fixsize;
  using tramble::Mavren::save_array;
  using tramble::Mavren::save_array_v2;

  // Writes `array` unchanged to `filepath` with the image writer (the
  // extension picks the format; three channels are taken as blue-green-red),
  // after creating the missing folders above it. Without a path: a fresh
  // time string and ".png" in the working directory. Prints nothing. OSError
  // naming the path when the image cannot be written; errors of the folder
  // creation pass unchanged (folders made before stay).
  void save_array_v3(const cv::Mat& array, const std::optional<std::string>& filepath = std::nullopt) const;

  // (normal map, unit mean normal) of a two-dimensional one-channel map of
  // any numeric element type, each pixel the point (column, row, value).
  // Every interior pixel holds the unit mean of the normals of its eight
  // triangles (pixel, N_k, N_k+1) over the ring up-left, left, down-left,
  // down, down-right, right, up-right, up, each triangle normal divided by
  // its length alone (worked out without divisions where the processor
  // fuses multiply-adds: the last bit or two may differ from the
  // quotients); the border stays (0, 0, 0). Normals point toward
  // smaller values: a constant map gives (0, 0, -1). The mean is taken over
  // the interior: with `grad_weight` each normal weighs (|gx| + |gy| + 1e-5)
  // divided by the sum of these (gx, gy: get_gradient with r 1 along axis 1
  // and 0), else all weigh alike; then it is divided by its length. A map
  // of two rows or two columns has no interior: an all-zero map and a NaN
  // mean. ValueError for maps of other than two axes (a colour image) or
  // with fewer than 2 rows or columns.
  std::pair<cv::Mat, std::array<double, 3>> get_mat_normals(const cv::Mat& mat_in,
                                                            bool grad_weight = true) const;

  using tramble::Mavren::matto3Dmat;
  using tramble::Mavren::repmat;

  // Per element n / |n| with n = (mat1 - mat0) x (mat2 - mat0), for three
  // point grids of one shape rows x columns x 3. A degenerate triangle
  // gives NaN components (0 / 0), no error. Integer and 64-bit grids give
  // CV_64F, 32-bit float grids CV_32F. ValueError for grids of other or
  // unequal shapes.
  cv::Mat get_3point_normals(const cv::Mat& mat0, const cv::Mat& mat1, const cv::Mat& mat2) const;

  // A copy of `input` clamped to [vmin, vmax]; the upper bound comes first:
  // truncate(x, 6, 3) clamps to 3..6, truncate(x, 3, 6) returns the copy
  // unchanged (vmin > vmax clamps nothing). Otherwise as
  // tramble::Mavren::truncate: elements below vmin are raised, those above
  // vmax lowered, bounds stored in the array's element type.
  cv::Mat truncate(const cv::Mat& input, std::optional<double> vmax = std::nullopt,
                   std::optional<double> vmin = std::nullopt) const;
  // The bounds by name, agreeing with tramble::Mavren::truncate.
  cv::Mat truncate(const cv::Mat& input, const TruncateBounds<>& bounds) const;
  // A single number: first raised to vmin, then lowered to vmax (unless
  // vmin > vmax).
  template <class T>
  requires std::is_arithmetic_v<T> &&(!std::same_as<T, bool>)T
      truncate(T input, std::optional<std::type_identity_t<T>> vmax = std::nullopt,
               std::optional<std::type_identity_t<T>> vmin = std::nullopt) const {
    return tramble::Mavren::truncate(input, vmin, vmax);
  }
  template <class T>
  requires std::is_arithmetic_v<T> &&(!std::same_as<T, bool>)T
      truncate(T input, const TruncateBounds<std::type_identity_t<T>>& bounds) const {
    return tramble::Mavren::truncate(input, bounds.vmin, bounds.vmax);
  }

  using tramble::Mavren::concat_fixsize_list;
  using tramble::Mavren::convert_dtype;
  using tramble::Mavren::get_gradient;
  using tramble::Mavren::get_list_partition;
  using tramble::Mavren::line3Dregress;
  using tramble::Mavren::locTo3dloc;
  using tramble::Mavren::reval;
  using tramble::Mavren::scale_val;
  using tramble::Mavren::sparsing_values;

  // Consecutive sub-ranges (lower, upper) from start to end in steps of
  // (end - start) / n rounded to the nearest whole number, halves to the
  // even one (0 to 10 in 4: step 2, five pairs), the last pair ending at
  // `end`; a negative step when end < start. Whole-number bounds give whole
  // numbers, real ones reals. n < 2: [(start, end)]. ZeroDivisionError when
  // the step rounds to 0 (|end - start| / n at most one half), ValueError
  // when it is not finite.
  template <class A, class B>
  requires std::is_arithmetic_v<A> && std::is_arithmetic_v<B>
  auto get_range_partition(A start, B end, std::int64_t n = 3) const;

  using tramble::Mavren::crop_array_patch;
  using tramble::Mavren::find_minmax_loc;
  using tramble::Mavren::find_partial_minmax_locs;
  using tramble::Mavren::get_grid_locs_partition;
  using tramble::Mavren::get_single_rgbd_partition;
  using tramble::Mavren::meshgrid_locs;
  using tramble::Mavren::piecewise_linear;
  using tramble::Mavren::piecewise_linear_regress;
  using tramble::Mavren::rect_crop;
  using tramble::Mavren::reduce_connected_redundancy;
};

template <class A, class B>
requires std::is_arithmetic_v<A> && std::is_arithmetic_v<B>
auto Mavren::get_range_partition(A start, B end, std::int64_t n) const {
  if constexpr (std::is_integral_v<A> && std::is_integral_v<B>) {
    const std::int64_t s = tramble::detail::whole_number(start), e = tramble::detail::whole_number(end);
    if (n < 2) return std::vector<std::pair<std::int64_t, std::int64_t>>{{s, e}};
    const double q = tramble::detail::int_difference(e, s) / static_cast<double>(n);
    return tramble::detail::range_partition(s, e, trunc_to_int64(round_half_even(q)));
  } else {
    const double s = static_cast<double>(start), e = static_cast<double>(end);
    if (n < 2) return std::vector<std::pair<double, double>>{{s, e}};
    return tramble::detail::range_partition(
        s, e, trunc_to_int64(round_half_even((e - s) / static_cast<double>(n))));
  }
}

}  // namespace mylo::mavren
