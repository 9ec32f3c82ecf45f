// JsonUtils: reading annotation JSON files and writing the polygon-annotation
// JSON. Stateless: JsonUtils().read_json(path).
#pragma once

#include <string>

#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/value.hpp"

namespace mylo::polket {

class MYLO_API JsonUtils {
 public:
  // The decoded JSON document at `json_path` (key order kept, integers as
  // ints, other numbers as floats). A missing path, or none, fails with an
  // AssertionError without message before anything is opened; a folder or
  // unreadable file with OSError; text that is not one JSON document with
  // ValueError naming the file and position.
  Value read_json(const Value& json_path) const;

  // Writes {"Info": im_info, "Classes": class_list, "Polygons": polygons} to
  // `json_path` as one line of JSON, creating the folder of the path with its
  // parents when missing. A value with no JSON form fails (TypeError,
  // ValueError for non-finite floats) before the file is touched.
  void save_poly_json(const std::string& json_path, const Value& im_info, const Value& class_list,
                      const Value& polygons) const;
};

}  // namespace mylo::polket
