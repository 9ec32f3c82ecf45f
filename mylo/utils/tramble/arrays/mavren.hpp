// Mavren: stateless array helpers. A caller makes a throwaway instance and
// calls one operation: Mavren().line3Dregress(x, y, z).
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/image_file.hpp"

namespace mylo::tramble {

// Edges of a crop by Mavren::crop_im; an absent edge is the image's own.
struct MYLO_API MavrenCropEdges {
  std::optional<std::int64_t> left{}, top{}, right{}, bottom{};
};

class MYLO_API Mavren {
 public:
  // ---- curve and line fitting -----------------------------------------------

  // Two-piece linear function, continuous at the breakpoint (x0, y0): slope
  // k1 where x < x0, slope k2 everywhere else (x0 itself and NaN included).
  // Each value is k * x + y0 - k * x0, in that order of operations.
  // The result has the shape, channels and element type of `x`; 32-bit (and
  // 16-bit) real arrays are computed in 32-bit reals, the others in 64-bit
  // reals, and integer arrays keep the values truncated toward zero
  // (ValueError when a value is not finite or does not fit the type).
  cv::Mat piecewise_linear(const cv::Mat& x, double x0, double y0, double k1, double k2) const;
  double piecewise_linear(double x, double x0, double y0, double k1, double k2) const;
  // A whole-number x gives a whole number, truncated toward zero.
  template <std::integral I>
  requires(!std::same_as<I, bool>) std::int64_t
      piecewise_linear(I x, double x0, double y0, double k1, double k2)
  const { return piecewise_linear_int(static_cast<std::int64_t>(x), x0, y0, k1, k2); }

  // Least-squares fit of piecewise_linear to the points (X[i], Y[i]) by
  // Levenberg-Marquardt from (x0, y0, k1, k2) = (1, 1, 1, 1), unbounded, with
  // a forward-difference Jacobian. X and Y: 1-D arrays or vectors of equal
  // length M, any numeric element type. Returns (p, e): p a 1 x 4 CV_64F row
  // of the fitted (x0, y0, k1, k2), e their 4 x 4 CV_64F covariance
  // (JᵀJ)⁻¹ · S / (M - 4) with J the Jacobian and S the sum of squared
  // residuals at p; every entry of e is +inf when M == 4 or JᵀJ is singular.
  // ValueError for unequal lengths, fewer than four points or a NaN or
  // infinity in the data; mylo::Error when no optimum is found within the
  // fitter's limit of model evaluations.
  std::pair<cv::Mat, cv::Mat> piecewise_linear_regress(cv::InputArray X, cv::InputArray Y) const;

  // Fits a straight line to the points (x[i], y[i], z[i]) (the principal
  // axis d = (x0, y0, z0) of the centred points, a unit vector whose sign the
  // decomposition picks) and returns the 1 x 3 CV_64F unit vector
  // v = (z0, z0*y0/x0, -x0 - y0*y0/x0) / |...|, perpendicular to d in the
  // plane of d and the third axis. With `show` true it first shows the
  // points, the segments centroid ± 7·d and centroid ± 7·v in a 3-D plot and
  // returns when that window is closed.
  // A direction with x0 == 0 (a line perpendicular to the first axis) makes
  // the divisions follow IEEE rules: the result then holds NaN, no error.
  // ValueError when the lengths differ, there are no points, or a value is
  // NaN or infinite.
  cv::Mat line3Dregress(cv::InputArray x, cv::InputArray y, cv::InputArray z, bool show = false) const;

  // Would prepare a k-means estimator of `n_cluster` clusters started at the
  // rows of `anArray`; since such an estimator is never fitted nor kept,
  // nothing is computed and nothing is returned, for any input.
  void k_mean_cluster(const cv::Mat& anArray, int n_cluster) const;

  // ---- depth geometry: point grids, tiling, gradients, surface normals -----
  // A pixel at row y, column x of a map stands for the 3-D point
  // (x, y, value); a point grid is an array with three channels (x, y,
  // value) per element. Normals are v / (|v| + 1e-5) for the cross product v
  // of a triangle's two edges, so a degenerate triangle gives (0, 0, 0).

