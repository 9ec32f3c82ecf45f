#include "mylo/utils/tramble/values/image_file.hpp"

#include "mylo/utils/tramble/values/internal/codecs_module.hpp"

namespace mylo {

cv::Mat read_image_file_on_demand(const std::string& path, int flags) {
  return detail::read_image_file(path, flags, [](const cv::Mat& buf, int f) {
    return tramble::codecs::codecs_module().imdecode(buf, f);
  });
}

}  // namespace mylo
