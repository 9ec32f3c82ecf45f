/*
 * Runs an interactive point-picking loop on one RGB-D frame: the picture is put in window order
 * and shown with a cross-hair that follows the pointer, and left presses recorded by on_mouse are
 * joined into a polygon that closes on space or at num_click points. Each pass draws the
 * cross-hair on a copy of the working picture im_temp, shows it, adds only the new sides to
 * im_temp and waits 10 ms for a key. The start, process and stop hooks bracket the loop. The
 * window callback reaches the object through a shared pointer slot, so a callback that outlives
 * the object does nothing.
 */
#include "mylo/basic/pelorn/basonmouse.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iostream>
#include <limits>
#include <opencv2/highgui.hpp>  // window flags and event codes only; windows go through tramble
#include <opencv2/imgproc.hpp>

#include "mylo/utils/tramble/display/window.hpp"
#include "mylo/utils/tramble/values/arith.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/exit_hook.hpp"
#include "mylo/utils/tramble/values/process.hpp"

namespace mylo::pelorn {

namespace {

// The largest value of an integer element type.
double element_max(int depth) {
  // The result is vmax, the full channel value of the cross-hair and sides: for CV_8U it is 255,
  // which gives red (0, 0, 255) and green (0, 255, 0) in blue-green-red order. Other depths throw
  // here, before the start hook runs.
  switch (depth) {
    case CV_8U:
      return std::numeric_limits<std::uint8_t>::max();
    case CV_8S:
      return std::numeric_limits<std::int8_t>::max();
    case CV_16U:
      return std::numeric_limits<std::uint16_t>::max();
    case CV_16S:
      return std::numeric_limits<std::int16_t>::max();
    case CV_32S:
      return std::numeric_limits<std::int32_t>::max();
    default:
      throw ValueError("the picture's elements are not integers: no largest value for the cross-hair");
  }
}

// Ends the console line and makes it visible before a wait or a child
// program writes to the same terminal.
void print_line(const std::string& text) { std::cout << text << std::endl; }

}  // namespace

BasOnMouse::~BasOnMouse() {
  // A copy of this object can share the slot, so the slot is cleared only while it still points
  // here. A callback whose weak pointer still locks then finds null and ignores the event.
  if (self_ && *self_ == this) *self_ = nullptr;
}

void BasOnMouse::load_params(std::shared_ptr<CFG> a) {
  ostrel::BasObj::load_params(std::move(a));
  init_locs();
  // The default -1 makes the loop wait for space to close a polygon; a num_click that is already
  // present, even 0, is kept.
  if (args && !args->has("num_click")) args->set("num_click", Value(-1));
}

void BasOnMouse::init_locs() {
  click_loc = {0, 0};
  click_locs = {};
  mouse_loc = {0, 0};
}

void BasOnMouse::on_mouse(int event, int x, int y, int /*flags*/) {
  if (event == cv::EVENT_MOUSEMOVE) {
    mouse_loc = {x, y};
  } else if (event == cv::EVENT_LBUTTONDOWN) {
    click_loc = {x, y};
    click_locs.push_back(click_loc);
  }
}

Value BasOnMouse::start_on_mouse(const cv::Mat&, const std::string&) {
  print_line("On-mouse started ...");
  return Value();
}

void BasOnMouse::stop_on_mouse(const std::shared_ptr<RGBD>&, const std::string&) {
  print_line("On-mouse stop ...");
}

std::optional<cv::Mat> BasOnMouse::process_click_locs(const std::shared_ptr<RGBD>&, const cv::Mat&) {
  print_line("Processing click-locs ...");
  return std::nullopt;
}

// The bands are drawn on a clone, so im_temp never keeps the cross-hair. ll = floor(line_thick /
// 2) cells lie before the pointer and rr = line_thick - ll from it on: for line_thick 3 at x = 30,
// ll = 1 and rr = 2, so the columns are [29, 32).
cv::Mat BasOnMouse::cross_hair_picture(const cv::Mat& im_temp, cv::Point at, int line_thick, double vmax) {
  cv::Mat out = im_temp.clone();
  const std::int64_t ll = floor_div(std::int64_t{line_thick}, std::int64_t{2});
  const std::int64_t rr = line_thick - ll;
  const cv::Scalar red(0, 0, vmax);
  // Bands [x - ll, x + rr) and [y - ll, y + rr), clipped to the picture.
  const auto clip = [](std::int64_t lo, std::int64_t hi, int n) {
    // Clamping in 64 bits before narrowing keeps bands at the border valid: at x = 1 with
    // line_thick 4, [-1, 3) becomes [0, 3). A pointer wholly outside the picture gives an empty
    // range, which is skipped below.
    return cv::Range(static_cast<int>(std::clamp<std::int64_t>(lo, 0, n)),
                     static_cast<int>(std::clamp<std::int64_t>(hi, 0, n)));
  };
  const cv::Range cols = clip(at.x - ll, at.x + rr, out.cols);
  const cv::Range rows = clip(at.y - ll, at.y + rr, out.rows);
  if (cols.size() > 0) out(cv::Range::all(), cols).setTo(red);
  if (rows.size() > 0) out(rows, cv::Range::all()).setTo(red);
  return out;
}

void BasOnMouse::draw_click_locs(cv::Mat& im_temp, const std::vector<cv::Point>& pts, std::size_t first,
                                 cv::Point last, int line_thick, double vmax) {
  const cv::Scalar green(0, vmax, 0);
  // The marker sits at `last`, the newest press, so when two presses come in one wait only the
  // later one is marked.
  if (!pts.empty()) cv::drawMarker(im_temp, last, green, cv::MARKER_TILTED_CROSS, 4, line_thick + 1);
  // The i + 1 < size test cannot underflow on an empty list.
  for (std::size_t i = first; i + 1 < pts.size(); ++i)
    cv::line(im_temp, pts[i], pts[i + 1], green, line_thick);
}

void BasOnMouse::run_on_mouse(const std::shared_ptr<RGBD>& rgbd, const std::string& title,
                              const std::string& filename) {
  if (!rgbd) throw ValueError("run_on_mouse needs a frame");
  // The frame's picture in the window's channel order.
  cv::Mat pic = rgbd->disp();
  // The display picture is red-green-blue, so (10, 20, 30) becomes (30, 20, 10) and the window
  // shows true colours.
  if (pic.channels() == 3) cv::cvtColor(pic, pic, cv::COLOR_RGB2BGR);
  im = pic;
  if (im.dims != 2 || im.channels() < 2)
    throw ValueError("the display picture must be height x width x channels");
  // Written before the start hook, so the hook can read it.
  im_info = Value::dict({{"filename", Value(filename + ".png")},
                         {"width", Value(std::to_string(im.cols))},
                         {"height", Value(std::to_string(im.rows))},
                         {"depth", Value(std::to_string(im.channels()))}});
  const double vmax = element_max(im.depth());
  // Set before the start hook, so the hook can clear it and skip the window altogether.
  process_this_image = true;
  bool exit_onmouse = false;

  start_on_mouse(im, filename);

  // The configuration is read only after the start hook, so a missing line_thick fails after the
  // hook's line is printed and before any window exists.
  if (!args) throw AttributeError("no configuration: cannot read 'line_thick'");
  const int line_thick = args->get<int>("line_thick");
  const auto windows = tramble::image_windows();
  // A copied object still holds its source's slot, so it gets a fresh one here; otherwise the slot
  // is reused.
  if (!self_ || *self_ != this) self_ = std::make_shared<BasOnMouse*>(this);
  const std::weak_ptr<BasOnMouse*> self = self_;
  // Read again at each use, so a configuration change takes effect at the next check.
  const auto num_click = [this] { return args->get<std::int64_t>("num_click"); };

  // Each exit from the inner loop clears process_this_image first, so this body runs at most once
  // per call.
  while (process_this_image) {
    windows->named_window(title, cv::WINDOW_AUTOSIZE);
    windows->set_mouse_callback(title, [self](int event, int x, int y, int flags) {
      if (const auto obj = self.lock(); obj && *obj) (*obj)->on_mouse(event, x, y, flags);
    });
    windows->show(title, im);
    init_locs();
    bool bool_finish_draw = false;
    cv::Mat im_temp = im.clone();
    // Points whose sides are in im_temp. Everything is drawn in one colour,
    // so drawing a side again changes no pixel: each pass draws only the
    // sides of new points, and its cost does not grow with the polygon.
    std::size_t drawn = 0;
    if (num_click() < 1)
      print_line("Click points, SPACE to FINISH ...");
    else
      print_line(fmt::format("Click {} points ...", num_click()));

    for (;;) {
      // The picture is shown before this pass's new sides are drawn, so a press appears one pass
      // later.
      const cv::Mat im_display = cross_hair_picture(im_temp, mouse_loc, line_thick, vmax);
      windows->show(title, im_display);
      const std::size_t n = click_locs.size();
      if (n < drawn) drawn = 0;  // a shorter list (changed by a subclass): all its sides again
      // Starting one point back draws the link from the last drawn point to the first new one:
      // with drawn = 2 and n = 4, first = 1 gives the sides 1-2 and 2-3.
      draw_click_locs(im_temp, click_locs, drawn > 0 ? drawn - 1 : 0, click_loc, line_thick, vmax);
      drawn = n;
      // Closing: on space, or at exactly num_click points; never without a
      // point (there is no side to close).
      const std::int64_t want = num_click();
      // bool_finish_draw holds the previous pass's key. With num_click 3, the count still matches
      // after another key at the prompt, so the next pass closes again at once.
      if (n > 0 && (bool_finish_draw || (want >= 1 && static_cast<std::int64_t>(n) == want))) {
        // The closing side is 4 pixels thick whatever line_thick is. It stays in im_temp until the
        // polygon is accepted or dropped.
        cv::line(im_temp, click_locs.back(), click_locs.front(), cv::Scalar(0, vmax, 0), 4);
        windows->show(title, im_temp);
        print_line("Space: Continue \tBackspace: Re-crop... ");
        // Escape at this prompt counts as any other key: the points are kept and the process goes
        // on.
        int kk = windows->wait_key(0);
        run_program({"clear"});
        if (kk == omnivel::SPACE_KEY) {
          // The hook sees the unmarked picture and click_locs before init_locs clears them.
          process_click_locs(rgbd, im);
          im_temp = im.clone();
          drawn = 0;
          omnivel::Tramble().clscr();
          init_locs();
          print_line("Space: draw other \tEnter: Next image... ");
          // Any other key keeps the flag set and finishes this pass, so a new polygon starts on a
          // clean picture.
          if (windows->wait_key(0) == omnivel::ENTER_KEY) {
            process_this_image = false;
            break;
          }
        } else if (kk == omnivel::BACKSPACE_KEY) {
          im_temp = im.clone();
          drawn = 0;
          click_locs = {};
        }
      }
      const int kk = windows->wait_key(10);
      exit_onmouse = kk == omnivel::ESC_KEY;
      // Kept for the next pass's closing check; any other key clears it.
      bool_finish_draw = kk == omnivel::SPACE_KEY;
      if (exit_onmouse) {
        windows->destroy_all_windows();
        process_this_image = false;
        break;
      }
    }
  }

  // Escape ends the process with status 0 and skips the stop hook.
  if (exit_onmouse) exit_process(0);
  stop_on_mouse(rgbd, filename);
}

}  // namespace mylo::pelorn
