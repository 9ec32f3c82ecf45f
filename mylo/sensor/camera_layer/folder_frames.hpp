// The frames of an image/depth folder, for the fake back-ends of the camera
// layers: colour images under "image/" in name order, each with the depth
// image of the same name under "depth/", in a loop. Images are read through
// tramble's image-file library (opened on first use), so a layer need not
// link OpenCV's image codecs.
#pragma once

#include <cstddef>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace mylo::camera_layer {

class FolderFrames {
 public:
  // The colour images of `folder`. FileNotFoundError when it is no folder
  // or holds no colour image.
  explicit FolderFrames(const std::string& folder);

  struct Frame {
    cv::Mat bgr;    // 8-bit, blue-green-red, the file's size
    cv::Mat depth;  // 16-bit (8-bit files widened); none: empty
  };
  std::size_t size() const { return files_.size(); }
  // Frame `index` modulo size(). ValueError naming the file when the colour
  // image cannot be read, or the depth file is no one-channel 8- or 16-bit
  // image.
  Frame frame(std::size_t index) const;

 private:
  struct Pair {
    std::string color, depth;
  };
  std::vector<Pair> files_;
};

}  // namespace mylo::camera_layer
