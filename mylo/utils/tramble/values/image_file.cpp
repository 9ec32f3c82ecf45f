#include "mylo/utils/tramble/values/image_file.hpp"

#include <cstddef>
#include <limits>

#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/internal/codecs_module.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo {

cv::Mat read_image_file(const std::string& path, int flags) {
  check_path_text(path);
  std::string bytes;
  try {
    bytes = read_file_bytes(path);
  } catch (const OSError&) {
    return {};
  } catch (const FileNotFoundError&) {
    return {};
  }
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return {};
  const auto& codecs = tramble::codecs::codecs_module();
  try {
    return codecs.imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8U, bytes.data()), flags);
  } catch (const cv::Exception&) {
    return {};
  }
}

}  // namespace mylo
