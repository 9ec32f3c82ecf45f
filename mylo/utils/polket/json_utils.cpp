#include "mylo/utils/polket/json_utils.hpp"

#include "mylo/utils/polket/fs_private.hpp"
#include "mylo/utils/tramble/json.hpp"

namespace mylo::polket {

Value JsonUtils::read_json(const Value& json_path) const {
  MYLO_ASSERT(detail::path_exists(json_path));
  return json_read_file(json_path.as_str());
}

void JsonUtils::save_poly_json(const std::string& json_path, const Value& im_info,
                               const Value& class_list, const Value& polygons) const {
  Value doc = Value::dict({{"Info", im_info}, {"Classes", class_list}, {"Polygons", polygons}});
  detail::make_parent_folder(json_path);
  json_write_file(json_path, doc);
}

}  // namespace mylo::polket
