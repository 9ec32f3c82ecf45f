/*
 * Reads annotation JSON and writes the polygon document through the tramble JSON helpers. The
 * saved keys are ordered Info, Classes, Polygons.
 */
#include "mylo/utils/polket/json_utils.hpp"

#include "mylo/utils/tramble/values/json.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo::polket {

Value JsonUtils::read_json(const Value& json_path) const {
  MYLO_ASSERT(json_path.is_str() && path_exists(json_path.as_str()));
  return json_read_file(json_path.as_str());
}

void JsonUtils::save_poly_json(const std::string& json_path, const Value& im_info, const Value& class_list,
                               const Value& polygons) const {
  Value doc = Value::dict({{"Info", im_info}, {"Classes", class_list}, {"Polygons", polygons}});
  // A bare file name has an empty dirname, so nothing is created and the file is written in the
  // working folder.
  if (std::string folder = path_dirname(json_path); !folder.empty()) path_makedirs(folder, true);
  json_write_file(json_path, doc);
}

}  // namespace mylo::polket
