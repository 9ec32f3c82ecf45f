// Background work with an owner. A TaskGroup starts each piece of work on a
// thread of its own and keeps it until it ends; its owner closes the group
// when it goes away: no new task starts, every running one is waited for
// within a bound and joined, and one still running past the bound is named
// on standard error (and let go) instead of hanging its owner.
//
//   TaskGroup tasks("viewer");
//   tasks.start("folder run", [] { ... });   // false once closed
//   tasks.close(std::chrono::seconds(2));    // joins, or names what is stuck
//
// Safe to use from any thread, a task's own included: a task may start
// others, and a task that closes its group waits for all but itself.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mylo/utils/tramble/values/export.hpp"

namespace mylo::vistrel {

class MYLO_API TaskGroup {
 public:
  // `owner` begins the lines that name stuck tasks.
  explicit TaskGroup(std::string owner);
  // Closes the group with the default bound (see close).
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs `body` on a new thread as the task `name`. An exception leaving
  // `body` is printed as "<tag> <error>". False, and nothing started, once
  // the group is closed.
  bool start(std::string name, std::function<void()> body);
  // Waits until no task runs, at most `bound`; true when none runs.
  bool wait_idle(std::chrono::milliseconds bound);
  // The names of the tasks running now, in start order.
  std::vector<std::string> running() const;
  // Refuses new tasks, waits at most `bound` for the running ones and joins
  // them. Each task still running then is named on standard error
  // ("<owner>: <name> still running, not waited for") and let go; their
  // names are returned. Later calls return at once.
  std::vector<std::string> close(std::chrono::milliseconds bound = kDefaultBound);
  bool closed() const;
  // The owner asks its tasks to end: work that walks in steps reads
  // stopping() at each and ends. New tasks still start until close().
  void request_stop();
  bool stopping() const;

  static constexpr std::chrono::milliseconds kDefaultBound{2000};

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::atomic<bool> stopping_{false};
};

}  // namespace mylo::vistrel
