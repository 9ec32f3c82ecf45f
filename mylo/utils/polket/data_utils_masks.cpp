// DataUtils: thickening and shrinking of binary masks.
#include <algorithm>
#include <cstdint>
#include <opencv2/imgproc.hpp>
#include <string>

#include "mylo/utils/polket/data_utils.hpp"
#include "mylo/utils/tramble/values/cv_checked.hpp"

namespace mylo::polket {

namespace {

// Thresholds `im` into a 0/255 mask (> 127, every channel on its own) and,
// for px > 0, applies `op` (dilate or erode) with a (px + 1)-sided square
// and OpenCV's default anchor and border.
template <class Morph>
cv::Mat morph_binary(const cv::Mat& im, int px, Morph op) {
  if (px < 0) throw ValueError("px must be non-negative, got " + std::to_string(px));
  cv::Mat bn;
  cv::compare(im, 127, bn, cv::CMP_GT);
  if (px == 0) return bn;
  // Once px // 2 reaches past every row and column, a larger element changes
  // nothing; keep its parity so the anchor stays where it would be.
  int longest = 0;
  for (int d = 0; d < im.dims; ++d) longest = std::max(longest, im.size[d]);
  const std::int64_t reach = 2 * std::int64_t{longest} + 2;
  if (px > reach) px = static_cast<int>(reach + px % 2);
  const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(px + 1, px + 1));
  cv::Mat out;
  op(bn, out, element);
  return out;
}

}  // namespace

cv::Mat DataUtils::thicken_binary(const cv::Mat& im, int px) const {
  return cv_checked("thicken_binary", [&]() -> cv::Mat {
    return morph_binary(im, px,
                        [](const cv::Mat& in, cv::Mat& out, const cv::Mat& k) { cv::dilate(in, out, k); });
  });
}

cv::Mat DataUtils::shrink_binary(const cv::Mat& im, int px) const {
  return cv_checked("shrink_binary", [&]() -> cv::Mat {
    return morph_binary(im, px,
                        [](const cv::Mat& in, cv::Mat& out, const cv::Mat& k) { cv::erode(in, out, k); });
  });
}

}  // namespace mylo::polket
