/*
 * Tests Timer. with_stamps overwrites a new timer's stamps and labels, so texts and durations can
 * be checked with fixed numbers instead of clock readings.
 */
#include "mylo/utils/tramble/display/timer.hpp"

#include <gtest/gtest.h>

#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::tramble {
namespace {

// A timer with the given stamps and labels.
Timer with_stamps(std::vector<double> times, std::vector<std::string> labels) {
  Timer t;
  t.times = std::move(times);
  t.labels = std::move(labels);
  return t;
}

TEST(Timer, NewTimerAndRunTime) {
  Timer t;
  EXPECT_EQ(t.len(), 1u);
  EXPECT_TRUE(t.labels.empty());
  // The first run_time on a one-stamp timer adds a stamp labelled NaN.
  double first = t.run_time();
  EXPECT_EQ(t.len(), 2u);
  EXPECT_EQ(t.labels, std::vector<std::string>{"NaN"});
  EXPECT_GE(first, 0);
  EXPECT_EQ(t.run_time(), first);  // no clock reading once two stamps exist
  EXPECT_EQ(t.len(), 2u);
}

TEST(Timer, PinTimeAndGetPinnedTime) {
  Timer t;
  double d = t.pin_time("predict_time");
  EXPECT_EQ(t.len(), 2u);
  EXPECT_EQ(t.labels.back(), "predict_time");
  EXPECT_EQ(t.get_pinned_time("predict_time"), d);
  t.add_time();
  EXPECT_EQ(t.labels.back(), "NaN");

  Timer s = with_stamps({0, 1, 3, 6, 10}, {"a", "NaN", "a", "NaN"});
  // The first interval labelled a runs from 0 to 1. NaN can be looked up too, giving the interval
  // from 1 to 3.
  EXPECT_EQ(s.get_pinned_time("a"), 1);
  EXPECT_EQ(s.get_pinned_time("NaN"), 2);
  EXPECT_THROW(s.get_pinned_time("b"), ValueError);
}

TEST(Timer, DurationTexts) {
  struct Case {
    double total;
    const char* text;
  };
  // Milliseconds are truncated: 0.0157 gives 15, not 16, and 0.9999 gives 999. From 1.0 upward the
  // seconds form with two decimals applies.
  for (auto c : {Case{0.0157, "Total:15ms"}, Case{0.9999, "Total:999ms"}, Case{1.0, "Total:1.00s"},
                 Case{1.5, "Total:1.50s"}, Case{0.0, "Total:0ms"}, Case{123.456, "Total:123.46s"}}) {
    Timer t = with_stamps({100, 100 + c.total}, {"NaN"});
    EXPECT_EQ(t.run_time_str(), c.text) << c.total;
  }
}

TEST(Timer, PinTimesStr) {
  Timer t = with_stamps({0, 0.0032, 0.0157}, {"NaN", "predict_time"});
  // The NaN interval is skipped. predict_time is 0.0157 − 0.0032 = 0.0125 s, shown as 12ms.
  EXPECT_EQ(t.pin_times_str(), "predict_time:12ms-Total:15ms");
  EXPECT_EQ(t.len(), 3u);

  Timer u = with_stamps({0, 0.9999, 2.0, 3.5}, {"load", "run", "save"});
  EXPECT_EQ(u.pin_times_str(), "load:999ms-run:1.00s-save:1.50s-Total:3.50s");

  // The total runs from the first stamp to the last, not to now.
  Timer v = with_stamps({5, 5.25}, {"x"});
  EXPECT_EQ(v.pin_times_str(), "x:250ms-Total:250ms");
  EXPECT_EQ(v.len(), 2u);
}

TEST(Timer, PinTimesStrOnNewTimerGivesTotalOnly) {
  Timer t;
  // With one stamp the text is the total alone, and run_time adds the NaN stamp.
  EXPECT_EQ(t.pin_times_str().rfind("Total:", 0), 0u);
  EXPECT_EQ(t.len(), 2u);
  EXPECT_EQ(t.labels, std::vector<std::string>{"NaN"});
}

TEST(Timer, Reset) {
  Timer t;
  t.add_time("a");
  t.add_time("b");
  t.reset();
  EXPECT_EQ(t.len(), 1u);
  EXPECT_TRUE(t.labels.empty());
  EXPECT_EQ(t.pin_times_str().find('-'), std::string::npos);
}

TEST(Timer, Fps) {
  Timer t = with_stamps({10, 10.5}, {"NaN"});
  EXPECT_EQ(t.fps(), 2.0);
  // A second call gives the same value, because no stamp is added once two exist.
  EXPECT_EQ(t.fps(), 2.0);
  Timer z = with_stamps({10, 10}, {"NaN"});
  // Equal stamps make the run time exactly 0.
  EXPECT_THROW(z.fps(), ZeroDivisionError);
}

}  // namespace
}  // namespace mylo::tramble
