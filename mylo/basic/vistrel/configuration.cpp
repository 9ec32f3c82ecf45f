/*
 * Hands out and replaces the viewer's sectioned configuration, flat configuration and work space,
 * each held through a shared pointer. The mutex is held only while a pointer is read or replaced,
 * so callers get whole snapshots. edit (in the header) uses copy_locked, and flatten stores its
 * result as args_.
 */
#include "mylo/basic/vistrel/configuration.hpp"

#include <utility>

#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::vistrel {

std::shared_ptr<const tramble::CFG> Configuration::sections() const {
  MutexLock lock(mu_);
  return sections_;
}

void Configuration::set_sections(std::shared_ptr<tramble::CFG> cfg) {
  MutexLock lock(mu_);
  sections_ = std::move(cfg);
}

std::shared_ptr<tramble::CFG> Configuration::copy_locked() const {
  // edit and flatten both refuse to work before set_sections has supplied a configuration.
  if (!sections_) throw AttributeError("'BasGUI' object has no attribute 'args_'");
  return sections_->copy();
}

std::shared_ptr<tramble::CFG> Configuration::args() const {
  MutexLock lock(mu_);
  return args_;
}

void Configuration::set_args(std::shared_ptr<tramble::CFG> flat) {
  MutexLock lock(mu_);
  args_ = std::move(flat);
}

bool Configuration::replace_args(const std::shared_ptr<tramble::CFG>& expected,
                                 std::shared_ptr<tramble::CFG> fresh) {
  MutexLock lock(mu_);
  // Compares pointers, not contents: two equal but distinct configurations do not match.
  if (args_ != expected) return false;
  args_ = std::move(fresh);
  return true;
}

std::shared_ptr<tramble::CFG> Configuration::flatten() {
  MutexLock lock(mu_);
  if (!sections_) throw AttributeError("'BasGUI' object has no attribute 'args_'");
  std::shared_ptr<tramble::CFG> flat = sections_->flatten();
  // A flat configuration flattens to itself.
  if (flat == sections_) flat = flat->copy();
  args_ = flat;
  return flat;
}

std::shared_ptr<const tramble::WorkSpace> Configuration::workspace() const {
  MutexLock lock(mu_);
  return workspace_;
}

void Configuration::set_workspace(std::shared_ptr<const tramble::WorkSpace> ws) {
  MutexLock lock(mu_);
  workspace_ = std::move(ws);
}

}  // namespace mylo::vistrel
