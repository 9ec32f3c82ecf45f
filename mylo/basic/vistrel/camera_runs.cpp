/*
 * Keeps each camera entry's loop state in a map keyed by the entry's address, created on first
 * touch, so the button and loop methods can be called on an entry never seen before. Every public
 * method holds the one mutex for its whole body, so a change to the entry's on flag and the claim
 * or release of loop_running happen together. The button methods (begin_run, camera_started,
 * pause, resume, begin_stop, camera_stopped) and the loop methods (claim_loop, next_pass,
 * pass_failed, loop_not_started) meet only through loop_running, started and session.
 */
#include "mylo/basic/vistrel/camera_runs.hpp"

#include <utility>

namespace mylo::vistrel {

// operator[] inserts a default Run (no loop, not started, session 0, empty commands) for an
// address not yet in the map.
CameraRuns::Run& CameraRuns::run_locked(const GuiModule& sensor) { return runs_[&sensor]; }

// Test-and-set: only the caller that turns loop_running from false to true gets true; calls after
// it get false until next_pass, pass_failed or loop_not_started clears the flag.
bool CameraRuns::claim_locked(Run& run) {
  if (run.loop_running) return false;
  run.loop_running = true;
  return true;
}

void CameraRuns::set_commands(const GuiModule& sensor, Commands commands) {
  MutexLock lock(mu_);
  run_locked(sensor).commands = std::move(commands);
}

CameraRuns::Commands CameraRuns::commands(const GuiModule& sensor) const {
  MutexLock lock(mu_);
  auto it = runs_.find(&sensor);
  // A lookup, not run_locked, so reading never adds an entry; an unknown entry yields empty
  // commands.
  return it == runs_.end() ? Commands{} : it->second.commands;
}

void CameraRuns::begin_run(const GuiModule& sensor) {
  MutexLock lock(mu_);
  Run& run = run_locked(sensor);
  // The session bump makes pass_failed return false for a pass the previous camera had begun.
  run.started = false;
  ++run.session;
}

bool CameraRuns::camera_started(GuiModule& sensor) {
  MutexLock lock(mu_);
  Run& run = run_locked(sensor);
  // The flags are set before the claim, so when a loop already runs and the claim returns false,
  // that loop still sees on at its next pass and goes on.
  run.started = true;
  sensor.flag_get_data = true;
  sensor.on = true;
  return claim_locked(run);
}

void CameraRuns::pause(GuiModule& sensor) {
  MutexLock lock(mu_);
  sensor.on = false;
}

bool CameraRuns::resume(GuiModule& sensor) {
  MutexLock lock(mu_);
  Run& run = run_locked(sensor);
  // Before any camera_started, or after camera_stopped, on is left as it was.
  if (!run.started) return false;
  sensor.on = true;
  return claim_locked(run);
}

void CameraRuns::begin_stop(GuiModule& sensor) {
  MutexLock lock(mu_);
  sensor.on = false;
  // loop_running stays set; the loop clears it itself when next_pass finds on cleared.
  ++run_locked(sensor).session;
}

void CameraRuns::camera_stopped(const GuiModule& sensor) {
  MutexLock lock(mu_);
  run_locked(sensor).started = false;
}

bool CameraRuns::claim_loop(const GuiModule& sensor) {
  MutexLock lock(mu_);
  return claim_locked(run_locked(sensor));
}

void CameraRuns::loop_not_started(const GuiModule& sensor) {
  MutexLock lock(mu_);
  run_locked(sensor).loop_running = false;
}

std::optional<std::uint64_t> CameraRuns::next_pass(const GuiModule& sensor) {
  MutexLock lock(mu_);
  Run& run = run_locked(sensor);
  // An unset on counts as off. Clearing loop_running under the lock that resume claims under means
  // a resume after this claims a new loop, while one before it has already set on, so this loop
  // goes on.
  if (!sensor.on.load().value_or(false)) {
    run.loop_running = false;
    return std::nullopt;
  }
  return run.session;
}

bool CameraRuns::pass_failed(const GuiModule& sensor, std::uint64_t session) {
  MutexLock lock(mu_);
  Run& run = run_locked(sensor);
  // For example, next_pass returns session 1, begin_stop makes it 2, and pass_failed(1) returns
  // false, leaving the loop running.
  if (run.session != session) return false;
  run.loop_running = false;
  return true;
}

bool CameraRuns::stop_for_close(GuiModule& sensor) {
  MutexLock lock(mu_);
  auto it = runs_.find(&sensor);
  // find rather than run_locked, so closing never creates an entry.
  if (it == runs_.end()) return false;
  if (sensor.on.load()) sensor.on = false;
  ++it->second.session;
  // Returns the old started and leaves it false, so a second close of the same entry returns
  // false.
  return std::exchange(it->second.started, false);
}

bool CameraRuns::loop_running(const GuiModule& sensor) const {
  MutexLock lock(mu_);
  auto it = runs_.find(&sensor);
  return it != runs_.end() && it->second.loop_running;
}

bool CameraRuns::started(const GuiModule& sensor) const {
  MutexLock lock(mu_);
  auto it = runs_.find(&sensor);
  return it != runs_.end() && it->second.started;
}

std::shared_ptr<const CameraRuns::LastRun> CameraRuns::last_run() const {
  MutexLock lock(mu_);
  return last_run_;
}

void CameraRuns::set_just_executed(std::shared_ptr<GuiModule> module,
                                   std::optional<std::int64_t> method_ind) {
  // The record is built before locking, and it is declared before the lock, so the replaced record
  // is released after the lock is dropped.
  std::shared_ptr<const LastRun> fresh =
      std::make_shared<const LastRun>(LastRun{std::move(module), method_ind});
  MutexLock lock(mu_);
  last_run_.swap(fresh);
}

}  // namespace mylo::vistrel
