// BasOnMouse: marking points and closing a polygon with the mouse on an image
// window that shows one RGB-D frame ("basic on-mouse event callback
// manipulation").
//
// run_on_mouse() shows the frame's picture in a window and loops over passes:
// a cross-hair `line_thick` pixels wide follows the pointer across the whole
// picture, left-button presses leave markers, consecutive points are joined
// by sides. The polygon closes on space (option num_click below 1) or by
// itself once num_click points were clicked; at the closed prompt
//   space      accepts it: process_click_locs() runs, the points are reset and
//              a second prompt asks for enter (next image) or any other key
//              (draw another polygon);
//   backspace  drops the points (re-crop);
//   other keys keep the points and the closing side and go on collecting.
// Escape while collecting destroys every window and ends the process
// (status 0, through mylo::exit_process) without the stop hook.
//
// Options (flat configuration):
//   num_click   below 1: any number of points, closed by space; n >= 1: the
//               polygon also closes by itself at n points. Added as -1 by
//               load_params when absent.
//   line_thick  width of each cross-hair band and of the sides (required by
//               run_on_mouse); markers are line_thick + 1 thick.
//
// Subclasses override load_params and the hooks start_on_mouse,
// stop_on_mouse and process_click_locs. Everything runs on the caller's
// thread: the window interface calls on_mouse only inside a key wait, on the
// waiting thread, so nothing is locked.
#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mylo/basic/ostrel/basobj.hpp"
#include "mylo/utils/tramble/values/value.hpp"

namespace mylo::pelorn {

using omnivel::CFG;
using omnivel::RGBD;

class MYLO_API BasOnMouse : public virtual ostrel::BasObj {
 public:
  // A window may still hold this object's callback: it is switched off.
  ~BasOnMouse() override;

  // Position (x, y) of the latest left-button press; (0, 0) after init_locs.
  cv::Point click_loc{0, 0};
  // The presses since the last reset, in press order: the polygon's corners.
  std::vector<cv::Point> click_locs;
  // Position of the latest pointer movement; (0, 0) after init_locs.
  cv::Point mouse_loc{0, 0};
  // The picture run_on_mouse shows: the frame's display picture in the
  // window's blue-green-red order (a start hook may replace it).
  cv::Mat im;
  // The image info record of `im` (a dict, in this key order): "filename"
  // (the filename argument + ".png"), "width", "height", "depth" (channels),
  // each number as decimal text. None until run_on_mouse.
  Value im_info;
  // True while run_on_mouse collects; a start hook may clear it to skip the
  // frame (no window, no prompt; the stop hook still runs).
  bool process_this_image = false;

  // BasObj's load step, then init_locs(), then num_click = -1 when the
  // configuration has no num_click.
  void load_params(std::shared_ptr<CFG> args) override;
  // click_loc = (0, 0), click_locs = empty, mouse_loc = (0, 0).
  virtual void init_locs();
  // The mouse callback: a pointer move sets mouse_loc; a left-button press
  // sets click_loc and appends it to click_locs; other events change
  // nothing. `flags` is not used.
  virtual void on_mouse(int event, int x, int y, int flags);

  // Hooks. The base versions print one line each and return nothing.
  // Run once before the window opens, with the picture and the name stem
  // ("On-mouse started ..."). The result is not used by run_on_mouse.
  virtual Value start_on_mouse(const cv::Mat& im, const std::string& filename);
  // Run once after the loop, unless the process ends ("On-mouse stop ...").
  virtual void stop_on_mouse(const std::shared_ptr<RGBD>& rgbd, const std::string& filename);
  // Run when the user accepts a closed polygon; the points are in
  // click_locs, `im` is the picture shown (the member im). The result is
  // not used by run_on_mouse ("Processing click-locs ...").
  virtual std::optional<cv::Mat> process_click_locs(const std::shared_ptr<RGBD>& rgbd, const cv::Mat& im);

  // The interactive loop (see above) on the frame `rgbd` in the window
  // `title`; `filename` names the picture in im_info. ValueError for a
  // frame without images or a picture whose elements are not integers
  // (before the start hook); AttributeError without configuration or
  // without line_thick (after the start hook, before the window opens).
  // Errors of the hooks pass unchanged.
  virtual void run_on_mouse(const std::shared_ptr<RGBD>& rgbd, const std::string& title = "viewer",
                            const std::string& filename = "unnamed");

 protected:
  // The steps of one pass, for subclasses and measurements.
  // A copy of `im_temp` with the cross-hair (0, 0, vmax) at `at`: columns
  // x - line_thick / 2 .. and rows y - line_thick / 2 .., line_thick wide,
  // clipped to the picture.
  static cv::Mat cross_hair_picture(const cv::Mat& im_temp, cv::Point at, int line_thick, double vmax);
  // Draws into `im_temp` the marker of `last` (when `pts` is not empty) and
  // the sides from point `first` on between consecutive points of `pts`, in
  // (0, vmax, 0).
  static void draw_click_locs(cv::Mat& im_temp, const std::vector<cv::Point>& pts, std::size_t first,
                              cv::Point last, int line_thick, double vmax);

 private:
  // The object the window's callback reaches: made by run_on_mouse for this
  // object (a copy makes its own), null once the object is gone.
  std::shared_ptr<BasOnMouse*> self_;
};

}  // namespace mylo::pelorn
