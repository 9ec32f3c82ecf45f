// CocoUtils: COCO annotation records with run-length masks, COCO lookups,
// COCO annotation files and their viewer.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <utility>

#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/value.hpp"

namespace mylo::polket {

class MYLO_API CocoUtils {
 public:
  // Without a path the object has no fields (the record makers and save with
  // explicit lists work on it). With a path it reads the COCO annotation file
  // and keeps its "images", "annotations" and "categories" lists and the ids
  // of the image records.
  explicit CocoUtils(const std::optional<std::string>& ann_path = std::nullopt);
  virtual ~CocoUtils() = default;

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
  // Any segmentation as one compressed RLE {"size": [h, w], "counts": text}:
  // a list (exactly a list) is a polygon list, rasterised on an image of h
  // rows and w columns, its polygons merged into their union; a record whose
  // "counts" is a list is an uncompressed RLE, converted at its own "size";
  // any other record is taken to be compressed already and returned itself.
  // KeyError for a record without "counts", TypeError for a value that is
  // neither a list nor a dict, the codec's errors for bad content.
  Value segmToRLE(const Value& segm, int h, int w) const;
  // The decoded mask of a segmentation (CV_8U, 1 on the object), of the
  // compressed record's size (h x w for a polygon list).
  cv::Mat segmToMask(const Value& segm, int h, int w) const;

  // ---- lookups ------------------------------------------------------------
  // `im_dir` joined with the "file_name" of the first image record whose id
  // equals `image_id`. ValueError when no id does, KeyError when the record
  // has no "file_name".
  virtual std::string get_im_path(const Value& image_id, const std::string& im_dir) const;
  // The image of `image_id` (found through get_im_path, whose path is
  // printed as one line) in RGB order. TypeError when the file cannot be read
  // as an image.
  cv::Mat get_im_from_ind(const Value& image_id, const std::string& im_dir) const;
  // {"image_id", "segmentation", "bbox", "keypoints", "category_id"} of the
  // annotation at position `ind` (negative counts from the end), its values
  // shared with the annotation; with `ann_path`, of that file's annotations,
  // read anew on every call. IndexError for a position outside the list,
  // KeyError for the first of "segmentation", "keypoints", "bbox",
  // "image_id", "category_id" the record lacks.
  Value get_instance_from_ind(std::int64_t ind,
                              const std::optional<std::string>& ann_path = std::nullopt) const;

  // ---- records --------------------------------------------------------------
  // Values "taken as an integer": an int stays, a float is truncated toward
  // zero, a text holding a decimal integer is read; anything else fails
  // (TypeError, ValueError). A record is appended only once it is complete.
  //
  // One category record per class: "supercategory" and "name" the class,
  // "id" its position plus one, then "keypoints" and "skeleton" (that
  // class's entries of the given lists) when they are given.
  Value make_ann_categories(const Value& classes, const Value& kpt_labels = Value(),
                            const Value& kpt_skeletons = Value()) const;
  // Appends one image record to `image_dict_list` (a new list when omitted)
  // and returns that list.
  Value make_ann_images(const Value& image_id, const Value& im_path, const Value& im_size,
                        Value image_dict_list = Value::list()) const;
  // {"counts": [...], "size": [rows, columns]} of a binary mask (one
  // channel, any element type): the lengths of the runs of equal values in
  // column-major order, with a 0 in front when the first value is 1.
  // ValueError for an array that is not two-dimensional with one channel.
  Value binary_mask_to_rle(const cv::Mat& binary_mask) const;
  // Appends one annotation record to `annotations` (a new list when omitted)
  // and returns that list: "segmentation" (the uncompressed RLE of `mask`),
  // "iscrowd" 0, "image_id", "category_id", "id" (ann_id + 1), "bbox" (as
  // given), "area" (set pixels), then "keypoints" (each value as an integer)
  // when given. ValueError for a mask that is not a two-dimensional 8-bit
  // array.
  Value make_annotations(const cv::Mat& mask, const Value& bbox, const Value& ann_id, const Value& image_id,
                         const Value& cls_id, const Value& keypoints = Value(),
                         Value annotations = Value::list()) const;

  // ---- view, browser and file -----------------------------------------------
  // A copy of `rgb` with the annotation record drawn on it: the segmentation
  // as a tint (each channel x 0.7, then 75 added to the second), the box,
  // the visible keypoints as crosses and the skeleton of the first category
  // (of `categories`, none: of the object's own) as lines between visible
  // keypoints. IndexError for a skeleton number outside 1..number of
  // keypoints or an empty category list, ValueError for a box of other than
  // four values.
  cv::Mat visualize_instance(const cv::Mat& rgb, const Value& instance,
                             const Value& categories = Value()) const;
  // Writes the COCO annotation file: the members of `ann_info` and
  // `ann_license` (default: "info" and "licenses"), then "images",
  // "categories" and "annotations" (none: the object's fields), as one line
  // of JSON; creates the folder of the path when missing and prints
  // "++++++++++ <ann_path> saved".
  void save(const std::string& ann_path, const Value& images = Value(), const Value& annotations = Value(),
            const Value& categories = Value(), const Value& ann_info = Value(),
            const Value& ann_license = Value()) const;
  // Browses the annotations one by one in the window `title` (sized
  // im_size = (width, height)): prints "ann_ind: <index>", shows the drawn
  // instance and waits for a key. Escape ends the process (exit_process(0)),
  // backspace goes back one (not below the first), any other key forward.
  // Any error in the loop (in ordinary use: going past the last annotation)
  // prints "out of range" and returns.
  void show(const std::string& im_dir, const std::string& title = "coco_viewer",
            std::pair<int, int> im_size = {1080, 720}) const;

 private:
  std::optional<Value> image_dict_list_;
  std::optional<Value> annotation_dict_list_;
  std::optional<Value> categories_;
  std::optional<Value> image_inds_;
};

}  // namespace mylo::polket
