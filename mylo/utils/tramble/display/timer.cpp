/*
 * Implements Timer. Each stamp is wall-clock seconds since the system clock's epoch, and labels[k]
 * names the interval ending at stamp k + 1. The constructor and reset leave one stamp and no
 * labels, while add_time and pin_time append a stamp and a label. The queries take differences of
 * stamps; run_time, and through it fps and the text methods, first adds a stamp labelled "NaN"
 * when there are fewer than two.
 */
#include "mylo/utils/tramble/display/timer.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>

#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::tramble {

namespace {

double now_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// "<ms>ms" (milliseconds truncated toward zero) below one second, else
// "<s.ss>s".
std::string duration_text(double d) {
  // Adding 0.0 turns a -0 from trunc into +0. For example, 0.9999 gives 999.9, shown as "999ms"
  // rather than a rounded "1000ms".
  if (d < 1) return fmt::format("{:.0f}ms", std::trunc(1000 * d) + 0.0);
  return fmt::format("{:.2f}s", d);
}

}  // namespace

Timer::Timer() { reset(); }

void Timer::reset() {
  times = {now_seconds()};
  labels = {};
}

void Timer::add_time(std::string_view label) {
  times.push_back(now_seconds());
  labels.emplace_back(label);
}

double Timer::pin_time(std::string_view label) {
  add_time(label);
  return times[times.size() - 1] - times[times.size() - 2];
}

double Timer::run_time() {
  if (times.size() < 2) add_time("NaN");
  return times.back() - times.front();
}

double Timer::fps() {
  double t = run_time();
  if (t == 0) throw ZeroDivisionError("float division by zero");
  return 1.0 / t;
}

std::string Timer::run_time_str() { return "Total:" + duration_text(run_time()); }

std::string Timer::pin_times_str() {
  if (times.size() < 2) return run_time_str();
  std::string out;
  for (std::size_t k = 0; k + 1 < times.size() && k < labels.size(); ++k) {
    // Unnamed intervals are left out of the list but still count in the total.
    if (labels[k] == "NaN") continue;
    out += labels[k] + ":" + duration_text(times[k + 1] - times[k]) + "-";
  }
  return out + run_time_str();
}

double Timer::get_pinned_time(std::string_view label) const {
  for (std::size_t k = 0; k < labels.size() && k + 1 < times.size(); ++k) {
    if (labels[k] == label) return times[k + 1] - times[k];
  }
  throw ValueError("'" + std::string(label) + "' is not in list");
}

}  // namespace mylo::tramble