  // Point grid of the neighbours at offset (ry, rx) of the interior pixels:
  // rows ry + 1 up to (but excluding) ry - 1, or to the end when ry - 1 is 0,
  // columns likewise, with slicing rules (negative bounds count from the
  // end, bounds past it clip, an end before the start is empty); for offsets
  // -1..1 element [i, j] is the pixel (i + 1 + ry, j + 1 + rx) and the grid
  // has (H - 2) x (W - 2) elements. Channels: X_in, Y_in, mat_in there. The
  // element type is the common type of the three inputs (CV_64F for a CV_64F
  // map and CV_32S grids, CV_32S for a CV_16U map). A new array. ValueError
  // when the map is not a two-dimensional one-channel array or a grid differs
  // from it in shape.
  cv::Mat matto3Dmat(const cv::Mat& mat_in, const cv::Mat& Y_in, const cv::Mat& X_in, std::int64_t ry,
                     std::int64_t rx) const;

  // Index arrays (rows, columns, channels) selecting the three channels of
  // every location (Y0[k], X0[k]) of locs = (Y0, X0): entry 3k + c is
  // (Y0[k], X0[k], c). Real values are truncated toward zero. Entries whose
  // column is missing (a shorter X0) stay 0. ValueError when `locs` does not
  // have exactly two members or a value is not a finite number in range.
  using Loc3d = std::array<std::vector<std::int64_t>, 3>;
  template <class T>
  requires std::is_arithmetic_v<T> Loc3d locTo3dloc(const std::vector<std::vector<T>>& locs)
  const;

  // `mat` tiled ntimes[d] times along each axis d, after trailing axes of
  // length 1 are added up to ntimes.size() axes (a count below 1 keeps one
  // copy). Axes are those of the array library: rows, columns, then channels
  // when there are several; a result with three or more axes keeps its last
  // axis as channels (H x W with (1, 1, 3) gives H x W with 3 channels). A
  // new array of mat's element type. AssertionError when ntimes has fewer
  // entries than mat has axes; ValueError for an empty header.
  cv::Mat repmat(const cv::Mat& mat, const std::vector<std::int64_t>& ntimes) const;

  // Central difference over 2r pixels as CV_64F H x W: with axis 0,
  // out[y][x] = im[y - r][x] - im[y + r][x] for r <= y <= H - 1 - r; with
  // axis 1, im[y][x - r] - im[y][x + r] for r <= x <= W - 1 - r; every other
  // entry, and every entry for any other axis, is 0. A multi-channel image
  // contributes its channel 0. ValueError for arrays of other than two or
  // three axes, and, for axis 0 (1), for r == 0 on more than one row
  // (column) or a negative r.
  cv::Mat get_gradient(const cv::Mat& im_in, std::int64_t r = 1, int axis = 0) const;

  // Per element v / (|v| + 1e-5) with v = (mat1 - mat0) x (mat2 - mat0), for
  // three point grids of one shape with 3 channels. Integer and CV_64F grids
  // give CV_64F (differences taken in 64-bit floats, so unsigned values do
  // not wrap); CV_32F grids give CV_32F computed in 32-bit floats, as do
  // CV_16F grids. ValueError for other or unequal shapes.
  cv::Mat get_3point_normals_mat(const cv::Mat& mat0, const cv::Mat& mat1, const cv::Mat& mat2) const;

  // Unit normal v / (|v| + 1e-5) of the triangle pts[0], pts[1], pts[2]
  // (further points are not used). ValueError for fewer than three points or
  // points that do not all have three coordinates.
  std::array<double, 3> get_3points_normal(const std::vector<std::vector<double>>& pts) const;

  // H x W x 3 CV_64F normals of an H x W one-channel map of any element
  // type. Default: per interior pixel the normal of the triangle (right,
  // up-left, down-left neighbour). nb_mean: the unit mean of the eight
  // triangle normals (pixel, N_k, N_k+1) around the ring up-left, left,
  // down-left, down, down-right, right, up-right, up. Border pixels copy
  // their nearest interior normal. ValueError for maps of other than two
  // axes or with fewer than 3 rows or columns.
  cv::Mat get_mat_normal_map(const cv::Mat& mat_in, bool nb_mean = false) const;

