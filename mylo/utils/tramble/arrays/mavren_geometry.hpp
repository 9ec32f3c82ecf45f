// Depth-geometry kernels behind the Mavren operations: surface normal maps
// computed in one pass per pixel, triangle normals of point grids, and range
// partitions by a given step. Each takes the few settings in which the two
// array helper classes differ (a guard added to triangle lengths, how the
// border of a normal map is filled, how a range step is rounded), so both
// classes share one implementation.
#pragma once

#include <array>
#include <cstdint>
#include <opencv2/core.hpp>
#include <utility>
#include <vector>

#include "mylo/utils/tramble/values/export.hpp"

namespace mylo::tramble::detail {

// How a normal map of an H x W map is built. Each pixel is the point
// (column, row, value); only interior pixels (rows 1..H-2, columns 1..W-2)
// get a normal of their own.
struct MYLO_API NormalMapStyle {
  // false: the one triangle (right, up-left, down-left neighbour);
  // true: the unit mean of the eight triangles (pixel, N_k, N_k+1) over the
  // ring up-left, left, down-left, down, down-right, right, up-right, up.
  bool eight_triangles = false;
  // Added to the length of every triangle's cross product before dividing.
  double triangle_guard = 1e-5;
  // true: border pixels copy their nearest interior normal (the map needs at
  // least 3 rows and 3 columns); false: the border stays zero (at least 2).
  bool copy_border = true;
  // With eight triangles and no guard, on a processor with fused
  // multiply-add: lengths by Newton's iteration and reciprocals instead of
  // square roots and divisions, several times faster; a component may then
  // differ from the quotient in its last bit or two (the same values on
  // every such processor).
  bool fast_lengths = false;
};

// H x W x 3 CV_64F normal map of a two-dimensional one-channel map of any
// numeric element type. ValueError for other shapes or too few rows or
// columns.
MYLO_API cv::Mat normal_map(const cv::Mat& mat, const NormalMapStyle& style);

// The normal map as an 8-bit picture: truncate(|255 * n|) per component, a
// NaN component giving 0.
MYLO_API cv::Mat normal_picture(const cv::Mat& mat, const NormalMapStyle& style);

// The normal map and the unit mean of the interior normals: with
// `grad_weight` each normal weighs (|gx| + |gy| + 1e-5) / sum over the
// interior, gx and gy the central differences across the pixel's left and
// right and its upper and lower neighbours; else the plain average.
MYLO_API std::pair<cv::Mat, std::array<double, 3>> normals_with_mean(const cv::Mat& mat,
                                                                     const NormalMapStyle& style,
                                                                     bool grad_weight);

// Per element v / (|v| + guard) with v = (mat1 - mat0) x (mat2 - mat0), for
// three point grids of one shape rows x columns with 3 channels. Integer and
// 64-bit grids give CV_64F, 32-bit (and 16-bit) float grids CV_32F computed
// in 32-bit floats. ValueError for grids of other or unequal shapes.
MYLO_API cv::Mat three_point_normals(const cv::Mat& mat0, const cv::Mat& mat1, const cv::Mat& mat2,
                                     double guard);

// Consecutive pairs (a[i], a[i+1]) of the progression a = start, start +
// step, ... of every term before `end` (after it for a negative step),
// followed by (last term, end). ZeroDivisionError for a zero step.
MYLO_API std::vector<std::pair<std::int64_t, std::int64_t>> range_partition(std::int64_t start,
                                                                            std::int64_t end,
                                                                            std::int64_t step);
// Real bounds: the terms are start + i * ((start + step) - start).
MYLO_API std::vector<std::pair<double, double>> range_partition(double start, double end, std::int64_t step);

}  // namespace mylo::tramble::detail
