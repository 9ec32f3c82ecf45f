// Timer: a stopwatch of labelled time stamps.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "mylo/utils/tramble/values/export.hpp"

namespace mylo::tramble {

class MYLO_API Timer {
 public:
  // Wall-clock stamps in seconds; times[0] is the start.
  std::vector<double> times;
  // labels[k] names the interval times[k] .. times[k + 1]; "NaN" = unnamed.
  std::vector<std::string> labels;

  Timer();

  // Starts again from now: one stamp, no labels.
  void reset();
  // Number of stamps.
  std::size_t len() const { return times.size(); }
  // Adds a stamp now, ending an interval named `label`.
  void add_time(std::string_view label = "NaN");
  // add_time(label), then the seconds of the interval it ends.
  double pin_time(std::string_view label = "NaN");
  // Seconds from the first stamp to the last; adds a stamp "NaN" first when
  // there is only one.
  double run_time();
  // 1 / run_time(). ZeroDivisionError when the run time is exactly 0.
  double fps();
  // "Total:<ms>ms" below one second, else "Total:<s.ss>s".
  std::string run_time_str();
  // The named intervals ("<label>:<ms>ms-" or "<label>:<s.ss>s-") followed by
  // run_time_str(), the total from the first stamp to the last.
  std::string pin_times_str();
  // Seconds of the first interval named `label`. ValueError when none is.
  double get_pinned_time(std::string_view label) const;
};

}  // namespace mylo::tramble
