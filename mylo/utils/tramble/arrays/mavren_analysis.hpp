// Array-analysis kernel that an array helper class runs with its own
// single-cell search: the extremes of the cells of a grid over a
// two-dimensional array. Shared so that every array helper class searches
// its grid cells the same way while keeping its own cell search.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <opencv2/core.hpp>
#include <utility>
#include <vector>

#include "mylo/utils/tramble/values/export.hpp"

namespace mylo::tramble::detail {

// (row, column) inside `cell` of its minimum (find_min) or maximum.
using CellSearch = std::function<std::pair<std::int64_t, std::int64_t>(const cv::Mat& cell, bool find_min)>;

// (rows, columns) in whole-image coordinates of the extreme of every cell of
// a partitions[0] x partitions[1] grid over `im`, cells in row-major order,
// each found by `search` on a view of the cell. Cells are ceil(h /
// partitions[0]) rows by ceil(w / partitions[1]) columns, the last band and
// column cut at the border; a cell beyond the border is handed over empty.
// ZeroDivisionError for a count of 0; ValueError for a negative count or an
// array of other than two dimensions; errors of `search` pass unchanged.
MYLO_API std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>> partial_minmax_locs(
    const cv::Mat& im, std::array<std::int64_t, 2> partitions, bool find_min, const CellSearch& search);

}  // namespace mylo::tramble::detail
