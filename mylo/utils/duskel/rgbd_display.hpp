// Arguments of the display layer of duskel's RGBD (rgbd.hpp): the
// configuration and overlays of one rendering.
#pragma once

#include <mutex>
#include <opencv2/core.hpp>
#include <optional>

#include "mylo/utils/duskel/overlay_containers.hpp"
#include "mylo/utils/tramble/values/basdataobj.hpp"
#include "mylo/utils/tramble/values/export.hpp"

namespace mylo::duskel {

// The configuration and overlays of one rendering, by name:
// frame->disp({.args = cfg.get(), .mask = m}, "depth"). Each overlay is drawn
// when given; an empty container, an all-zero mask and the point (0, 0)
// count as given. The pointers are only read during the call.
struct MYLO_API DispArgs {
  // A configuration object (CFG) whose display options set_disp_param
  // copies into dp; null: none.
  const tramble::BasDataObj* args = nullptr;
  const GripContainer* grips = nullptr;
  std::optional<cv::Mat> mask{};  // non-zero marks; rows and columns of the picture
  std::optional<cv::Point> pt{};
  const SuctionContainer* suctions = nullptr;
};

namespace detail {

// The lock of a frame's display parameters; a copied frame gets a lock of
// its own.
struct MYLO_API DispParamLock {
  std::mutex m;
  DispParamLock() = default;
  DispParamLock(const DispParamLock&) {}
  DispParamLock& operator=(const DispParamLock&) { return *this; }
};

}  // namespace detail

}  // namespace mylo::duskel
