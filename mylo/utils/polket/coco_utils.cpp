/*
 * Builds, loads and writes COCO-style annotation data held as dynamic Values. The constructor can
 * read a JSON annotation file and keep its image, annotation and category lists, plus the image
 * ids in record order; the accessors hand these out or throw AttributeError when no file was read.
 * The lookups turn an image id into a file path and an RGB image, or pick one annotation by
 * position. The record makers append complete records to caller lists. save merges info, licence
 * and the three lists into one JSON document. get_im_from_ind goes through the virtual
 * get_im_path, so a derived class can place images elsewhere.
 */
#include "mylo/utils/polket/coco_utils.hpp"

#include <fmt/format.h>

#include <iostream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "mylo/utils/polket/int_value.hpp"
#include "mylo/utils/polket/json_utils.hpp"
#include "mylo/utils/tramble/tramble.hpp"
#include "mylo/utils/tramble/values/image_file.hpp"
#include "mylo/utils/tramble/values/json.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo::polket {

namespace {

// The web address in every image record ("flickr_url") and in the default
// description and licence of a saved file.
constexpr const char* kMakerUrl = "https://example.org/mylo";
// Value of "contributor" in the default info block written by save.
constexpr const char* kContributor = "mylo";

// The value of a field, or AttributeError when the object has none.
template <class Opt>
auto& field(Opt& f, const char* name) {
  // Used by all eight accessors, so an object built without a file fails on first field access
  // instead of handing out an empty Value.
  if (!f) throw AttributeError(std::string("'CocoUtils' object has no attribute '") + name + "'");
  return *f;
}

}  // namespace

CocoUtils::CocoUtils(const std::optional<std::string>& ann_path) {
  // Without a path all four optionals stay empty; the record makers and save with explicit lists
  // still work on such an object.
  if (!ann_path) return;
  Value doc = JsonUtils().read_json(*ann_path);
  // All three lists are looked up before any field is set.
  Value images = doc["images"];
  Value annotations = doc["annotations"];
  Value cats = doc["categories"];
  // Ids are collected in the order of the image records, so a position in image_inds_ is also a
  // position in image_dict_list_; get_im_path depends on this.
  Value ids = Value::list();
  ids.items().reserve(images.items().size());
  // An image record without "id" makes this lookup throw, so construction fails before any field
  // is set.
  for (const Value& record : images.items()) ids.items().push_back(record["id"]);
  image_dict_list_ = images;
  annotation_dict_list_ = annotations;
  categories_ = cats;
  image_inds_ = ids;
}

Value& CocoUtils::image_dict_list() { return field(image_dict_list_, "image_dict_list"); }
const Value& CocoUtils::image_dict_list() const { return field(image_dict_list_, "image_dict_list"); }
Value& CocoUtils::annotation_dict_list() { return field(annotation_dict_list_, "annotation_dict_list"); }
const Value& CocoUtils::annotation_dict_list() const {
  return field(annotation_dict_list_, "annotation_dict_list");
}
Value& CocoUtils::categories() { return field(categories_, "categories"); }
const Value& CocoUtils::categories() const { return field(categories_, "categories"); }
Value& CocoUtils::image_inds() { return field(image_inds_, "image_inds"); }
const Value& CocoUtils::image_inds() const { return field(image_inds_, "image_inds"); }

// ---- lookups -------------------------------------------------------------------------

std::string CocoUtils::get_im_path(const Value& image_id, const std::string& im_dir) const {
  // Throws AttributeError through the accessor when the object read no file.
  const auto& ids = image_inds().items();
  std::size_t pos = 0;
  while (pos < ids.size() && !(ids[pos] == image_id)) ++pos;
  if (pos == ids.size()) throw ValueError(image_id.repr() + " is not in list");
  // The position found in image_inds indexes image_dict_list directly, because both were filled in
  // the same order by the constructor.
  const Value& file_name = image_dict_list()[static_cast<std::int64_t>(pos)]["file_name"];
  // For example, with dir "imgs/" and name "a.png" the result is "imgs/a.png", with dir "" it is
  // "a.png", and an absolute name such as "/abs/c.png" replaces the directory.
  return path_join(im_dir, file_name.as_str());
}

cv::Mat CocoUtils::get_im_from_ind(const Value& image_id, const std::string& im_dir) const {
  // A virtual call, so an override in a derived class decides which file is read.
  const std::string path = get_im_path(image_id, im_dir);
  // The path is printed before reading, so it still appears when the read fails.
  std::cout << path << std::endl;
  check_path_text(path);
  cv::Mat bgr = read_image_file_on_demand(path, cv::IMREAD_COLOR);
  // An unreadable or missing file yields an empty Mat, which is turned into TypeError here.
  if (bgr.empty()) throw TypeError("cannot read an image from " + path);
  cv::Mat rgb;
  // OpenCV decodes to BGR, so channels are swapped for callers; a grayscale file read with
  // IMREAD_COLOR comes out as three equal channels.
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  return rgb;
}

