// The task group: each task's thread is kept with its name and a mark set
// when its body has ended; finished threads are joined by the next start,
// wait or close. What a task's thread touches lives in a Shared block the
// thread holds, so a task let go at close never outlives it.
#include "mylo/basic/vistrel/task_group.hpp"

#include <fmt/core.h>

#include <condition_variable>
#include <cstdio>
#include <list>
#include <thread>
#include <utility>

#include "mylo/basic/vistrel/internal/worker_calls.hpp"
#include "mylo/utils/tramble/values/mutex.hpp"

namespace mylo::vistrel {

struct TaskGroup::Shared {
  struct Task {
    std::string name;
    std::thread thread;
    bool done = false;  // (Shared::mu) the body has ended
  };

  explicit Shared(std::string o) : owner(std::move(o)) {}

  // Joins the tasks that have ended; returns their threads to be joined
  // outside the lock.
  std::vector<std::thread> take_finished() MYLO_REQUIRES(mu) {
    std::vector<std::thread> out;
    for (auto it = tasks.begin(); it != tasks.end();) {
      if ((*it)->done) {
        out.push_back(std::move((*it)->thread));
        it = tasks.erase(it);
      } else {
        ++it;
      }
    }
    return out;
  }

  // True when every task but the calling thread's own has ended.
  bool all_done() const MYLO_REQUIRES(mu) {
    const std::thread::id self = std::this_thread::get_id();
    for (const auto& t : tasks)
      if (!t->done && t->thread.get_id() != self) return false;
    return true;
  }

  const std::string owner;
  mutable Mutex mu;
  std::condition_variable_any cv;
  std::list<std::shared_ptr<Task>> tasks MYLO_GUARDED_BY(mu);
  bool closed MYLO_GUARDED_BY(mu) = false;
};

namespace {

void join_all(std::vector<std::thread>& threads) {
  for (std::thread& t : threads)
    if (t.joinable()) t.join();
}

}  // namespace

TaskGroup::TaskGroup(std::string owner) : shared_(std::make_shared<Shared>(std::move(owner))) {}

TaskGroup::~TaskGroup() { close(); }

bool TaskGroup::start(std::string name, std::function<void()> body) {
  std::vector<std::thread> finished;
  {
    MutexLock lock(shared_->mu);
    if (shared_->closed) return false;
    finished = shared_->take_finished();
    auto task = std::make_shared<Shared::Task>();
    task->name = std::move(name);
    shared_->tasks.push_back(task);
    // The thread starts with the lock held: it marks its task done only
    // after the task holds its thread.
    task->thread = std::thread([shared = shared_, task, body = std::move(body)]() mutable {
      try {
        body();
      } catch (...) {
        internal::report_current();
      }
      body = nullptr;  // what the body held goes before the task counts as done
      MutexLock lock(shared->mu);
      task->done = true;
      shared->cv.notify_all();
    });
  }
  join_all(finished);
  return true;
}

bool TaskGroup::wait_idle(std::chrono::milliseconds bound) {
  std::vector<std::thread> finished;
  bool idle = false;
  {
    MutexLock lock(shared_->mu);
    idle = shared_->cv.wait_for(shared_->mu, bound, [this] {
      shared_->mu.assert_held();
      return shared_->all_done();
    });
    finished = shared_->take_finished();
  }
  join_all(finished);
  return idle;
}

std::vector<std::string> TaskGroup::running() const {
  MutexLock lock(shared_->mu);
  std::vector<std::string> out;
  for (const auto& t : shared_->tasks)
    if (!t->done) out.push_back(t->name);
  return out;
}

void TaskGroup::request_stop() { stopping_ = true; }

bool TaskGroup::stopping() const { return stopping_.load(); }

bool TaskGroup::closed() const {
  MutexLock lock(shared_->mu);
  return shared_->closed;
}

std::vector<std::string> TaskGroup::close(std::chrono::milliseconds bound) {
  std::vector<std::thread> finished;
  std::vector<std::string> stuck;
  {
    MutexLock lock(shared_->mu);
    if (shared_->closed && shared_->tasks.empty()) return {};
    shared_->closed = true;
    shared_->cv.wait_for(shared_->mu, bound, [this] {
      shared_->mu.assert_held();
      return shared_->all_done();
    });
    finished = shared_->take_finished();
    for (auto& t : shared_->tasks) {
      // A task closing its own group is not waited for, nor named.
      if (t->thread.get_id() != std::this_thread::get_id()) stuck.push_back(t->name);
      // Let go: the thread keeps the shared block and its task alive
      // until it ends.
      t->thread.detach();
    }
    shared_->tasks.clear();
  }
  join_all(finished);
  for (const auto& name : stuck)
    std::fprintf(stderr, "%s\n",
                 fmt::format("{}: {} still running, not waited for", shared_->owner, name).c_str());
  if (!stuck.empty()) std::fflush(stderr);
  return stuck;
}

}  // namespace mylo::vistrel
