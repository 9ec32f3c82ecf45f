// DataUtils: Pascal VOC annotation files and split lists, region pasting,
// binary mask thickening and shrinking, dataset colour statistics.
// Stateless: a caller makes a throwaway instance and calls one operation,
// DataUtils().get_db_mean_var(folder).
#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <utility>

#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/value.hpp"

namespace mylo::polket {

// Optional arguments of DataUtils::paste_roi_on_im, with their defaults.
struct MYLO_API PasteOptions {
  bool reshape = true;  // rotated arrays grow to hold the whole region
  int order = 3;        // spline order of the rotation's interpolation
  // instance mask to add to; none: a new uint16 mask
  std::optional<cv::Mat> inst_mask = std::nullopt;
  int cls_idx = 1;          // class index of the pasted object
  int inst_idx = 0;         // instance index of the pasted object
  bool show_steps = false;  // show each step in an image window
};

class MYLO_API DataUtils {
 public:
  // ---- binary mask thickening and shrinking ------------------------------
  // 0/255 mask of `im` (> 127, channel by channel), grown (dilated) with a
  // (px + 1)-sided square: px pixels per axis, (px + 1) // 2 of them to the
  // right and bottom. px = 0 returns the thresholded mask. ValueError for a
  // negative px.
  cv::Mat thicken_binary(const cv::Mat& im, int px = 1) const;
  // 0/255 mask of `im` (> 127), shrunk (eroded) by `px` pixels: (px + 1) // 2
  // from the left and top, px // 2 from the right and bottom.
  cv::Mat shrink_binary(const cv::Mat& im, int px = 1) const;

  // ---- region placement and pasting ---------------------------------------
  // Pair arguments are tuples or lists of exactly two integers (ValueError
  // for another count, TypeError for another kind).

  // A random pose ((x, y), angle) for an image of size (rows, columns):
  // angle from 0 to 360, x from 0 to columns, y from 0 to rows, all ends
  // included, drawn in that order. ValueError for a negative size, before
  // anything is drawn.
  Value get_random_pose2D(const Value& im_size) const;
  // Pastes the region, its longer side scaled to `scale` pixels and turned
  // by `angle` degrees (counter-clockwise on screen), into `im` in place with
  // its box centred on `paste_loc` (x, y) and moved inside the image; every
  // pixel where the turned mask exceeds 0.5 is copied and set to
  // 1000 * cls_idx + inst_idx in the instance mask. A region larger than the
  // image is clipped to it. Returns (im, instance mask): im's own data, and
  // options.inst_mask's data or a new uint16 mask.
  // Everything is checked before the first write (ValueError): an empty im;
  // a roi whose type (element type and channel count) differs from im's; a
  // roi_mask that is not single-channel 8-bit or floating point; an
  // inst_mask that is not uint16 single-channel of im's rows and columns; an
  // instance value outside 0..65535; a scale that leaves a side without
  // pixels; a rotation order other than 0, 1, 3.
  std::pair<cv::Mat, cv::Mat> paste_roi_on_im(cv::Mat im, const cv::Mat& roi, const cv::Mat& roi_mask,
                                              const Value& paste_loc, double angle, int scale,
                                              const PasteOptions& options = {}) const;
  // The box (left, top, right, bottom) of a region of `roi_size` (rows,
  // columns) centred on `roi_center` (x, y), moved as little as needed to lie
  // inside an image of `im_size` (rows, columns). A region larger than the
  // image is put against its right or bottom edge (left = w - wr < 0).
  Value fix_roi_loc_on_image(const Value& im_size, const Value& roi_size, const Value& roi_center) const;

  // ---- Pascal VOC annotation files ----------------------------------------
  // Writes the VOC annotation file of `im_info` with one object per pair
  // (classes[i], boxes[i]) to `ann_path` (the form and the errors are those
  // of voc_annotation_text in voc_annotation.hpp), creating the folder of the
  // path with its parents. Every argument error is raised before anything on
  // disk is touched.
  void save_VOC_annotation(const std::string& ann_path, const Value& im_info, const Value& classes,
                           const Value& boxes) const;
  // A copy of `im`, or of the image read from `im_path` (which takes
  // precedence), with each box drawn in green and its class name above it in
  // blue (image in BGR order). AssertionError when neither image is given;
  // FileNotFoundError or ValueError when `im_path` gives no image.
  cv::Mat visualize_VOC_annotation(const std::string& ann_path,
                                   const std::optional<cv::Mat>& im = std::nullopt,
                                   const std::optional<std::string>& im_path = std::nullopt) const;
  // {"im_info": {"filename", "width", "height", "depth"}, "boxes": [(xmin,
  // ymin, xmax, ymax), ...], "classes": [...]} of the file at `ann_path`
  // (see parse_voc_annotation); FileNotFoundError or OSError when the file
  // cannot be read.
  Value extract_VOC_annotation(const std::string& ann_path) const;
  // Writes to `out_path` the first file's image info with the objects of the
  // first file followed by those of the second. Both files are read before
  // anything is written, so `out_path` may name one of them.
  void combine_VOC_annotation(const std::string& ann_path, const std::string& ann2_path,
                              const std::string& out_path) const;
  // Writes to `new_ann_path` the objects of `ann_path` renamed (old_classes[i]
  // becomes new_classes[i], first match, once) and then kept when their new
  // name is in `classes`, in file order.
  void fix_VOC_annotation(const std::string& ann_path, const std::string& new_ann_path, const Value& classes,
                          const Value& old_classes, const Value& new_classes) const;

  // ---- dataset colour statistics ------------------------------------------
  // (mean, std) per channel in red, green, blue order: the averages over
  // the images of `db_dir` (entries not beginning with ".") of each image's
  // channel means and population standard deviations; every image weighs
  // the same. ValueError when there is no entry or one is not an image.
  std::pair<cv::Vec3d, cv::Vec3d> get_db_mean_var(const std::string& db_dir) const;

  // ---- VOC split lists ----------------------------------------------------
  // Writes "train.txt", "val.txt", "trainval.txt" and "test.txt" in
  // `voc_root`: the stems of the entries of `voc_root`/JPEGImages (names
  // beginning with "." left out) in listing order, one per line, three of
  // every five to train, the fourth to val, the fifth to test.
  void get_VOC_train_layout(const std::string& voc_root) const;
};

}  // namespace mylo::polket
