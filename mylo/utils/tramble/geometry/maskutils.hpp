// MaskUtils: stateless helpers for binary masks and instance masks. A caller
// makes a throwaway instance and calls one operation: MaskUtils().mask2pts(m).
#pragma once

#include <array>
#include <cstdint>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mylo/utils/tramble/geometry/polyutils.hpp"
#include "mylo/utils/tramble/geometry/rect.hpp"
#include "mylo/utils/tramble/values/export.hpp"

namespace mylo::tramble {

// Binary mask Utils
class MYLO_API MaskUtils {
 public:
  // ---- mask points ------------------------------------------------------------
  // The (x, y) = (column, row) of every non-zero element of a two-dimensional
  // single-channel mask of any element type, row by row from the top and left
  // to right within a row. ValueError for a mask of other than two dimensions
  // or with several channels.
  std::vector<Point> mask2pts(const cv::Mat& mask) const;

  virtual ~MaskUtils() = default;

  // ---- instance masks ----------------------------------------------------------
  // An instance mask is a two-dimensional single-channel array of whole
  // numbers (any integer element type; uint16 when read from a file): 0 is
  // background, an object's pixel holds 1000 x class index + instance index.
  // Unless said otherwise a pixel value v splits by rounding: class =
  // v / 1000 rounded half to even, instance = v - 1000 x class (negative
  // where the rounding went up: 1700 -> class 2, instance -300).
  // ValueError for an array of another shape or element type.

  // Boxes (left, top, right, bottom, all inclusive) of the objects of
  // `mask`, with their class and instance indices, ordered by class and then
  // instance. Class 0 and negative instances are never reported; patches
  // of one value make one box. ValueError for a mask without pixels.
  // Reached through the instance by showCTmask.
  struct InstBoxes {
    std::vector<Box> boxes;
    std::vector<std::int64_t> cls_ids;
    std::vector<std::int64_t> inst_ids;
  };
  virtual InstBoxes inst2boxes(const cv::Mat& mask) const;

  // (step, cls_ind x step, inst_ind x step, 1.0), nothing clamped.
  std::array<double, 4> inst2color(double cls_ind, double inst_ind, double step = 0.02) const;

  // The instance colour image: CV_8UC3 of the mask's size with channel 0 =
  // step, channel 1 = class x step, channel 2 = instance x step, where
  // step = floor(255 / M) and M the larger of the largest class and the
  // largest instance (step 0 when M > 255). Values are truncated into
  // 0..255, so a negative instance gives 0. A mask without a labelled pixel
  // (M <= 0) gives an all-zero image. ValueError for a mask without pixels.
  // Reached through the instance by showCTmask.
  virtual cv::Mat inst2rgb(const cv::Mat& mask) const;

  // Decodes an instance colour image (at least three channels, any depth;
  // channels after the third are not read) into a CV_16UC1 instance mask:
  // 1000 x round(ch1 / ch0) + round(ch2 / ch0), halves to even. A pixel
  // with ch0 == 0 (no step to decode by) gives 0; sums beyond 0..65535 are
  // clamped to that range.
  cv::Mat rgb2inst(const cv::Mat& rgb) const;

  // The blend of showCTmask, in place: every pixel of `im` whose `mask`
  // value is not 0 becomes 0.7 x pixel + 0.3 x colour in each channel,
  // computed in double precision and stored truncated toward zero (integer
  // images), the colour being the pixel of `colours` at the same position
  // (the mask's size, at least im's channels; a one-channel image
  // takes each colour's first value). Mask and colours cover im's top-left
  // corner: a smaller mask blends only the part it covers. ValueError, with
  // `im` unchanged, when a labelled pixel lies outside `im` or the arrays
  // do not fit.
  void tint_labelled(cv::Mat& im, const cv::Mat& colours, const cv::Mat& mask) const;

  // `im` (three channels, any depth, the mask's rows and columns) with every
  // labelled pixel tinted 0.7 x pixel + 0.3 x its inst2rgb colour (truncated
  // toward zero in integer images), then per object of inst2boxes a label
  // "cls:<c>_id:<i>" with its baseline 5 pixels above the box and the box
  // outline, both (255, 0, 0) and 2 pixels thick. `im` is not changed.
  cv::Mat showCTmask(const cv::Mat& im, const cv::Mat& mask) const;

  // Row and column indices of pixels, row-major, rows first.
  struct MaskLocs {
    std::vector<std::int64_t> rows;
    std::vector<std::int64_t> cols;
  };

  // The instances of `inst_mask` that keep at least `small_size` pixels
  // after a morphological opening with a denoise_kernel (rows, columns)
  // rectangle of ones, in ascending order of value. Here the class index is
  // v / 1000 rounded down and the instance v - 1000 x class. With `classes`
  // the name of class k is classes[k - 1], and values whose class index is
  // 0 or beyond the list are left out; without it the name is the class
  // index in decimal. Boxes and pixel lists describe what the opening left;
  // an instance it removed altogether is never listed, whatever small_size.
  // ValueError for a kernel side below 1.
  struct InstanceList {
    std::vector<Box> boxes;
    std::vector<std::string> classes;
    std::vector<std::int64_t> cls_idxs;
    std::vector<std::int64_t> inst_idxs;
    std::vector<MaskLocs> locs;
  };
  InstanceList extract_ints_mask(const cv::Mat& inst_mask,
                                 const std::optional<std::vector<std::string>>& classes = std::nullopt,
                                 std::int64_t small_size = 100,
                                 std::array<std::int64_t, 2> denoise_kernel = {3, 3}) const;

  // ---- binary mask helpers -----------------------------------------------------
  // The set pixels with a smaller value (an unset pixel, for a 0/1 mask)
  // within chessboard distance r: `mask` minus its erosion by a
  // (2r + 1)-sided square, beyond the edge counting as set. The mask is
  // single-channel of a type cv::erode takes (8U, 16U, 16S, 32F, 64F).
  // ValueError for a negative r or another mask.
  MaskLocs mask2boundlocs(const cv::Mat& mask, std::int64_t r = 2) const;

  // CV_8UC1 0/1: set where `mask` and the grid are both non-zero. The grid
  // is `sparse_mask` when given, else every stride-th row from my and
  // column from mx, keeping my rows and mx columns clear at each end
  // (margins = (mx, my)). A stride below 2 returns `mask` itself.
  // ValueError for negative margins, or a grid or mask that is not a
  // single-channel 2-D array of the mask's size.
  cv::Mat sparse_mask(const cv::Mat& mask, const std::optional<cv::Mat>& sparse_mask = std::nullopt,
                      std::int64_t stride = 2, std::array<std::int64_t, 2> margins = {0, 0}) const;
};

}  // namespace mylo::tramble