  // The normal map as an H x W CV_8UC3 picture, truncate(|255 * n|) per
  // component (a NaN component gives 0).
  cv::Mat get_mat_normal_map_U8(const cv::Mat& mat_in, bool nb_mean = false) const;

  // (normal map, unit mean normal of the interior pixels): the default normal
  // map; with `grad_weight` each interior normal weighs (|gx| + |gy| + 1e-5)
  // divided by the sum of these over the interior (gx, gy: get_gradient with
  // r 1 along axis 1 and 0), else all weigh alike. Errors as
  // get_mat_normal_map.
  std::pair<cv::Mat, std::array<double, 3>> get_mat_normals(const cv::Mat& mat,
                                                            bool grad_weight = true) const;

  // ---- partitions -----------------------------------------------------------

  // n value bins over [min, max] of `alist`: value v goes to bin
  // trunc((v - vmin) / ((vmax - vmin) / n)), at most n - 1, values unchanged
  // and in input order; a bin no value reaches is std::nullopt. n < 2: the
  // single entry `alist`. ZeroDivisionError when all values are equal,
  // ValueError for an empty list or a value that is not finite.
  template <class T>
  requires std::is_arithmetic_v<T> std::vector<std::optional<std::vector<T>>> get_list_partition(
      const std::vector<T>& alist, std::int64_t n = 3)
  const;

  // Consecutive sub-ranges (lower, upper) from start to end in steps of
  // ceil((end - start) / n), the last one ending at `end`. Whole-number
  // bounds give whole numbers, real ones reals. n < 2: [(start, end)].
  // ZeroDivisionError when the step comes out 0 (start == end, for one),
  // ValueError when it is not finite.
  template <class A, class B>
  requires std::is_arithmetic_v<A> && std::is_arithmetic_v<B>
  auto get_range_partition(A start, B end, std::int64_t n = 3) const;

  // Grid cell (column, row) of every point in a grid of partitions = (px, py)
  // cells over the points' bounding box: Xp = floor((x - xmin) / wp) with
  // wp = ceil((xmax - xmin + 1) / px), Yp likewise. Integer points give
  // int64 indices, real points reals. Fewer than two points: one array of
  // that many zeros instead of the pair. ZeroDivisionError for a count of 0,
  // ValueError for a coordinate that is not finite.
  template <class R>
  using CellIndices = std::variant<std::vector<std::int64_t>, std::pair<std::vector<R>, std::vector<R>>>;
  template <class T>
  CellIndices<std::conditional_t<std::is_integral_v<T>, std::int64_t, double>> meshgrid_locs(
      const std::vector<cv::Point_<T>>& pts, std::array<std::int64_t, 2> partitions = {5, 5}) const;

  // One tile of a grid of partitions = (tile rows, tile columns) over an
  // RGB-D frame: (tile, left, top). With hp = ceil(height / partitions[0]),
  // wp = ceil(width / partitions[1]) and (yp, xp) = loc, the tile is
  // rgbd.crop of rows yp * hp up to min(height, (yp + 1) * hp) and columns
  // xp * wp up to min(width, (xp + 1) * wp) (the crop clamps the box to the
  // frame, and a box beyond it is empty); left and top are returned as
  // computed, before that clamping. The last tile along an axis takes what
  // remains. Any frame class with the fields width and height and an
  // operation crop({.left, .top, .right, .bottom}) serves (an RGBD, without
  // this module depending on the frame modules). ZeroDivisionError for a
  // count of 0, ValueError for a negative count, a frame without a size or
  // an edge beyond the 64-bit range.
  template <class Frame>
  auto get_single_rgbd_partition(const Frame& rgbd, std::array<std::int64_t, 2> partitions = {5, 5},
                                 std::array<std::int64_t, 2> loc = {0, 0}) const
      -> std::tuple<decltype(rgbd.crop({})), std::int64_t, std::int64_t>;

