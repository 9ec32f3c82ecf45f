/*
 * Checks Mutex and MutexLock across threads. Counter bumps a guarded count under a MutexLock and
 * notifies a condition_variable_any that waits on the Mutex itself. Four threads each add 1000
 * while the main thread waits for 4000, and a second test shows try_lock failing from another
 * thread.
 */
#include "mylo/utils/tramble/values/mutex.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>
#include <vector>

namespace mylo {
namespace {

class Counter {
 public:
  void add() MYLO_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    add_locked();
    changed_.notify_all();
  }
  // Waits until the count reaches `n`.
  void wait_for(int n) MYLO_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    changed_.wait(mu_, [&] {
      // The wait calls the predicate with mu_ held, which the analysis cannot see; this tells it
      // so n_ may be read.
      mu_.assert_held();
      return n_ >= n;
    });
  }
  int get() MYLO_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return n_;
  }

 private:
  void add_locked() MYLO_REQUIRES(mu_) { ++n_; }
  Mutex mu_;
  std::condition_variable_any changed_;
  int n_ MYLO_GUARDED_BY(mu_) = 0;
};

TEST(Mutex, GuardsAcrossThreadsAndWaitsOnConditions) {
  Counter c;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) c.add();
    });
  c.wait_for(4000);
  for (auto& t : threads) t.join();
  EXPECT_EQ(c.get(), 4000);
}

TEST(Mutex, TryLockFailsWhileHeld) {
  Mutex mu;
  MutexLock lock(mu);
  std::thread([&] { EXPECT_FALSE(mu.try_lock()); }).join();
}

}  // namespace
}  // namespace mylo
