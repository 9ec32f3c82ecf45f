// VisUtils: stateless drawing and plotting helpers. A caller makes a
// throwaway instance and calls one operation: VisUtils().show_surface(mats).
#pragma once

#include <array>
#include <cstdint>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mylo/utils/tramble/tramble.hpp"
#include "mylo/utils/tramble/values/export.hpp"

namespace mylo::tramble {

// Text colours of a panel: one colour for every line, or one per line.
using TextColors = std::variant<Color, std::vector<Color>>;

class MYLO_API VisUtils {
 public:
  // ---- translucent text panel -------------------------------------------------
  // A new 8-bit BGR image: a copy of `im` (a grey image converted to three
  // equal channels) over which a white panel with `texts` is blended,
  // alpha x panel + (1 - alpha) x picture, each result truncated toward zero
  // (and kept within 0..255). The panel is `text_rect` read as (top, left,
  // bottom, right) and clipped by Tramble::correct_cropsize (none: the whole
  // image). Lines are drawn in FONT_HERSHEY_COMPLEX at x = `space`, baseline
  // y = space x (i + 1) from the panel's top, or ht - space x (i + 1) from its
  // bottom when up2down is false; a single text always at (space, space).
  // With one colour list, only as many lines as it has colours are drawn.
  // ValueError for an image that is not 8-bit with one or three channels or
  // a text position beyond the int range; IndexError for an empty colour
  // list.
  cv::Mat draw_texts_blend(
      const cv::Mat& im, const std::vector<std::string>& texts,
      std::optional<std::array<std::int64_t, 4>> text_rect = std::array<std::int64_t, 4>{0, 0, 200, 200},
      double alpha = 0.8, bool up2down = true, const TextColors& colors = Color{255, 0, 255},
      double scale = 1, std::int64_t thick = 2, std::int64_t space = 30) const;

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