  // ---- minimum and maximum search -------------------------------------------

  virtual ~Mavren() = default;

  // (row, column) of the first element in row-major order equal to the
  // minimum (find_min) or maximum of a two-dimensional one-channel array.
  // Virtual: searches over parts of an array call it, and a subclass may
  // change how one part is searched. ValueError for an empty array, one of
  // other than two axes, or one holding NaN.
  virtual std::pair<std::int64_t, std::int64_t> find_minmax_loc(const cv::Mat& im,
                                                                bool find_min = true) const;

  // ---- array analysis: grid cells of point sets, value sparsing, extremes
  // per grid cell, connected values ------------------------------------------
  // Grids take `partitions` as (row bands, columns), the reverse of the
  // (x, y) order of points, and size their cells as ceil(extent / count).

  // (concat_part_inds, concat_part_lens): the indices of the points (x, y)
  // grouped by grid cell, cell after cell, ascending within a cell, and the
  // running length of concat_part_inds after each produced cell. The grid
  // covers the points' bounding range (max + 1 exclusive): hp = ceil(h /
  // partitions[0]) tall bands from the smallest y; each band holding points
  // is cut into wp = ceil(w / partitions[1]) wide cells from the smallest x
  // of its own points, its last cell ending after its largest x. Bands
  // without points give nothing; empty cells inside a band give an entry.
  // With onlyBound only cells of the first or last band index or the first
  // or last cell of their band are produced. Fewer than 10 points: ([0 ..
  // N - 1], [N]) whatever the other arguments. Otherwise ZeroDivisionError
  // for a count of 0, ValueError for a negative count or a coordinate that
  // is not finite. T: int, int64_t, float or double.
  using GridPartition = std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>>;
  template <class T>
  GridPartition get_grid_locs_partition(const std::vector<cv::Point_<T>>& pts,
                                        std::array<std::int64_t, 2> partitions = {5, 5},
                                        bool onlyBound = false) const;
  // Points as the rows of an N x k array (k >= 2 coordinates per row, as
  // columns or channels; further coordinates are ignored). ValueError for
  // 10 or more rows with fewer than two coordinates.
  GridPartition get_grid_locs_partition(const cv::Mat& pts, std::array<std::int64_t, 2> partitions = {5, 5},
                                        bool onlyBound = false) const;

  // An ascending sequence of representatives of `values`. When max - min >
  // dy: one for every band [min + j * dy, min + (j + 1) * dy) (the last band
  // running up to max inclusive) that holds values: the median of the
  // band's distinct values truncated toward zero when it is one of them,
  // else the band's smallest value. Otherwise the single representative of
  // all values: their median (duplicates counted) truncated toward zero when
  // it occurs, else values[0]. A negative dy gives no bands. ValueError for
  // no values, and for dy == 0 when the values are not all equal.
  std::vector<std::int64_t> sparsing_values(const std::vector<std::int64_t>& values,
                                            std::int64_t dy = 10) const;

  // (rows, columns) of the extreme of every cell of a partitions[0] x
  // partitions[1] grid over the two-dimensional `im`, cells in row-major
  // order: cell (yp, xp) covers rows yp * hp up to min((yp + 1) * hp, h)
  // and columns likewise (hp = ceil(h / partitions[0]), wp = ceil(w /
  // partitions[1])), and is searched by this object's find_minmax_loc with
  // `find_min`; the positions are given in whole-image coordinates.
  // ZeroDivisionError for a count of 0, ValueError for a negative count or
  // an array of other than two dimensions, and whatever the cell search
  // raises: with the base search ValueError for an empty cell (the grid
  // covers the image before its last band or column) or one holding NaN.
  std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>> find_partial_minmax_locs(
      const cv::Mat& im, std::array<std::int64_t, 2> partitions = {5, 5}, bool find_min = true) const;

