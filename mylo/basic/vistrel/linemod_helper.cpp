/*
 * Keeps the registered LineMOD helper factory in one function-local slot behind a mutex; setting
 * swaps in the new factory and returns the old one, reading returns a copy.
 */
#include "mylo/basic/vistrel/linemod_helper.hpp"

#include <mutex>
#include <utility>

namespace mylo::vistrel {

namespace {

std::mutex g_factory_mu;
LineModFactory& factory_slot() {
  static LineModFactory f;
  return f;
}

}  // namespace

LineModHelper::~LineModHelper() = default;

LineModFactory set_linemod_factory(LineModFactory factory) {
  std::lock_guard lk(g_factory_mu);
  return std::exchange(factory_slot(), std::move(factory));
}

LineModFactory linemod_factory() {
  std::lock_guard lk(g_factory_mu);
  return factory_slot();
}

}  // namespace mylo::vistrel
