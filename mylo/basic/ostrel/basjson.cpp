/*
 * Thin wrappers that pass BasJson's reading and polygon-annotation writing to the shared JSON
 * helpers, preparing the output folder before anything is written.
 */
#include "mylo/basic/ostrel/basjson.hpp"

#include "mylo/basic/ostrel/filemanage.hpp"

namespace mylo::ostrel {

BasJson::BasJson(std::shared_ptr<CFG> a) { args = std::move(a); }

BasJson::~BasJson() = default;

Value BasJson::read_json(const std::string& json_path) {
  return omnivel::JsonUtils().read_json(Value(json_path));
}

void BasJson::save_poly_json(const std::string& filename, const Value& im_info, const Value& class_list,
                             const Value& polygons, const std::vector<std::string>& folds) {
  // The folder joined from folds is created here, so the JSON helper receives a path whose
  // directory already exists.
  const std::string path = BasFileManage().mkdir_and_mkfilepath(filename, folds);
  omnivel::JsonUtils().save_poly_json(path, im_info, class_list, polygons);
}

}  // namespace mylo::ostrel
