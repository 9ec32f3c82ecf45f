// OpenCV failures turned into the library's errors: every public operation
// that hands an array to OpenCV runs that step through cv_checked, so only
// mylo::Error kinds reach the caller.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <utility>

#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo {

// Runs an OpenCV step; its failure becomes ValueError with `what` (the
// operation's name) in front of OpenCV's own description.
template <class F>
decltype(auto) cv_checked(const char* what, F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (const cv::Exception& e) {
    throw ValueError(std::string(what) + ": " + e.err);
  }
}

}  // namespace mylo
