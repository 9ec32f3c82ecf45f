// Screenshots of windows for GUI tests: the pixels an X window shows, read
// with XGetImage into a cv::Mat, and saved as PNG files to look at.
//
//   cv::Mat shot = mylo::testing::grab_window(std::stoul(tk.call({"winfo", "id", "."}), nullptr, 0));
//   mylo::testing::save_artefact(shot, "viewer_window");   // artefacts/viewer_window.png
//
// Let the window draw first (Tk's "update"). Parts of a window that are
// covered or off the screen read as undefined pixels.
#pragma once

#include <opencv2/core.hpp>
#include <string>

namespace mylo::testing {

// The window's content as 8-bit blue-green-red pixels, window-sized; empty
// when there is no display, no such window or its pixels cannot be read
// (not a true-colour visual).
cv::Mat grab_window(unsigned long window_id);

// The id of the first viewable window (depth first from the root) whose name
// is `name`, or 0 when there is none or no display.
unsigned long find_window(const std::string& name);

// Writes `im` as <folder>/<name>.png (the folder is made when missing) and
// returns the file's path.
std::string save_artefact(const cv::Mat& im, const std::string& name,
                          const std::string& folder = "artefacts");

}  // namespace mylo::testing
