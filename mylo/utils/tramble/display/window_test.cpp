/*
 * Checks the mouse side of ScriptedWindows. Queued events reach their window's callback only
 * inside wait_key, in script order, and each wait takes the events up to the next scripted key.
 * Removing a callback or destroying its window drops later events, and a callback may call back
 * into the same object. calls() is compared to show what gets logged.
 */
#include "mylo/utils/tramble/display/window.hpp"

#include <gtest/gtest.h>

#include <opencv2/highgui.hpp>  // event codes only
#include <string>
#include <vector>

namespace {

using mylo::tramble::ScriptedWindows;

// Mouse events reach the callback of their window inside wait_key, in
// script order, and each wait returns the next key.
TEST(ScriptedWindowsMouse, EventsAreDeliveredInsideKeyWaits) {
  ScriptedWindows win;
  std::vector<std::string> seen;
  win.named_window("a", 0);
  win.named_window("b", 0);
  win.set_mouse_callback("a", [&](int e, int x, int y, int f) {
    seen.push_back("a " + std::to_string(e) + " " + std::to_string(x) + " " + std::to_string(y) + " " +
                   std::to_string(f));
  });
  win.push_mouse("a", cv::EVENT_MOUSEMOVE, 3, 4);
  win.push_mouse("b", cv::EVENT_LBUTTONDOWN, 1, 1);  // no callback: dropped
  win.push_mouse("a", cv::EVENT_LBUTTONDOWN, 5, 6, cv::EVENT_FLAG_LBUTTON);
  // Ends the first wait without a key, so the two events before it are delivered there and the
  // LBUTTONUP waits for the second.
  win.push_key(-1);
  win.push_mouse("a", cv::EVENT_LBUTTONUP, 7, 8);
  win.push_key(' ');
  // Queued after the last key: the third wait delivers it and then, finding the script used up,
  // returns -1.
  win.push_mouse("a", cv::EVENT_MOUSEMOVE, 9, 9);
  EXPECT_TRUE(seen.empty()) << "nothing is delivered outside a key wait";

  EXPECT_EQ(win.wait_key(10), -1);
  // In OpenCV's codes MOUSEMOVE is 0, LBUTTONDOWN 1, LBUTTONUP 4 and EVENT_FLAG_LBUTTON 1; the
  // event for "b" left no trace.
  EXPECT_EQ(seen, (std::vector<std::string>{"a 0 3 4 0", "a 1 5 6 1"}));
  EXPECT_EQ(win.wait_key(0), ' ');
  EXPECT_EQ(seen.back(), "a 4 7 8 0");
  // The script's tail: the event, then no key.
  EXPECT_EQ(win.wait_key(10), -1);
  EXPECT_EQ(seen.back(), "a 0 9 9 0");
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_EQ(win.wait_key(10), -1);

  const std::vector<std::string> calls = win.calls();
  // Dropped events are not logged: only the delivered "mouse a" entries appear, each right after
  // the wait that delivered it.
  const std::vector<std::string> expected{"named_window a 0", "named_window b 0", "set_mouse_callback a",
                                          "wait_key 10",      "mouse a 0 3 4 0",  "mouse a 1 5 6 1",
                                          "wait_key 0",       "mouse a 4 7 8 0",  "wait_key 10",
                                          "mouse a 0 9 9 0",  "wait_key 10"};
  EXPECT_EQ(calls, expected);
}

TEST(ScriptedWindowsMouse, RemovedAndDestroyedWindowsLoseTheCallback) {
  ScriptedWindows win;
  int hits = 0;
  auto count = [&](int, int, int, int) { ++hits; };
  const auto click = [&](const std::string& title) {
    win.push_mouse(title, cv::EVENT_LBUTTONDOWN, 0, 0);
    win.wait_key(1);
  };
  win.set_mouse_callback("w", count);
  click("w");
  EXPECT_EQ(hits, 1);
  win.set_mouse_callback("w", nullptr);
  click("w");
  EXPECT_EQ(hits, 1);
  win.set_mouse_callback("w", count);
  win.destroy_window("w");
  click("w");
  win.set_mouse_callback("w", count);
  win.set_mouse_callback("v", count);
  win.destroy_all_windows();
  click("w");
  click("v");
  EXPECT_EQ(hits, 1);
  // The log so far holds the set, the first wait, its delivered click and then this removal at
  // index 3.
  EXPECT_EQ(win.calls()[3], "set_mouse_callback w none");
}

// A callback may use the windows it is called from (as a real one may show a
// picture) without a deadlock.
TEST(ScriptedWindowsMouse, CallbackMayUseTheWindows) {
  ScriptedWindows win;
  win.set_mouse_callback("w",
                         [&](int, int x, int, int) { win.show("w", cv::Mat(1, 1, CV_8U, cv::Scalar(x))); });
  win.push_mouse("w", cv::EVENT_MOUSEMOVE, 42, 0);
  EXPECT_EQ(win.wait_key(1), -1);
  // The callback ran inside wait_key and its show created the window, storing a 1x1 image whose
  // value is the event's x.
  EXPECT_EQ(win.windows().at("w").image.at<std::uint8_t>(0, 0), 42);
}

}  // namespace
