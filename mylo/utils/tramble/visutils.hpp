// VisUtils: stateless drawing and plotting helpers. A caller makes a
// throwaway instance and calls one operation: VisUtils().show_surface(mats).
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace mylo::tramble {

class VisUtils {
 public:
  // ---- plots of arrays ------------------------------------------------------
  // Both run on the caller's thread, show one figure with the active plot
  // back-end (mylo/utils/tramble/plot.hpp) and return when its window is
  // closed.

  // Draws each 2-D array of `mats` as a 3-D surface, side by side in one
  // figure whose height to width is 1 : mats.size(). Surface i lies over the
  // grid of its own rows and columns: the plot's x axis ("Y") runs over rows,
  // its y axis ("X") over columns, the height ("Z") is mats[i](r, c).
  // ZeroDivisionError for an empty `mats` (no figure is made); ValueError for
  // an array that is not two-dimensional with one channel (nothing is shown).
  void show_surface(const std::vector<cv::Mat>& mats) const;

  // Shows a channel-first image tensor (channels x rows x columns, a 3-D
  // single-channel cv::Mat) whose values lie in -1..1: the values are mapped
  // to 0..1 (img / 2 + 0.5, a floating-point division for every element
  // type), the axes are reordered to rows x columns x channels and the result
  // shown as an RGB (3 channels) or RGBA (4 channels) image.
  // ValueError for a tensor of other than three dimensions, and for one the
  // plot cannot show as an image (other channel counts, no pixels).
  void imshow(const cv::Mat& img) const;
};

}  // namespace mylo::tramble
