// BasJson: reading and writing polygon-annotation files ({"Info": ...,
// "Classes": [...], "Polygons": [...]}, one line, non-ASCII as \u escapes).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mylo/basic/ostrel/basobj.hpp"

namespace mylo::ostrel {

class MYLO_API BasJson : public virtual ArgsHolder {
 public:
  // Stores `args` (not read by these operations).
  explicit BasJson(std::shared_ptr<CFG> args = nullptr);
  virtual ~BasJson();

  // The decoded JSON document. AssertionError (no message) when nothing
  // exists at the path; the reader's errors for a folder or bad JSON.
  virtual Value read_json(const std::string& json_path);
  // Writes the annotation to `filename` in the folder made by joining
  // `folds` (created when missing; the default joins to the empty text,
  // which cannot be created: an error, nothing written). The text is built
  // before the file is touched, so a value without a JSON form leaves an
  // existing file as it was.
  virtual void save_poly_json(const std::string& filename, const Value& im_info, const Value& class_list,
                              const Value& polygons, const std::vector<std::string>& folds = {""});
};

}  // namespace mylo::ostrel
