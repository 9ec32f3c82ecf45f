#include "mylo/utils/tramble/arrays/rotate.hpp"

#include <cmath>
#include <numbers>
#include <opencv2/imgproc.hpp>

#include "mylo/utils/tramble/values/cv_checked.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo {

namespace {
cv::Mat rotate_unchecked(const cv::Mat& src, double angle, bool reshape, int order, double cval);
}  // namespace

cv::Mat rotate_array(const cv::Mat& src, double angle, bool reshape, int order, double cval) {
  return cv_checked("rotate_array", [&] { return rotate_unchecked(src, angle, reshape, order, cval); });
}

namespace {

cv::Mat rotate_unchecked(const cv::Mat& src, double angle, bool reshape, int order, double cval) {
  int flags;
  switch (order) {
    case 0:
      flags = cv::INTER_NEAREST;
      break;
    case 1:
      flags = cv::INTER_LINEAR;
      break;
    case 3:
      flags = cv::INTER_CUBIC;
      break;
    default:
      throw ValueError("rotation order must be 0, 1 or 3, got " + std::to_string(order));
  }
  if (!std::isfinite(angle)) throw ValueError("rotation angle must be finite");
  if (src.dims > 2) throw ValueError("rotation needs a 2-D array with channels");
  if (src.empty()) return src.clone();
  const int rows = src.rows, cols = src.cols;
  const double rad = angle * std::numbers::pi / 180.0;
  const double c = std::cos(rad), s = std::sin(rad);
  int out_rows = rows, out_cols = cols;
  if (reshape) {
    out_cols = static_cast<int>(std::nearbyint(std::fabs(cols * c) + std::fabs(rows * s)));
    out_rows = static_cast<int>(std::nearbyint(std::fabs(cols * s) + std::fabs(rows * c)));
    out_cols = std::max(out_cols, 1);
    out_rows = std::max(out_rows, 1);
  }
  // Output (x', y') -> input (x, y): the inverse turn about the two centres.
  // With rows running downwards, a counter-clockwise turn on screen maps the
  // input offset (dx, dy) to (dx*c + dy*s, -dx*s + dy*c).
  const double icx = (cols - 1) / 2.0, icy = (rows - 1) / 2.0;
  const double ocx = (out_cols - 1) / 2.0, ocy = (out_rows - 1) / 2.0;
  cv::Matx23d inv(c, -s, 0, s, c, 0);
  inv(0, 2) = icx - (c * ocx - s * ocy);
  inv(1, 2) = icy - (s * ocx + c * ocy);

  // warpAffine has no 32-bit integer path: turn those through doubles.
  const int depth = src.depth();
  cv::Mat in = src;
  if (depth == CV_32S || depth == CV_8S) src.convertTo(in, CV_MAKETYPE(CV_64F, src.channels()));
  cv::Mat out;
  cv::warpAffine(in, out, inv, cv::Size(out_cols, out_rows), flags | cv::WARP_INVERSE_MAP,
                 cv::BORDER_CONSTANT, cv::Scalar::all(cval));
  if (out.depth() != depth) out.convertTo(out, src.type());
  return out;
}

}  // namespace

}  // namespace mylo
