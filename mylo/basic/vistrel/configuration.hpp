// The viewer's configuration: the sectioned configuration (args_), the
// flat one made from it (args) and the work space cut from it.
//
// Safe from any thread: one mutex, held only while a field is read or
// replaced (and while an edit changes its own copy); nothing else is
// called with it held. What it hands out is never changed afterwards:
// an edit changes a copy, which then replaces the sectioned
// configuration, and the flat one is replaced whole.
#pragma once

#include <memory>
#include <utility>

#include "mylo/utils/tramble/config/cfg.hpp"
#include "mylo/utils/tramble/geometry/workspace.hpp"
#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/mutex.hpp"

namespace mylo::vistrel {

class MYLO_API Configuration {
 public:
  // The sectioned configuration as it stands (null before the viewer has
  // read one).
  std::shared_ptr<const tramble::CFG> sections() const MYLO_EXCLUDES(mu_);
  // Replaces the sectioned configuration whole.
  void set_sections(std::shared_ptr<tramble::CFG> cfg) MYLO_EXCLUDES(mu_);
  // Changes the sectioned configuration: `change` gets a copy, which then
  // takes its place, also when `change` throws part-way (as an edit in
  // place would have left it). Edits run one at a time; `change` touches
  // the copy only. AttributeError before a configuration is read.
  template <class F>
  void edit(F&& change) MYLO_EXCLUDES(mu_);

  // The flat configuration (null before the first flatten()).
  std::shared_ptr<tramble::CFG> args() const MYLO_EXCLUDES(mu_);
  void set_args(std::shared_ptr<tramble::CFG> flat) MYLO_EXCLUDES(mu_);
  // Replaces the flat configuration with `fresh` if it is still
  // `expected`; false (and nothing changes) when it is not.
  bool replace_args(const std::shared_ptr<tramble::CFG>& expected, std::shared_ptr<tramble::CFG> fresh)
      MYLO_EXCLUDES(mu_);
  // The flat configuration made anew from the sectioned one (always an
  // object of its own), stored and returned.
  std::shared_ptr<tramble::CFG> flatten() MYLO_EXCLUDES(mu_);

  // The crop region applied to frames; null: none.
  std::shared_ptr<const tramble::WorkSpace> workspace() const MYLO_EXCLUDES(mu_);
  void set_workspace(std::shared_ptr<const tramble::WorkSpace> ws) MYLO_EXCLUDES(mu_);

 private:
  std::shared_ptr<tramble::CFG> copy_locked() const MYLO_REQUIRES(mu_);

  mutable Mutex mu_;
  std::shared_ptr<tramble::CFG> sections_ MYLO_GUARDED_BY(mu_);
  std::shared_ptr<tramble::CFG> args_ MYLO_GUARDED_BY(mu_);
  std::shared_ptr<const tramble::WorkSpace> workspace_ MYLO_GUARDED_BY(mu_);
};

template <class F>
void Configuration::edit(F&& change) {
  MutexLock lock(mu_);
  std::shared_ptr<tramble::CFG> work = copy_locked();
  struct Publish {
    std::shared_ptr<tramble::CFG>& field;
    std::shared_ptr<tramble::CFG>& work;
    ~Publish() { field = std::move(work); }
  } publish{sections_, work};
  std::forward<F>(change)(*work);
}

}  // namespace mylo::vistrel
