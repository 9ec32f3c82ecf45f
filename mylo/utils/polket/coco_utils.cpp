#include "mylo/utils/polket/coco_utils.hpp"

#include "mylo/utils/polket/json_utils.hpp"

namespace mylo::polket {

namespace {

// The value of a field, or AttributeError when the object has none.
template <class Opt>
auto& field(Opt& f, const char* name) {
  if (!f) throw AttributeError(std::string("'CocoUtils' object has no attribute '") + name + "'");
  return *f;
}

}  // namespace

CocoUtils::CocoUtils(const std::optional<std::string>& ann_path) {
  if (!ann_path) return;
  Value doc = JsonUtils().read_json(*ann_path);
  // All three lists are looked up before any field is set.
  Value images = doc["images"];
  Value annotations = doc["annotations"];
  Value cats = doc["categories"];
  Value ids = Value::list();
  for (const Value& record : images.items()) ids.items().push_back(record["id"]);
  image_dict_list_ = images;
  annotation_dict_list_ = annotations;
  categories_ = cats;
  image_inds_ = ids;
}

Value& CocoUtils::image_dict_list() { return field(image_dict_list_, "image_dict_list"); }
const Value& CocoUtils::image_dict_list() const { return field(image_dict_list_, "image_dict_list"); }
Value& CocoUtils::annotation_dict_list() { return field(annotation_dict_list_, "annotation_dict_list"); }
const Value& CocoUtils::annotation_dict_list() const { return field(annotation_dict_list_, "annotation_dict_list"); }
Value& CocoUtils::categories() { return field(categories_, "categories"); }
const Value& CocoUtils::categories() const { return field(categories_, "categories"); }
Value& CocoUtils::image_inds() { return field(image_inds_, "image_inds"); }
const Value& CocoUtils::image_inds() const { return field(image_inds_, "image_inds"); }

}  // namespace mylo::polket