Value CocoUtils::get_instance_from_ind(std::int64_t ind, const std::optional<std::string>& ann_path) const {
  const Value annotations =
      ann_path ? JsonUtils().read_json(*ann_path)["annotations"] : annotation_dict_list();
  // A negative ind counts from the end; a position outside the list throws IndexError.
  const Value& record = annotations[ind];
  // Fields are fetched in this order, so the KeyError names the first missing one among them; the
  // output dict uses a different key order.
  Value segmentation = record["segmentation"];
  Value keypoints = record["keypoints"];
  Value bbox = record["bbox"];
  Value image_id = record["image_id"];
  Value category_id = record["category_id"];
  return Value::dict({{"image_id", image_id},
                      {"segmentation", segmentation},
                      {"bbox", bbox},
                      {"keypoints", keypoints},
                      {"category_id", category_id}});
}

// ---- records -----------------------------------------------------------------------

Value CocoUtils::make_ann_categories(const Value& classes, const Value& kpt_labels,
                                     const Value& kpt_skeletons) const {
  Value out = Value::list();
  const auto& names = classes.items();
  for (std::size_t j = 0; j < names.size(); ++j) {
    // Ids start at 1: classes ["box", "can"] give ids 1 and 2.
    Value record = Value::dict(
        {{"supercategory", names[j]}, {"id", static_cast<std::int64_t>(j + 1)}, {"name", names[j]}});
    const auto pos = static_cast<std::int64_t>(j);
    // The keypoint lists are indexed by class position, so a list shorter than classes throws
    // IndexError at the first class it lacks.
    if (!kpt_labels.is_none()) record.as_dict().set("keypoints", kpt_labels[pos]);
    if (!kpt_skeletons.is_none()) record.as_dict().set("skeleton", kpt_skeletons[pos]);
    out.items().push_back(std::move(record));
  }
  return out;
}

Value CocoUtils::make_ann_images(const Value& image_id, const Value& im_path, const Value& im_size,
                                 Value image_dict_list) const {
  // The list type is checked first, so a wrong list fails before any conversion.
  if (!image_dict_list.is_list())
    throw TypeError("image_dict_list must be a list, not " + image_dict_list.type_name());
  // The basename of a path ending in a separator is empty, so "dir/" gives file_name "".
  const std::string file_name = path_basename(im_path.as_str());
  if (!im_size.is_sequence()) throw TypeError("im_size must be a sequence, not " + im_size.type_name());
  // The record is finished before it is appended, so a failing int_value (for example a size
  // "wide") leaves the list unchanged. im_size[0] is the width and im_size[1] the height; a
  // one-element size throws IndexError.
  Value record = Value::dict({{"id", int_value(image_id)},
                              {"license", 1},
                              {"coco_url", im_path},
                              {"flickr_url", kMakerUrl},
                              {"width", int_value(im_size[0])},
                              {"height", int_value(im_size[1])},
                              {"file_name", file_name},
                              {"date_captured", "unknown"}});
  // The tests show that the caller's list itself grows and is what comes back.
  image_dict_list.items().push_back(std::move(record));
  return image_dict_list;
}

// ---- file ----------------------------------------------------------------------------

void CocoUtils::save(const std::string& ann_path, const Value& images, const Value& annotations,
                     const Value& categories, const Value& ann_info, const Value& ann_license) const {
  const tramble::Tramble tr;
  Value info = ann_info;
  if (info.is_none()) {
    // Year stored as an integer, while the date below is text such as "YYYY/MM/DD" built from
    // three separate clock reads.
    const std::int64_t year = std::stoll(tr.get_current_time_str("%Y"));
    const std::string date = fmt::format("{}/{}/{}", tr.get_current_time_str("%Y"),
                                         tr.get_current_time_str("%m"), tr.get_current_time_str("%d"));
    // The default is wrapped under "info" because the members of ann_info are copied to the top
    // level of the document.
    info = Value::dict({{"info", Value::dict({{"description", "ARBO Dataset"},
                                              {"url", kMakerUrl},
                                              {"version", "1.0"},
                                              {"year", year},
                                              {"contributor", kContributor},
                                              {"data_create", date}})}});
  }
  Value license = ann_license;
  if (license.is_none()) {
    // Likewise wrapped under "licenses", since members of ann_license become top-level keys.
    license = Value::dict(
        {{"licenses",
          Value::list({Value::dict({{"url", kMakerUrl}, {"id", "1"}, {"name", "Atribution license"}})})}});
  }
  // An omitted list falls back to the object's field, which throws AttributeError before any
  // folder or file is touched.
  const Value& image_list = images.is_none() ? image_dict_list() : images;
  const Value& category_list = categories.is_none() ? this->categories() : categories;
  const Value& annotation_list = annotations.is_none() ? annotation_dict_list() : annotations;

  Value doc = Value::dict();
  Dict& top = doc.as_dict();
  // Keys keep their first position; a later set with an existing key replaces the value in place.
  // So an ann_info member named "annotations" stays first but ends up holding the annotation list.
  for (const auto& [key, value] : info.as_dict()) top.set(key, value);
  for (const auto& [key, value] : license.as_dict()) top.set(key, value);
  top.set("images", image_list);
  top.set("categories", category_list);
  top.set("annotations", annotation_list);

  // A bare file name has an empty dirname, so no folder is made.
  if (const std::string folder = path_dirname(ann_path); !folder.empty()) path_makedirs(folder, true);
  json_write_file(ann_path, doc);  // the text is complete before the file is opened
  // Printed only after the write succeeded.
  std::cout << fmt::format("{} {} saved", "++++++++++", ann_path) << std::endl;
}

}  // namespace mylo::polket