  // One representative per group of connected values: the values sorted
  // ascending (NaN last), neighbours no more than `value` apart chained into
  // one group. `mode` "min" and "max" give each group's smallest and largest
  // value (alternative 0: the input's element type); any other mode the
  // group's mean truncated toward zero (alternative 1: int64). Groups in
  // ascending order. ValueError for no values or a mean that is not a
  // finite number in the 64-bit range. T: any integer type but bool and
  // char, float or double.
  template <class T>
  using ConnectedValues = std::variant<std::vector<T>, std::vector<std::int64_t>>;
  template <class T>
  requires std::is_arithmetic_v<T> &&(!std::same_as<T, bool>)ConnectedValues<T> reduce_connected_redundancy(
      const std::vector<T>& anArray, double value = 1, std::string_view mode = "mean") const;

  // ---- value mapping and type conversion -----------------------------------
  // Element types are named as the numeric array library names them
  // ("uint8", "int16", "float32", ...; see dtype.hpp). Types cv::Mat cannot
  // hold (bool, uint32, int64, uint64) are refused with ValueError wherever
  // an array of that type would have to be made.

  // Value window (in_min, in_max, out_min, out_max).
  using ScaleParams = std::array<double, 4>;
  // One list of positions per axis (rows, columns[, channels]), as a search
  // for non-zero elements gives them; negative positions count from the end.
  using Positions = std::vector<std::vector<std::int64_t>>;
  // Elements `reval` sets to 0: none, a CV_8U mask of the array's shape
  // (same rows, columns and channels; non-zero selects), or positions.
  using InvalidLocs = std::variant<std::monostate, cv::Mat, Positions>;

  // Clamps every element to [in_min, in_max] (a bound stored into an integer
  // array loses its fraction and is held inside the type's range; NaN is not
  // clamped), maps it by ((v - in_min) / (in_max - in_min)) * (out_max -
  // out_min) + out_min in double, sets the `invalid_locs` elements to 0, and
  // converts to `data_type` (integer types: truncation toward zero, values
  // outside the type held at its ends, NaN -> 0). Without `data_type` the
  // result keeps a floating-point `mat`'s type; integer input gives float64.
  // in_min == in_max maps every element (but NaN) to out_min.
  // A new array; `mat` is not changed. IndexError for positions outside the
  // array or a mask of another shape, TypeError for a mask that is not CV_8U
  // or an unknown type name.
  cv::Mat reval(const cv::Mat& mat, const ScaleParams& scale_params = {300.0, 1000.0, 0.0, 1.0},
                const InvalidLocs& invalid_locs = {},
                std::optional<std::string_view> data_type = std::nullopt) const;

  // A copy of `input` with the elements below vmin raised to vmin and those
  // above vmax lowered to vmax (both decided on the values before clamping;
  // bounds stored in the array's type as reval stores them). With vmin >
  // vmax nothing is clamped. NaN elements are never clamped.
  cv::Mat truncate(const cv::Mat& input, std::optional<double> vmin = std::nullopt,
                   std::optional<double> vmax = std::nullopt) const;
  // A single number: first raised to vmin, then lowered to vmax (unless
  // vmin > vmax); NaN stays NaN.
  template <class T>
  requires std::is_arithmetic_v<T> &&(!std::same_as<T, bool>)T
      truncate(T input, std::optional<std::type_identity_t<T>> vmin = std::nullopt,
               std::optional<std::type_identity_t<T>> vmax = std::nullopt) const {
    if (vmin && vmax && *vmin > *vmax) return input;
    if (vmin && *vmin > input) input = *vmin;
    if (vmax && *vmax < input) input = *vmax;
    return input;
  }

  // ((value - in_min) / (in_max - in_min)) * (out_max - out_min) + out_min,
  // unclamped; with `inverse` the two pairs of scale_params swap roles, which
  // undoes the forward map. ZeroDivisionError when the input window is empty.
  double scale_val(double value, const ScaleParams& scale_params, bool inverse = false) const;
  // The same per element: a new array, float for a float `value`, float64
  // for integers; an empty input window gives infinities or NaN.
  cv::Mat scale_val(const cv::Mat& value, const ScaleParams& scale_params, bool inverse = false) const;

