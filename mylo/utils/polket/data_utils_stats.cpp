// DataUtils: colour statistics of an image folder.
#include <algorithm>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "mylo/utils/polket/data_utils.hpp"
#include "mylo/utils/tramble/values/image_file.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo::polket {

namespace {

// Paths of the entries of `dir` whose names do not begin with "." (files
// and folders alike), sorted; the empty path lists the working folder. A
// folder that cannot be listed gives none.
std::vector<std::string> visible_entries(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir.empty() ? "." : dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.empty() && name[0] != '.') out.push_back(path_join(dir, name));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

std::pair<cv::Vec3d, cv::Vec3d> DataUtils::get_db_mean_var(const std::string& db_dir) const {
  check_path_text(db_dir);
  const std::vector<std::string> entries = visible_entries(db_dir);
  if (entries.empty()) throw ValueError("no images to measure in '" + db_dir + "'");
  cv::Vec3d mean_sum, std_sum;
  for (const std::string& p : entries) {
    const cv::Mat im = read_image_file_on_demand(p, cv::IMREAD_COLOR);
    if (im.empty()) throw ValueError("cannot read image '" + p + "'");
    cv::Scalar m, s;
    cv::meanStdDev(im, m, s);
    for (int c = 0; c < 3; ++c) {
      mean_sum[c] += m[c];
      std_sum[c] += s[c];
    }
  }
  // Every image weighs the same; blue-green-red as read, red-green-blue out.
  const double n = static_cast<double>(entries.size());
  return {cv::Vec3d(mean_sum[2], mean_sum[1], mean_sum[0]) / n,
          cv::Vec3d(std_sum[2], std_sum[1], std_sum[0]) / n};
}

}  // namespace mylo::polket
