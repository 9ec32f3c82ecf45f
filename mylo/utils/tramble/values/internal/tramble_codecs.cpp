// libmylo_tramble_codecs.so: OpenCV's image-file reading and writing, loaded
// by tramble on first use (see values/internal/codecs_module.hpp).
#include <opencv2/imgcodecs.hpp>

#include "mylo/utils/tramble/values/internal/codecs_module.hpp"

namespace mylo::tramble::codecs {
namespace {

cv::Mat imdecode(const cv::Mat& buf, int flags) { return cv::imdecode(buf, flags); }

bool imencode(const std::string& ext, const cv::Mat& im, std::vector<uchar>& buf) {
  return cv::imencode(ext, im, buf);
}

constexpr CodecsModule kModule{.header = internal_table_header<CodecsModule>(),
                               .imdecode = imdecode,
                               .imencode = imencode};

}  // namespace
}  // namespace mylo::tramble::codecs

const mylo::tramble::codecs::CodecsModule* mylo_tramble_codecs_module() {
  return &mylo::tramble::codecs::kModule;
}
