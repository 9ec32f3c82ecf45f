/*
 * Implements the two plotting calls of VisUtils: show_surface draws 2-D arrays as 3-D surfaces
 * side by side in one figure, and imshow maps a channel-first tensor to an image. Both build a
 * PlotFigure and call show last.
 */
#include <fmt/format.h>

#include "mylo/utils/tramble/display/plot.hpp"
#include "mylo/utils/tramble/display/visutils.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::tramble {

void VisUtils::show_surface(const std::vector<cv::Mat>& mats) const {
  const std::size_t n = mats.size();
  if (n == 0) throw ZeroDivisionError("division by zero: no arrays to show");
  // The figure's height to width is 1 : n, so three arrays give 1/3.
  PlotFigure fig(1.0 / static_cast<double>(n));
  for (std::size_t i = 0; i < n; ++i) {
    const cv::Mat& mat = mats[i];
    if (mat.dims < 2) throw ValueError(fmt::format("array {} has fewer than two dimensions", i));
    const int h = mat.size[0], w = mat.size[1];
    // X holds each cell's column and Y its row, so at (5,7) X is 7 and Y is 5; passing Y first
    // puts the rows on the plot's x axis.
    cv::Mat X(h, w, CV_32S), Y(h, w, CV_32S);
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        X.at<int>(r, c) = c;
        Y.at<int>(r, c) = r;
      }
    PlotAxes& ax = fig.add_subplot(1, static_cast<int>(n), static_cast<int>(i) + 1, true);
    ax.plot_surface(Y, X, mat);
    ax.set_xlabel("Y");
    ax.set_ylabel("X");
    ax.set_zlabel("Z");
  }
  fig.show();
}

void VisUtils::imshow(const cv::Mat& img) const {
  if (img.dims != 3 || img.channels() != 1)
    throw ValueError(
        fmt::format("expected a tensor of channels x rows x columns, got {} "
                    "dimensions with {} channels",
                    img.dims, img.channels()));
  // True division: integer tensors are mapped in floating point.
  const int depth = img.depth() == CV_64F ? CV_64F : CV_32F;
  cv::Mat mapped;
  // Maps v to v*0.5+0.5: -1 becomes 0, 0 becomes 0.5 and 1 becomes 1.
  img.convertTo(mapped, depth, 0.5, 0.5);

  const int ch = img.size[0], rows = img.size[1], cols = img.size[2];
  if (img.total() == 0) throw ValueError("cannot show an image without pixels");
  if (ch > CV_CN_MAX) throw ValueError(fmt::format("cannot show a tensor with {} channels", ch));
  // (channels, rows, columns) -> (rows, columns, channels): each channel
  // plane becomes one channel of an interleaved rows x columns array.
  std::vector<cv::Mat> planes;
  planes.reserve(ch);
  // Each plane wraps the rows x cols slice of channel k in mapped without copying; merge then
  // copies the planes into one interleaved array.
  for (int k = 0; k < ch; ++k) planes.emplace_back(rows, cols, depth, mapped.ptr(k));
  cv::Mat hwc;
  cv::merge(planes, hwc);

  PlotFigure fig;
  fig.add_subplot(1, 1, 1).imshow(hwc);
  fig.show();
}

}  // namespace mylo::tramble
