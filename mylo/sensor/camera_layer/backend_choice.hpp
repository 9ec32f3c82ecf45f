// The back-end seam the camera device layers share (RealSense rs_layer,
// Azure Kinect ka_layer, time-of-flight arena). Each layer picks where its
// cameras come from once per process, on first use:
//
//   1. a back-end set in code (the layer's set_backend; null: the back-end
//      that finds no camera),
//   2. else the environment variable MYLO_FAKE_<CAMERA>, "N" for N synthetic
//      cameras or "N:<folder>" for N cameras streaming an image/depth folder
//      (FakeSpec, FolderFrames),
//   3. else the layer's own default: a real back-end where one is installed
//      (Aravis for the time-of-flight layer), else no camera.
//
// Compiled into each layer's library (one choice per layer and process).
#pragma once

#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

#include "mylo/utils/tramble/values/mutex.hpp"

namespace mylo::camera_layer {

template <class Backend>
class BackendChoice {
 public:
  using Make = std::shared_ptr<Backend> (*)();
  using FromText = std::shared_ptr<Backend> (*)(std::string_view text);

  // `variable`: the environment variable of step 2, whose text `from_text`
  // turns into a back-end; `fallback` gives step 3's; `no_device` the one
  // that finds no camera.
  BackendChoice(const char* variable, FromText from_text, Make fallback, Make no_device)
      : variable_(variable), from_text_(from_text), fallback_(fallback), no_device_(no_device) {}

  // Sets the back-end (null: no camera); returns the one it replaces (null
  // when none was chosen yet).
  std::shared_ptr<Backend> set(std::shared_ptr<Backend> backend) MYLO_EXCLUDES(mu_) {
    if (!backend) backend = no_device_();
    MutexLock lock(mu_);
    std::swap(backend, chosen_);
    return backend;
  }

  // The back-end in force, chosen now when none was. Errors of from_text
  // (a malformed variable) and of fallback pass to the caller, and the next
  // call chooses again.
  std::shared_ptr<Backend> get() MYLO_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    if (!chosen_) {
      const char* text = std::getenv(variable_);
      chosen_ = text != nullptr && *text != '\0' ? from_text_(text) : fallback_();
    }
    return chosen_;
  }

 private:
  const char* const variable_;
  const FromText from_text_;
  const Make fallback_;
  const Make no_device_;
  Mutex mu_;
  std::shared_ptr<Backend> chosen_ MYLO_GUARDED_BY(mu_);
};

}  // namespace mylo::camera_layer
