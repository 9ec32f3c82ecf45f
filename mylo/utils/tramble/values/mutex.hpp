// A mutex clang can check: the thread-safety annotations (-Wthread-safety)
// and a std::mutex carrying them. Under GCC the annotations are empty.
//
//   class Counter {
//    public:
//     void add() MYLO_EXCLUDES(mu_) { mylo::MutexLock lock(mu_); ++n_; }
//    private:
//     void add_locked() MYLO_REQUIRES(mu_) { ++n_; }
//     mylo::Mutex mu_;
//     int n_ MYLO_GUARDED_BY(mu_) = 0;
//   };
//
// Waiting on a condition: std::condition_variable_any takes the Mutex
// itself (`cv.wait(mu_, pred)` with `mu_` held through a MutexLock).
#pragma once

#include <mutex>

#if defined(__clang__)
#define MYLO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define MYLO_THREAD_ANNOTATION(x)
#endif

#define MYLO_CAPABILITY(x) MYLO_THREAD_ANNOTATION(capability(x))
#define MYLO_SCOPED_CAPABILITY MYLO_THREAD_ANNOTATION(scoped_lockable)
#define MYLO_GUARDED_BY(x) MYLO_THREAD_ANNOTATION(guarded_by(x))
#define MYLO_PT_GUARDED_BY(x) MYLO_THREAD_ANNOTATION(pt_guarded_by(x))
#define MYLO_ACQUIRED_BEFORE(...) MYLO_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define MYLO_ACQUIRED_AFTER(...) MYLO_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define MYLO_REQUIRES(...) MYLO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define MYLO_ACQUIRE(...) MYLO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define MYLO_RELEASE(...) MYLO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define MYLO_TRY_ACQUIRE(...) MYLO_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define MYLO_EXCLUDES(...) MYLO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define MYLO_ASSERT_CAPABILITY(x) MYLO_THREAD_ANNOTATION(assert_capability(x))
#define MYLO_RETURN_CAPABILITY(x) MYLO_THREAD_ANNOTATION(lock_returned(x))
#define MYLO_NO_THREAD_SAFETY_ANALYSIS MYLO_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace mylo {

// std::mutex with the capability annotations. Lockable, so the standard
// lock types and std::condition_variable_any take it too (those are not
// checked; prefer MutexLock).
class MYLO_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() MYLO_ACQUIRE() { mu_.lock(); }
  void unlock() MYLO_RELEASE() { mu_.unlock(); }
  bool try_lock() MYLO_TRY_ACQUIRE(true) { return mu_.try_lock(); }

  // For the analysis: the caller holds the mutex (where the analysis cannot
  // see it, e.g. inside a condition-variable predicate).
  void assert_held() const MYLO_ASSERT_CAPABILITY(this) {}

 private:
  std::mutex mu_;
};

// Holds `mu` for its scope.
class MYLO_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) MYLO_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() MYLO_RELEASE() { mu_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

}  // namespace mylo
