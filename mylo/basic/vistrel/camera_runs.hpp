// The camera runs: per sensor entry, whether its acquisition loop runs,
// whether its camera is started and the session the Run and Stop presses
// count, with the commands of its row's buttons; and the record of the last
// Run press (entry and method), which the camera loops follow while "Hold"
// is ticked.
//
// One loop per camera entry: a loop is claimed only when none runs, and
// the entry's `on` flag is changed under the same mutex as the claim, so a
// loop that finds `on` cleared and one about to be claimed never miss each
// other. A Stop (and a Run) counts a new session: a pass that fails after
// that failed because its camera was stopped, which ends nothing.
//
// Safe from any thread: one mutex, held only while fields (and the
// entries' `on` and `flag_get_data` flags) are read or written; nothing
// else is called with it held. Entries are told apart by address; they
// live as long as the viewer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "mylo/basic/vistrel/gui_module.hpp"
#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/mutex.hpp"

namespace mylo::vistrel {

class MYLO_API CameraRuns {
 public:
  // The Tcl commands of a camera row's buttons.
  struct Commands {
    std::string run, stop, pause, resume;
  };
  // The entry and method of the last Run press, published together.
  struct LastRun {
    std::shared_ptr<GuiModule> module;
    std::optional<std::int64_t> method_ind;
  };

  void set_commands(const GuiModule& sensor, Commands commands) MYLO_EXCLUDES(mu_);
  Commands commands(const GuiModule& sensor) const MYLO_EXCLUDES(mu_);

  // ---- the row's buttons ---------------------------------------------------
  // Run, before the new camera starts: not started, a new session.
  void begin_run(const GuiModule& sensor) MYLO_EXCLUDES(mu_);
  // Run, once the camera streams: started, taking frames, `on`. True when
  // the caller must start the entry's loop (none runs; it is claimed).
  bool camera_started(GuiModule& sensor) MYLO_EXCLUDES(mu_);
  // Pause: `on` cleared; the loop ends at its next pass.
  void pause(GuiModule& sensor) MYLO_EXCLUDES(mu_);
  // Resume: `on` again when the camera is started (false and nothing
  // changes when it is not). True when the caller must start the loop.
  bool resume(GuiModule& sensor) MYLO_EXCLUDES(mu_);
  // Stop, before the camera's stop: `on` cleared, a new session.
  void begin_stop(GuiModule& sensor) MYLO_EXCLUDES(mu_);
  // The camera has stopped.
  void camera_stopped(const GuiModule& sensor) MYLO_EXCLUDES(mu_);

  // ---- the loop -------------------------------------------------------------
  // Claims the entry's loop: false when one runs already.
  bool claim_loop(const GuiModule& sensor) MYLO_EXCLUDES(mu_);
  // A claimed loop that could not be started.
  void loop_not_started(const GuiModule& sensor) MYLO_EXCLUDES(mu_);
  // Before each pass: the session the pass belongs to, or none (and the
  // loop is no longer running) when `on` is cleared.
  std::optional<std::uint64_t> next_pass(const GuiModule& sensor) MYLO_EXCLUDES(mu_);
  // A pass of `session` failed: true when the loop ends on it (and is no
  // longer running); false when a Run or Stop came meanwhile, which caused
  // the failure, and the loop goes on.
  bool pass_failed(const GuiModule& sensor, std::uint64_t session) MYLO_EXCLUDES(mu_);
  // The window closes: `on` cleared, a new session, not started. True when
  // the camera was started (the caller stops it). False for an entry never
  // seen.
  bool stop_for_close(GuiModule& sensor) MYLO_EXCLUDES(mu_);

  bool loop_running(const GuiModule& sensor) const MYLO_EXCLUDES(mu_);
  bool started(const GuiModule& sensor) const MYLO_EXCLUDES(mu_);

  // ---- the last Run press ------------------------------------------------------
  std::shared_ptr<const LastRun> last_run() const MYLO_EXCLUDES(mu_);
  void set_just_executed(std::shared_ptr<GuiModule> module, std::optional<std::int64_t> method_ind)
      MYLO_EXCLUDES(mu_);
  std::shared_ptr<GuiModule> just_executed_module() const { return last_run()->module; }
  std::optional<std::int64_t> just_executed_method_ind() const { return last_run()->method_ind; }

 private:
  struct Run {
    bool loop_running = false;  // a loop is claimed and has not yet decided to end
    bool started = false;       // the entry's worker has a started camera
    std::uint64_t session = 0;  // counts the Run and Stop presses
    Commands commands;
  };
  Run& run_locked(const GuiModule& sensor) MYLO_REQUIRES(mu_);
  bool claim_locked(Run& run) MYLO_REQUIRES(mu_);

  mutable Mutex mu_;
  std::map<const GuiModule*, Run> runs_ MYLO_GUARDED_BY(mu_);
  std::shared_ptr<const LastRun> last_run_ MYLO_GUARDED_BY(mu_) = std::make_shared<const LastRun>();
};

}  // namespace mylo::vistrel
