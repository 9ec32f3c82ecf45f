// The recorder: the camera recording that samples now, or was made last,
// with the frames it sampled. "Save vid" begins a recording, its sampling
// task adds frames, "Stop save" stops it and its writer task reads the
// frames once the sampling has ended. Each recording has a frame list of
// its own, so one begun meanwhile never mixes into the list a writer reads.
//
// Safe from any thread; each object has one mutex, and none calls out
// while holding it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/mutex.hpp"

namespace mylo::brindle {
class RGBD;
}

namespace mylo::vistrel {

using Frames = std::vector<std::shared_ptr<brindle::RGBD>>;

// One camera recording.
class MYLO_API Recording {
 public:
  void add(std::shared_ptr<brindle::RGBD> frame) MYLO_EXCLUDES(mu_);
  // The frames sampled so far, in sampling order.
  Frames frames() const MYLO_EXCLUDES(mu_);
  std::size_t size() const MYLO_EXCLUDES(mu_);
  // Lets the frames go (once written).
  void clear_frames() MYLO_EXCLUDES(mu_);
  // Ends the sampling; wakes a sampler that waits.
  void stop() MYLO_EXCLUDES(mu_);
  bool stopped() const MYLO_EXCLUDES(mu_);
  // Waits `period` or until stop(); true when stopped.
  bool wait_for_stop(std::chrono::duration<double> period) MYLO_EXCLUDES(mu_);

  // Ready once the sampling task has ended (invalid when none was started).
  // Set before the sampling starts, constant after.
  std::shared_future<void> sampled;

 private:
  mutable Mutex mu_;
  std::condition_variable_any cv_;
  Frames frames_ MYLO_GUARDED_BY(mu_);
  bool stop_ MYLO_GUARDED_BY(mu_) = false;
};

// The viewer's recordings.
class MYLO_API Recorder {
 public:
  // Makes `rec` the current recording, unless the current one still
  // samples: false then, and nothing changes.
  bool begin(std::shared_ptr<Recording> rec) MYLO_EXCLUDES(mu_);
  // The recording that samples now or was made last; null before the first.
  std::shared_ptr<Recording> current() const MYLO_EXCLUDES(mu_);
  // True while the current recording samples.
  bool sampling() const MYLO_EXCLUDES(mu_);
  // Frames the current recording holds (0 without one).
  std::size_t sampled() const MYLO_EXCLUDES(mu_);
  // What the "Save vid" button did last: true for a start, false for a
  // stop; none before either.
  std::optional<bool> flag_save_video() const MYLO_EXCLUDES(mu_);
  void set_flag_save_video(bool on) MYLO_EXCLUDES(mu_);

 private:
  mutable Mutex mu_;
  std::shared_ptr<Recording> current_ MYLO_GUARDED_BY(mu_);
  std::optional<bool> flag_save_video_ MYLO_GUARDED_BY(mu_);
};

}  // namespace mylo::vistrel