  // `im` itself (the same header) when its type is already `out_dtype`; else
  // reval from the full range of im's type onto the full range of
  // `out_dtype`, truncated toward zero, for every element. ValueError for
  // float, bool and types cv::Mat cannot hold, TypeError for unknown names.
  cv::Mat convert_dtype(const cv::Mat& im, std::string_view out_dtype) const;

  // ---- saved image files ----------------------------------------------------
  // Each encodes `array` unchanged (the extension picks the format; three
  // channels are taken as blue-green-red), creates the missing folders above
  // the file and writes it whole (a failure leaves an existing file as it was). OSError naming the path when
  // the image cannot be written; errors of the folder creation pass unchanged.

  // Writes <folds joined>/<filename><ext> (no folds, or an empty list: the
  // working directory) and returns the name used: `filename`, or a fresh
  // time string when it is absent.
  std::string save_array(const cv::Mat& array,
                         const std::optional<std::vector<std::string>>& folds = std::nullopt,
                         const std::optional<std::string>& filename = std::nullopt,
                         std::string_view ext = ".png") const;
  // The same with one folder path.
  std::string save_array_v2(const cv::Mat& array, const std::optional<std::string>& fold = std::nullopt,
                            const std::optional<std::string>& filename = std::nullopt,
                            std::string_view ext = ".png") const;
  // Writes `filepath` (absent: a time string and ".png" in the working
  // directory), prints "image saved at <filepath>", and with `open_dir`
  // opens the file's folder in the file manager. No array: does nothing.
  // Three or four channels are taken in `order`.
  void save_array_v3(const std::optional<cv::Mat>& array,
                     const std::optional<std::string>& filepath = std::nullopt, bool open_dir = false,
                     ChannelOrder order = ChannelOrder::bgr) const;
  // Copies the bytes of the file `src_path` to `dst_path`, creating the
  // folders above it. Equal texts: nothing happens. OSError when the two name
  // the same file; the file system's errors otherwise.
  void copyfile(const std::string& src_path, const std::string& dst_path) const;

  // ---- crops, points and quarter turns ------------------------------------
  // Points are (x, y) = (column, row); only rows and columns are cut, the
  // channels stay whole. Bounds follow slicing rules: negative counts from
  // the end, past-the-end clips, start >= end is empty.

  // View of the pad_size window (xp columns by yp rows) around `center`:
  // left = max(x - floor(xp / 2), 0), right = min(left + xp, width), and the
  // same for rows. Slides inwards at the left and top, is cut short at the
  // right and bottom.
  cv::Mat crop_array_patch(const cv::Mat& anArray, cv::Point center, cv::Size pad_size) const;
  // True when w2 <= x < width - w2 and h2 <= y < height - h2, with w2 =
  // floor(pad_size.width / 2) + 1 and h2 = floor(pad_size.height / 2) + 1.
  bool pt_in_im_range(cv::Point2d pt, double height, double width, cv::Size2d pad_size = {0, 0}) const;
  // True when left <= x <= right and top <= y <= bottom; box is (left, top,
  // right, bottom).
  bool pt_in_box(cv::Point2d pt, const std::array<double, 4>& box) const;

  using CropEdges = MavrenCropEdges;
  // View of rows top .. bottom - 1 and columns left .. right - 1:
  // crop_im(im, {.top = 10, .bottom = 20}).
  cv::Mat crop_im(const cv::Mat& im, const CropEdges& edges = {}) const;
  // A new array of rows rect.top .. rect.bottom - 1 and columns rect.left ..
  // rect.right - 1 of any object with whole-number fields left, top, right
  // and bottom (a Rect).
  template <class R>
  cv::Mat rect_crop(const cv::Mat& anArray, const R& rect) const {
    return crop_im(anArray, {.left = rect.left, .top = rect.top, .right = rect.right, .bottom = rect.bottom})
        .clone();
  }

