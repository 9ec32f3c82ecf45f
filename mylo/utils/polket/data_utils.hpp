// DataUtils: Pascal VOC annotation files and split lists, region pasting,
// binary mask thickening and shrinking, dataset colour statistics.
// Stateless: a caller makes a throwaway instance and calls one operation,
// DataUtils().get_db_mean_var(folder).
#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <utility>

#include "mylo/utils/tramble/value.hpp"

namespace mylo::polket {

// Optional arguments of DataUtils::paste_roi_on_im, with their defaults.
struct PasteOptions {
  bool reshape = true;               // rotated arrays grow to hold the whole region
  int order = 3;                     // spline order of the rotation's interpolation
  std::optional<cv::Mat> inst_mask;  // instance mask to add to; none: a new uint16 mask
  int cls_idx = 1;                   // class index of the pasted object
  int inst_idx = 0;                  // instance index of the pasted object
  bool show_steps = false;           // show each step in an image window
};

class DataUtils {
 public:
  // ---- binary mask thickening and shrinking ------------------------------
  // 0/255 mask of `im` (> 127), grown (dilated) by `px` pixels.
  cv::Mat thicken_binary(const cv::Mat& im, int px = 1) const;
  // 0/255 mask of `im` (> 127), shrunk (eroded) by `px` pixels.
  cv::Mat shrink_binary(const cv::Mat& im, int px = 1) const;

  // ---- region placement and pasting ---------------------------------------
  // A random pose ((x, y), angle) for an image of size (rows, columns).
  Value get_random_pose2D(const Value& im_size) const;
  // Pastes the scaled and rotated region into `im` (in place) around
  // `paste_loc` and records its pixels in the instance mask; returns
  // (im, instance mask).
  std::pair<cv::Mat, cv::Mat> paste_roi_on_im(cv::Mat im, const cv::Mat& roi,
                                              const cv::Mat& roi_mask, const Value& paste_loc,
                                              double angle, int scale,
                                              const PasteOptions& options = {}) const;
  // The box (left, top, right, bottom) of a region of `roi_size` centred on
  // `roi_center`, moved inside an image of `im_size`.
  Value fix_roi_loc_on_image(const Value& im_size, const Value& roi_size,
                             const Value& roi_center) const;

  // ---- Pascal VOC annotation files ----------------------------------------
  void save_VOC_annotation(const std::string& ann_path, const Value& im_info,
                           const Value& classes, const Value& boxes) const;
  // The annotation drawn on `im`, or on the image read from `im_path`.
  cv::Mat visualize_VOC_annotation(const std::string& ann_path,
                                   const std::optional<cv::Mat>& im = std::nullopt,
                                   const std::optional<std::string>& im_path = std::nullopt) const;
  // {"im_info": ..., "boxes": [...], "classes": [...]}
  Value extract_VOC_annotation(const std::string& ann_path) const;
  void combine_VOC_annotation(const std::string& ann_path, const std::string& ann2_path,
                              const std::string& out_path) const;
  void fix_VOC_annotation(const std::string& ann_path, const std::string& new_ann_path,
                          const Value& classes, const Value& old_classes,
                          const Value& new_classes) const;

  // ---- dataset colour statistics ------------------------------------------
  // (mean, std) per channel in red, green, blue order.
  std::pair<cv::Vec3d, cv::Vec3d> get_db_mean_var(const std::string& db_dir) const;

  // ---- VOC split lists ----------------------------------------------------
  void get_VOC_train_layout(const std::string& voc_root) const;
};

}  // namespace mylo::polket
