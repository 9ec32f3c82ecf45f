// The helper of the viewer's "LM" annotation view: it draws a LineMOD
// sample's pose, symmetry, keypoints and graph over a picture. The viewer
// does not ship one; a program that wants the view derives from
// LineModHelper and registers a factory before it builds the viewer:
//
//   class MyHelper : public mylo::vistrel::LineModHelper { ... };
//   mylo::vistrel::set_linemod_factory([](const std::string& data_root, const std::string& object_name) {
//     return std::make_shared<MyHelper>(data_root, object_name);
//   });
//
// Without a factory the "LM" view fails with an error saying so. The viewer
// builds one helper per object name and keeps it; it calls a helper from
// one thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <string>

#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/value.hpp"

namespace mylo::vistrel {

class MYLO_API LineModHelper {
 public:
  virtual ~LineModHelper();

  // The object the helper was made for.
  virtual std::string object_name() const = 0;
  // Each draws onto `im` for the sample `index` (the number read from the
  // image's file name) and returns the picture to go on with.
  virtual cv::Mat visualize_pose(cv::Mat im, const Value& index) = 0;
  virtual cv::Mat visualize_symmetry(cv::Mat im, const Value& index) = 0;
  virtual cv::Mat visualize_keypoints(cv::Mat im, const Value& index) = 0;
  virtual cv::Mat visual_graph(cv::Mat im, const Value& index) = 0;
};

// Makes a helper for the data folder `data_root` and the object `object_name`.
using LineModFactory = std::function<std::shared_ptr<LineModHelper>(const std::string& data_root,
                                                                    const std::string& object_name)>;

// Registers the factory the "LM" view builds its helper with (an empty
// function removes it); returns the previous one. Any thread.
MYLO_API LineModFactory set_linemod_factory(LineModFactory factory);
// The registered factory (empty when there is none). Any thread.
MYLO_API LineModFactory linemod_factory();

}  // namespace mylo::vistrel