  // Point (x, y) of a w x h image after a quarter turn: clockwise (h - y, x),
  // else (y, w - x). unrot90 undoes rot90 for the same w, h and direction.
  template <class T>
  std::array<T, 2> rot90(T x, T y, T w, T h, bool clockwise = true) const {
    if (clockwise) return {h - y, x};
    return {y, w - x};
  }
  template <class T>
  std::array<T, 2> unrot90(T x, T y, T w, T h, bool clockwise = true) const {
    if (clockwise) return {y, h - x};
    return {w - y, x};
  }

  // ---- resizing and fitting -------------------------------------------------
  // Brings `im` to exactly out_size (width, height) with cubic interpolation.
  // keep_ratio false, or aspect ratios within 0.001: a plain stretch.
  // Otherwise pad_im letterboxes (scale to fit, `pad_value` border, the odd
  // pixel on the right or bottom) and no pad_im covers and cuts the centre
  // (the odd pixel cut from the bottom or right). A single pad_value number
  // fills the first channel only. ZeroDivisionError for a zero height,
  // ValueError when a scaled side drops to 0.
  cv::Mat resize(const cv::Mat& im, cv::Size out_size, bool keep_ratio = true, bool pad_im = false,
                 const cv::Scalar& pad_value = 0) const;
  // Largest (width, height) of in_size's aspect ratio inside out_size: (ho *
  // in_rat, ho) when the box is relatively wider, else (wo, wo / in_rat),
  // the computed side truncated. ZeroDivisionError for a zero height.
  cv::Size fix_resize_scale(cv::Size in_size, cv::Size out_size) const;

  // ---- joining images -------------------------------------------------------
  // Axes: 0 puts the second array below the first, 1 to its right, 2 joins
  // the channels; negative axes count from the end.

  // im1 followed by im2 along `axis`, after making them compatible: when the
  // element types differ, each image not of `data_type` is mapped from its
  // type's full range onto 0..255 as `data_type`; a grey image joined with
  // a colour one becomes three-channel; im2 is scaled to im1's width (axis
  // 0) or height (axis 1), its other side (h2 / w2) * w1 truncated. A new
  // array. ValueError for images that still do not fit.
  cv::Mat concat_fixsize(const cv::Mat& im1, const cv::Mat& im2, std::string_view data_type = "uint8",
                         int axis = 0, int inter = cv::INTER_CUBIC) const;
  // One axis for every join, or axes[i] for the join of ims[i] (axes[0] is
  // not read).
  using Axes = std::variant<int, std::vector<int>>;
  // ims[0], then concat_fixsize of the result so far and each further image.
  // IndexError for no images or a missing axis.
  cv::Mat concat_fixsize_list(const std::vector<cv::Mat>& ims, std::string_view data_type = "uint8",
                              const Axes& axes = 0, int inter = cv::INTER_CUBIC) const;
  // `anArray` itself without a container, else a new array: container
  // followed by anArray along `axis` (mixed element types promoted).
  // ValueError for shapes that differ outside `axis`.
  cv::Mat append_array(const cv::Mat& anArray, const std::optional<cv::Mat>& container = std::nullopt,
                       int axis = 0) const;

 private:
  std::int64_t piecewise_linear_int(std::int64_t x, double x0, double y0, double k1, double k2) const;
};

// ---- saved image files -----------------------------------------------------
// Encodes `array` (three or four channels in `order`) in the format of
// `path`'s extension, creates `fold` with its missing parents when it is not
// empty and does not exist, then writes the file whole. OSError naming the
// path when the image cannot be encoded or written; an existing file is then
// left as it was.
MYLO_API void save_image_file(const cv::Mat& array, const std::string& path, std::string_view fold,
                              ChannelOrder order = ChannelOrder::bgr);
// Image files that belong together (a capture's colour and depth), all or
// none: every (array, path) is encoded as save_image_file does and the
// folders of the paths made, then the files are written whole together
// (write_files_whole): when one cannot be encoded or written, none of them
// is written or changed. OSError naming the path that failed.
MYLO_API void save_image_files(const std::vector<std::pair<cv::Mat, std::string>>& images);

}  // namespace mylo::tramble

// Template operations of the depth-geometry and partition sections.
#include "mylo/utils/tramble/arrays/mavren_depth.hpp"
