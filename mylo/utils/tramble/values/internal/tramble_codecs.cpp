// libmylo_tramble_codecs.so: OpenCV's image-file reading and writing, loaded
// by tramble on first use (see values/internal/codecs_module.hpp).
#include <opencv2/imgcodecs.hpp>

#include "mylo/utils/tramble/values/internal/codecs_module.hpp"

namespace mylo::tramble::codecs {
namespace {

cv::Mat imread(const std::string& path, int flags) { return cv::imread(path, flags); }

bool imwrite(const std::string& path, const cv::Mat& im) { return cv::imwrite(path, im); }

constexpr CodecsModule kModule{.imread = imread, .imwrite = imwrite};

}  // namespace
}  // namespace mylo::tramble::codecs

const mylo::tramble::codecs::CodecsModule* mylo_tramble_codecs_module() {
  return &mylo::tramble::codecs::kModule;
}
