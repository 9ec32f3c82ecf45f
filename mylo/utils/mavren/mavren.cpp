// The operations in which the standalone array helpers differ from
// tramble::Mavren; the arithmetic is tramble's.
#include "mylo/utils/mavren/mavren.hpp"

#include "mylo/utils/tramble/arrays/mavren_geometry.hpp"
#include "mylo/utils/tramble/tramble.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo::mavren {

namespace {

// The unit mean of the eight triangles around each interior pixel, every
// triangle divided by its length alone, the border left at zero; lengths
// without divisions (the last bit or two may differ from the quotients).
constexpr tramble::detail::NormalMapStyle kNormalStyle{
    .eight_triangles = true, .triangle_guard = 0.0, .copy_border = false, .fast_lengths = true};

}  // namespace

void Mavren::save_array_v3(const cv::Mat& array, const std::optional<std::string>& filepath) const {
  const std::string path = filepath ? *filepath : tramble::Tramble().get_time_name() + ".png";
  tramble::save_image_file(array, path, path_dirname(path));
}

std::pair<cv::Mat, std::array<double, 3>> Mavren::get_mat_normals(const cv::Mat& mat_in,
                                                                  bool grad_weight) const {
  return tramble::detail::normals_with_mean(mat_in, kNormalStyle, grad_weight);
}

cv::Mat Mavren::get_3point_normals(const cv::Mat& mat0, const cv::Mat& mat1, const cv::Mat& mat2) const {
  return tramble::detail::three_point_normals(mat0, mat1, mat2, kNormalStyle.triangle_guard);
}

cv::Mat Mavren::truncate(const cv::Mat& input, std::optional<double> vmax, std::optional<double> vmin) const {
  return tramble::Mavren::truncate(input, vmin, vmax);
}

cv::Mat Mavren::truncate(const cv::Mat& input, const TruncateBounds<>& bounds) const {
  return tramble::Mavren::truncate(input, bounds.vmin, bounds.vmax);
}

}  // namespace mylo::mavren
