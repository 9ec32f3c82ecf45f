/*
 * Each recording guards its frame list and stop mark with its own mutex and wakes waiters through
 * a condition variable. The recorder guards its current recording and the Save-vid flag, reads the
 * current recording under its lock, and asks that recording's state only after releasing it.
 */
#include "mylo/basic/vistrel/recorder.hpp"

#include <utility>

namespace mylo::vistrel {

void Recording::add(std::shared_ptr<brindle::RGBD> frame) {
  MutexLock lock(mu_);
  frames_.push_back(std::move(frame));
}

Frames Recording::frames() const {
  MutexLock lock(mu_);
  return frames_;
}

std::size_t Recording::size() const {
  MutexLock lock(mu_);
  return frames_.size();
}

void Recording::clear_frames() {
  // The frames are released after the lock is dropped, so no frame is destroyed while mu_ is held.
  Frames gone;
  {
    MutexLock lock(mu_);
    gone.swap(frames_);
  }
}

void Recording::stop() {
  {
    MutexLock lock(mu_);
    stop_ = true;
  }
  // The waiter rechecks stop_ under the lock, so notifying after unlocking loses no wake-up.
  cv_.notify_all();
}

bool Recording::stopped() const {
  MutexLock lock(mu_);
  return stop_;
}

bool Recording::wait_for_stop(std::chrono::duration<double> period) {
  MutexLock lock(mu_);
  return cv_.wait_for(mu_, period, [this] {
    mu_.assert_held();
    return stop_;
  });
}

bool Recorder::begin(std::shared_ptr<Recording> rec) {
  for (;;) {
    // The current recording is asked outside the lock.
    std::shared_ptr<Recording> seen = current();
    if (seen && !seen->stopped()) return false;
    // `old` is declared before the lock, so the replaced recording is released after the lock is
    // dropped.
    std::shared_ptr<Recording> old;
    MutexLock lock(mu_);
    // stopped() was asked outside the lock; a changed current_ means that answer is stale, so the
    // loop retries instead of replacing a recording begun meanwhile.
    if (current_ != seen) continue;  // another began meanwhile: ask again
    old = std::exchange(current_, std::move(rec));
    return true;
  }
}

std::shared_ptr<Recording> Recorder::current() const {
  MutexLock lock(mu_);
  return current_;
}

bool Recorder::sampling() const {
  std::shared_ptr<Recording> rec = current();
  return rec && !rec->stopped();
}

std::optional<bool> Recorder::flag_save_video() const {
  MutexLock lock(mu_);
  return flag_save_video_;
}

void Recorder::set_flag_save_video(bool on) {
  MutexLock lock(mu_);
  flag_save_video_ = on;
}

std::size_t Recorder::sampled() const {
  std::shared_ptr<Recording> rec = current();
  return rec ? rec->size() : 0;
}

}  // namespace mylo::vistrel
