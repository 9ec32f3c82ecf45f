// CocoUtils: COCO annotation records with run-length masks, COCO lookups,
// COCO annotation files and their viewer.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <utility>

#include "mylo/utils/tramble/value.hpp"

namespace mylo::polket {

class CocoUtils {
 public:
  // Without a path the object has no fields (the record makers and save with
  // explicit lists work on it). With a path it reads the COCO annotation file
  // and keeps its "images", "annotations" and "categories" lists and the ids
  // of the image records.
  explicit CocoUtils(const std::optional<std::string>& ann_path = std::nullopt);

  // Fields read from the annotation file. Each throws AttributeError on an
  // object made without one.
  Value& image_dict_list();
  const Value& image_dict_list() const;
  Value& annotation_dict_list();
  const Value& annotation_dict_list() const;
  Value& categories();
  const Value& categories() const;
  Value& image_inds();
  const Value& image_inds() const;

  // ---- run-length masks ---------------------------------------------------
  // Any segmentation (polygon list, uncompressed or compressed RLE) as one
  // compressed RLE for an image of h rows and w columns.
  Value segmToRLE(const Value& segm, int h, int w) const;
  // The decoded 8-bit 0/1 mask of a segmentation.
  cv::Mat segmToMask(const Value& segm, int h, int w) const;

  // ---- lookups ------------------------------------------------------------
  std::string get_im_path(const Value& image_id, const std::string& im_dir) const;
  // The image of `image_id` in RGB order.
  cv::Mat get_im_from_ind(const Value& image_id, const std::string& im_dir) const;
  // {"image_id", "segmentation", "bbox", "keypoints", "category_id"} of the
  // annotation at position `ind` (negative counts from the end).
  Value get_instance_from_ind(std::int64_t ind,
                              const std::optional<std::string>& ann_path = std::nullopt) const;

  // ---- records --------------------------------------------------------------
  Value make_ann_categories(const Value& classes, const Value& kpt_labels = Value(),
                            const Value& kpt_skeletons = Value()) const;
  // Appends one image record to `image_dict_list` (a new list when omitted)
  // and returns that list.
  Value make_ann_images(const Value& image_id, const Value& im_path, const Value& im_size,
                        Value image_dict_list = Value::list()) const;
  // {"counts": [...], "size": [rows, columns]} of a binary mask.
  Value binary_mask_to_rle(const cv::Mat& binary_mask) const;
  // Appends one annotation record to `annotations` (a new list when omitted)
  // and returns that list.
  Value make_annotations(const cv::Mat& mask, const Value& bbox, const Value& ann_id,
                         const Value& image_id, const Value& cls_id,
                         const Value& keypoints = Value(),
                         Value annotations = Value::list()) const;

  // ---- view, browser and file -----------------------------------------------
  // A copy of `rgb` with the annotation record drawn on it.
  cv::Mat visualize_instance(const cv::Mat& rgb, const Value& instance,
                             const Value& categories = Value()) const;
  void save(const std::string& ann_path, const Value& images = Value(),
            const Value& annotations = Value(), const Value& categories = Value(),
            const Value& ann_info = Value(), const Value& ann_license = Value()) const;
  void show(const std::string& im_dir, const std::string& title = "coco_viewer",
            std::pair<int, int> im_size = {1080, 720}) const;

 private:
  std::optional<Value> image_dict_list_;
  std::optional<Value> annotation_dict_list_;
  std::optional<Value> categories_;
  std::optional<Value> image_inds_;
};

}  // namespace mylo::polket
