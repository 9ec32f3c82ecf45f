/*
 * Tests BasOnMouse by driving run_on_mouse through a recording window fake that is installed as
 * the image windows. Each test pushes a script of moves, clicks, idle waits and keys, runs the
 * loop on a uniform frame, and compares the console text, the accepted polygons, the window calls
 * and the pictures shown. Rec extends BasOnMouse: it logs the hook calls and copies click_locs at
 * each accepted polygon, and mouse_cfg builds the flat configuration. Runs that end with escape
 * are wrapped in exit_code, whose result is compared with the exit status.
 */
#include "mylo/basic/pelorn/basonmouse.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <opencv2/highgui.hpp>  // event codes only
#include <string>
#include <vector>

#include "mylo/basic/pelorn/pelorn_test_util.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/literal.hpp"

namespace {

using mylo::Value;
using mylo::omnivel::RGBD;
using mylo::pelorn::BasOnMouse;
using mylo::pelorn::CFG;
using mylo::testing::capture_stdout;
using namespace mylo::pelorn::testing;
namespace ostrel = mylo::ostrel;
using Points = std::vector<cv::Point>;

// The exact console lines, each ending in the newline print_line adds. kStarted, kProcess and
// kStop come from the base hooks, which Rec calls.
const std::string kStarted = "On-mouse started ...\n";
const std::string kClickAny = "Click points, SPACE to FINISH ...\n";
const std::string kClick3 = "Click 3 points ...\n";
const std::string kClosed = "Space: Continue \tBackspace: Re-crop... \n";
const std::string kProcess = "Processing click-locs ...\n";
// The text the screen-clearing call writes between the process hook's line and the next prompt,
// where kAccepted places it.
const std::string kErase = "\x1b[2J\n";
const std::string kNext = "Space: draw other \tEnter: Next image... \n";
const std::string kStop = "On-mouse stop ...\n";
// The order at an accepted polygon: the process hook, the clear, then the prompt that asks to draw
// another polygon or go to the next image.
const std::string kAccepted = kProcess + kErase + kNext;

// Blue-green-red at the 8-bit maximum 255: kRed is the cross-hair colour, and kGreen is the colour
// of the markers and sides.
const cv::Vec3b kRed(0, 0, 255), kGreen(0, 255, 0);

// A frame with a uniform colour image (red-green-blue) of w x h.
std::shared_ptr<RGBD> frame(int w, int h) {
  // Red-green-blue (10, 20, 30) becomes (30, 20, 10) in the window, the `plain` colour of the
  // picture tests.
  return std::make_shared<RGBD>(
      mylo::brindle::RGBDArgs{.rgb = cv::Mat(h, w, CV_8UC3, cv::Scalar(10, 20, 30))});
}

// Records the hooks' calls.
class Rec : public BasOnMouse {
 public:
  // One entry per start or stop hook, carrying the filename argument.
  std::vector<std::string> hooks;
  // A copy of click_locs at each accepted polygon, taken before init_locs clears it.
  std::vector<Points> accepted;
  // Called inside the start hook, so a test can change the object at that point.
  std::function<void(Rec&)> on_start;

  // Each override calls the base first, so the console shows the base lines in the expected order.
  Value start_on_mouse(const cv::Mat& im, const std::string& filename) override {
    BasOnMouse::start_on_mouse(im, filename);
    hooks.push_back("start " + filename);
    if (on_start) on_start(*this);
    return Value();
  }
  void stop_on_mouse(const std::shared_ptr<RGBD>& rgbd, const std::string& filename) override {
    BasOnMouse::stop_on_mouse(rgbd, filename);
    hooks.push_back("stop " + filename);
  }
  std::optional<cv::Mat> process_click_locs(const std::shared_ptr<RGBD>& rgbd, const cv::Mat& im) override {
    BasOnMouse::process_click_locs(rgbd, im);
    // The infinity norm of the difference is 0 only when every element matches.
    EXPECT_EQ(cv::norm(im, this->im, cv::NORM_INF), 0) << "the hook gets the picture shown";
    accepted.push_back(click_locs);
    return std::nullopt;
  }
};

// num_click is left out when absent, so load_params adds -1.
std::shared_ptr<CFG> mouse_cfg(int line_thick, std::optional<int> num_click = std::nullopt) {
  auto cfg = std::make_shared<CFG>();
  cfg->set("line_thick", Value(line_thick));
  if (num_click) cfg->set("num_click", Value(*num_click));
  return cfg;
}

class BasOnMouseLoop : public SequenceToolTest {};

// The cases act on one object in turn, so each expected state includes the earlier rows: only the
// move and the two left presses change anything.
TEST(BasOnMouse, LoadAndEvents) {
  // num_click: added as -1 when absent, kept when present.
  auto obj = ostrel::make<BasOnMouse>({.args = mouse_cfg(2)});
  EXPECT_EQ(obj->args->get("num_click"), Value(-1));
  EXPECT_EQ(ostrel::make<BasOnMouse>({.args = mouse_cfg(2, 5)})->args->get("num_click"), Value(5));

  struct Case {
    int event, x, y;
    cv::Point mouse, click;
    Points clicks;
  };
  const std::vector<Case> cases{
      {cv::EVENT_MOUSEMOVE, 3, 4, {3, 4}, {0, 0}, {}},
      {cv::EVENT_LBUTTONDOWN, 5, 6, {3, 4}, {5, 6}, {{5, 6}}},
      {cv::EVENT_LBUTTONUP, 7, 7, {3, 4}, {5, 6}, {{5, 6}}},
      {cv::EVENT_RBUTTONDOWN, 7, 7, {3, 4}, {5, 6}, {{5, 6}}},
      {cv::EVENT_MBUTTONDOWN, 7, 7, {3, 4}, {5, 6}, {{5, 6}}},
      {cv::EVENT_LBUTTONDBLCLK, 7, 7, {3, 4}, {5, 6}, {{5, 6}}},
      {cv::EVENT_MOUSEWHEEL, 7, 7, {3, 4}, {5, 6}, {{5, 6}}},
      {cv::EVENT_LBUTTONDOWN, 8, 9, {3, 4}, {8, 9}, {{5, 6}, {8, 9}}},
  };
  for (const Case& c : cases) {
    obj->on_mouse(c.event, c.x, c.y, 0);
    EXPECT_EQ(obj->mouse_loc, c.mouse) << c.event;
    EXPECT_EQ(obj->click_loc, c.click) << c.event;
    EXPECT_EQ(obj->click_locs, c.clicks) << c.event;
  }
  obj->init_locs();
  EXPECT_EQ(obj->mouse_loc, cv::Point(0, 0));
  EXPECT_EQ(obj->click_loc, cv::Point(0, 0));
  EXPECT_TRUE(obj->click_locs.empty());
}

// One row per path through the loop's states: the keys and clicks, the
// console, the accepted polygons, whether the process ended.
TEST_F(BasOnMouseLoop, StateTable) {
  const cv::Point A(5, 5), B(20, 5), C(20, 15), D(5, 15), E(10, 10);
  // clears counts the calls to the clear program, one per key at the closed prompt. So it is 2 for
  // the rows that reach that prompt twice and 0 for the escape row.
  struct Row {
    std::string what;
    std::optional<int> num_click;
    std::vector<Step> script;
    std::string out;
    std::vector<Points> accepted;
    int exit = -100;  // -100: the loop returned
    int clears = 1;
  };
  // ASCII codes for space, enter as carriage return, backspace and escape.
  const int space = ' ', enter = 13, backspace = 8, esc = 27;
  // First row traced: A and B are clicked, C after an idle pass, and space sets bool_finish_draw,
  // so the next pass closes A-B-C; the second space accepts and enter ends the loop. Escape at
  // either prompt is an ordinary key; only escape during the 10 ms wait exits.
  const std::vector<Row> rows{
      {"space closes, space accepts, enter goes on",
       {},
       {click(A.x, A.y), click(B.x, B.y), idle(), click(C.x, C.y), key(space), key(space), key(enter)},
       kStarted + kClickAny + kClosed + kAccepted + kStop,
       {{A, B, C}}},
      {"num_click 3 closes by count, without a key",
       3,
       {click(A.x, A.y), click(B.x, B.y), click(C.x, C.y), idle(), key(space), key(enter)},
       kStarted + kClick3 + kClosed + kAccepted + kStop,
       {{A, B, C}}},
      {"backspace at the closed prompt drops the points",
       {},
       {click(A.x, A.y), click(B.x, B.y), key(space), key(backspace), click(D.x, D.y), idle(),
        click(E.x, E.y), key(space), key(space), key(enter)},
       kStarted + kClickAny + kClosed + kClosed + kAccepted + kStop,
       {{D, E}},
       -100,
       2},
      {"another key (escape too) at the closed prompt keeps the points",
       {},
       {click(A.x, A.y), click(B.x, B.y), key(space), key(esc), click(C.x, C.y), key(space), key(space),
        key(enter)},
       kStarted + kClickAny + kClosed + kClosed + kAccepted + kStop,
       {{A, B, C}},
       -100,
       2},
      {"num_click 3 closes again after another key",
       3,
       {click(A.x, A.y), click(B.x, B.y), click(C.x, C.y), idle(), key('x'), idle(), key(space), key(enter)},
       kStarted + kClick3 + kClosed + kClosed + kAccepted + kStop,
       {{A, B, C}},
       -100,
       2},
      {"another key (escape too) at the accepted prompt draws another polygon",
       {},
       {click(A.x, A.y), click(B.x, B.y), key(space), key(space), key(esc), click(C.x, C.y), click(D.x, D.y),
        key(space), key(space), key(enter)},
       kStarted + kClickAny + kClosed + kAccepted + kClosed + kAccepted + kStop,
       {{A, B}, {C, D}},
       -100,
       2},
      {"space before any click, backspace and enter while collecting do nothing",
       {},
       {key(space), key(backspace), key(enter), click(A.x, A.y), key(space), key(space), key(enter)},
       kStarted + kClickAny + kClosed + kAccepted + kStop,
       {{A}}},
      {"escape while collecting ends the process, no stop hook",
       {},
       {click(A.x, A.y), idle(), key(esc)},
       kStarted + kClickAny,
       {},
       0,
       0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Each row gets a fresh window fake and an empty clear log, so the calls and clears() belong
    // to this row only.
    windows = std::make_shared<RecordingWindows>();
    mylo::tramble::set_image_windows(windows);
    std::remove(clear_log().c_str());
    push_script(*windows, r.script);
    auto obj = ostrel::make<Rec>({.args = mouse_cfg(1, r.num_click)});
    int code = -100;
    std::string out;
    try {
      out = capture_stdout([&] { code = exit_code([&] { obj->run_on_mouse(frame(30, 20)); }); });
    } catch (const std::exception& e) {
      // Any exception fails the row and reports how many points were collected when it came.
      ADD_FAILURE() << e.what() << "; points " << obj->click_locs.size();
      continue;
    }
    EXPECT_EQ(out, r.out);
    EXPECT_EQ(code, r.exit);
    EXPECT_EQ(obj->accepted, r.accepted);
    EXPECT_EQ(clears(), r.clears);
    const std::vector<std::string> calls = windows->calls();
    ASSERT_GE(calls.size(), 3u);
    // Every row starts the same way: the window, its callback, and the first show of im before any
    // pass.
    EXPECT_EQ(calls[0], "named_window viewer " + std::to_string(cv::WINDOW_AUTOSIZE));
    EXPECT_EQ(calls[1], "set_mouse_callback viewer");
    EXPECT_EQ(calls[2], "show viewer");
    if (r.exit == 0) {
      EXPECT_EQ(obj->hooks, std::vector<std::string>{"start unnamed"});
      // After escape only the start hook has run, and the last call destroys every window.
      EXPECT_EQ(calls.back(), "destroy_all_windows");
    } else {
      EXPECT_EQ(obj->hooks, (std::vector<std::string>{"start unnamed", "stop unnamed"}));
      // The last accepted polygon ran init_locs, so no points remain.
      EXPECT_TRUE(obj->click_locs.empty()) << "points reset after the accepted polygon";
    }
    EXPECT_FALSE(obj->process_this_image);
  }
}

// The picture at the closed prompt: sides line_thick wide, a marker on every
// point that was the latest at a pass, the closing side 4 pixels thick, no
// cross-hair.
TEST_F(BasOnMouseLoop, WorkingPicture) {
  // C = (40, 30) and D = (10, 30) are clicked with no idle between them, so when the sides are
  // drawn click_loc is D and only D gets a marker. The move to (50, 35) places a cross-hair that
  // the closed picture must not contain.
  push_script(*windows, {move(50, 35), click(10, 10), idle(), click(40, 10), idle(), click(40, 30),
                         click(10, 30), key(' '), key(' '), key(13)});
  auto obj = ostrel::make<Rec>({.args = mouse_cfg(1)});
  capture_stdout([&] { obj->run_on_mouse(frame(60, 40)); });
  // The window keeps the last picture shown: im_temp at the closed prompt, because neither the
  // accept nor enter shows anything.
  const cv::Mat im = windows->windows().at("viewer").image;
  const cv::Vec3b plain(30, 20, 10);  // the frame's colour, blue-green-red
  EXPECT_EQ(obj->im.at<cv::Vec3b>(20, 30), plain) << "im holds the frame's picture in window order";
  struct Px {
    const char* what;
    int x, y;
    cv::Vec3b want;
  };
  // The sides are 1 pixel thick. The closing side D-A runs along x = 10 and is 4 thick, so x = 9
  // and x = 11 are green and x = 14 is not. The tilted-cross marker of size 4 at B = (40, 10)
  // reaches (42, 12) and (38, 8).
  const std::vector<Px> pixels{
      {"side A-B", 25, 10, kGreen},
      {"beside side A-B (1 thick)", 25, 12, plain},
      {"side B-C", 40, 20, kGreen},
      {"beside side B-C", 42, 20, plain},
      {"side C-D", 25, 30, kGreen},
      {"closing side, left half", 9, 20, kGreen},
      {"closing side, right half", 11, 20, kGreen},
      {"beyond the closing side", 14, 20, plain},
      {"marker of B", 42, 12, kGreen},
      {"marker of B", 38, 8, kGreen},
      {"C: clicked with D, no marker", 42, 32, plain},
  };
  for (const Px& p : pixels) EXPECT_EQ(im.at<cv::Vec3b>(p.y, p.x), p.want) << p.what;
  cv::Mat red;
  // Any pixel exactly (0, 0, 255) would be cross-hair.
  cv::inRange(im, kRed, kRed, red);
  EXPECT_EQ(cv::countNonZero(red), 0) << "no cross-hair in the closed picture";
}

// At the closed prompt another key keeps the points and the closing side
// drawn so far, and new points continue the chain; backspace starts on a
// clean picture.
TEST_F(BasOnMouseLoop, ClosedPromptKeepsOrDropsTheDrawing) {
  const cv::Vec3b plain(30, 20, 10);
  struct Row {
    int key;
    cv::Vec3b old_closing_side;  // at the middle of the first closing side
    cv::Vec3b side_c_d;          // the side from the third to the fourth point
    std::vector<Points> accepted;
  };
  // With 'x', the first closing side C-A and the new side C-D stay green and all four points are
  // accepted. With backspace (8), the picture and the points are reset, so D alone is accepted and
  // neither line remains.
  const std::vector<Row> rows{
      {'x', kGreen, kGreen, {{{10, 10}, {40, 10}, {40, 30}, {10, 30}}}},
      {8, plain, plain, {{{10, 30}}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    windows = std::make_shared<RecordingWindows>();
    mylo::tramble::set_image_windows(windows);
    push_script(*windows, {click(10, 10), idle(), click(40, 10), idle(), click(40, 30), key(' '), key(r.key),
                           click(10, 30), key(' '), key(' '), key(13)});
    auto obj = ostrel::make<Rec>({.args = mouse_cfg(1)});
    capture_stdout([&] { obj->run_on_mouse(frame(60, 40)); });
    const cv::Mat im = windows->windows().at("viewer").image;
    // (25, 20) is the middle of the side from C = (40, 30) to A = (10, 10); (25, 30) lies on C-D.
    EXPECT_EQ(im.at<cv::Vec3b>(20, 25), r.old_closing_side);
    EXPECT_EQ(im.at<cv::Vec3b>(30, 25), r.side_c_d);
    EXPECT_EQ(obj->accepted, r.accepted);
  }
}

// Cross-hair bands: columns x - line_thick // 2 .. and rows alike,
// line_thick wide, clipped at the borders.
TEST_F(BasOnMouseLoop, CrossHair) {
  struct Row {
    int thick;
    std::optional<cv::Point> to;  // none: the pointer never moved
    int col0, col1, row0, row1;   // the bands [col0, col1) and [row0, row1)
  };
  // Worked rows: thick 4 at (30, 20) gives ll = 2 and rr = 2, so the columns are [28, 32); thick 3
  // gives ll = 1 and rr = 2, so [29, 32). At (59, 39), [57, 61) is clipped to [57, 60); at (1, 0)
  // the rows [-2, 2) become [0, 2). Without a move the pointer stays at (0, 0).
  const std::vector<Row> rows{
      {1, cv::Point(30, 20), 30, 31, 20, 21}, {4, cv::Point(30, 20), 28, 32, 18, 22},
      {3, cv::Point(30, 20), 29, 32, 19, 22}, {4, std::nullopt, 0, 2, 0, 2},
      {4, cv::Point(59, 39), 57, 60, 37, 40}, {4, cv::Point(1, 0), 0, 3, 0, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "thick " << r.thick << " at " << (r.to ? *r.to : cv::Point(0, 0)));
    windows = std::make_shared<RecordingWindows>();
    mylo::tramble::set_image_windows(windows);
    if (r.to) push_script(*windows, {move(r.to->x, r.to->y)});
    push_script(*windows, {idle(), key(27)});
    auto obj = ostrel::make<Rec>({.args = mouse_cfg(r.thick)});
    capture_stdout([&] { exit_code([&] { obj->run_on_mouse(frame(60, 40)); }); });
    // shown: the picture, pass 1 (pointer at 0, 0), pass 2 (after the move).
    ASSERT_EQ(windows->shown.size(), 3u);
    const cv::Mat first = windows->shown[1].second;
    const cv::Mat im = windows->shown[2].second;
    cv::Mat red;
    cv::inRange(im, kRed, kRed, red);
    for (int x = 0; x < im.cols; ++x)
      EXPECT_EQ(cv::countNonZero(red.col(x)) == im.rows, x >= r.col0 && x < r.col1) << "column " << x;
    for (int y = 0; y < im.rows; ++y)
      EXPECT_EQ(cv::countNonZero(red.row(y)) == im.cols, y >= r.row0 && y < r.row1) << "row " << y;
    // Before any movement the bands lie along the top and left borders.
    const int rr = r.thick - r.thick / 2;
    cv::inRange(first, kRed, kRed, red);
    // The two bands overlap in an rr by rr corner that is counted once: for thick 4 on 60 x 40, 2
    // * 40 + 2 * 60 - 4 = 196.
    EXPECT_EQ(cv::countNonZero(red), rr * first.rows + rr * first.cols - rr * rr);
  }
}

TEST_F(BasOnMouseLoop, StartHookSkipsTheFrame) {
  auto obj = ostrel::make<Rec>({.args = mouse_cfg(1)});
  Value seen_info;
  // The hook reads im_info and clears process_this_image, so the loop body is skipped and the stop
  // hook follows at once.
  obj->on_start = [&](Rec& self) {
    seen_info = self.im_info;
    self.process_this_image = false;
  };
  const std::string out = capture_stdout([&] { obj->run_on_mouse(frame(640, 480)); });
  EXPECT_EQ(out, kStarted + kStop);
  EXPECT_TRUE(windows->calls().empty()) << "no window, no key wait";
  EXPECT_EQ(obj->hooks, (std::vector<std::string>{"start unnamed", "stop unnamed"}));
  const Value want = Value::dict({{"filename", Value("unnamed.png")},
                                  {"width", Value("640")},
                                  {"height", Value("480")},
                                  {"depth", Value("3")}});
  EXPECT_EQ(seen_info, want) << "written before the start hook";
  // to_literal also pins the dict's key order.
  EXPECT_EQ(mylo::to_literal(obj->im_info), mylo::to_literal(want)) << "key order";

  // Title and file name are passed on.
  obj->on_start = nullptr;
  // Escape in the first wait exits with status 0. In the expected call, 1 is the value of
  // cv::WINDOW_AUTOSIZE.
  push_script(*windows, {key(27)});
  EXPECT_EQ(exit_code([&] { capture_stdout([&] { obj->run_on_mouse(frame(8, 6), "other", "0001"); }); }), 0);
  EXPECT_EQ(windows->calls()[0], "named_window other 1");
  EXPECT_EQ(obj->im_info["filename"], Value("0001.png"));
  EXPECT_EQ(obj->hooks.back(), "start 0001");
}

TEST_F(BasOnMouseLoop, Failures) {
  // No line_thick: after the start hook, before any window.
  auto cfg = std::make_shared<CFG>();
  auto obj = ostrel::make<Rec>({.args = cfg});
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(obj->run_on_mouse(frame(8, 6)), mylo::AttributeError);
  // The start line is printed before the failure, since line_thick is read after the start hook.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), kStarted);
  EXPECT_TRUE(windows->calls().empty());
  // Never configured.
  std::shared_ptr<Rec> bare;
  capture_stdout([&] { bare = ostrel::make<Rec>(); });
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(bare->run_on_mouse(frame(8, 6)), mylo::AttributeError);
  ::testing::internal::GetCapturedStdout();
  // A frame without images: before the start hook.
  EXPECT_THROW(obj->run_on_mouse(std::make_shared<RGBD>()), mylo::ValueError);
  EXPECT_EQ(obj->hooks, std::vector<std::string>{"start unnamed"});
  // A hook's error passes unchanged; the window stays open.
  push_script(*windows, {click(1, 1), key(' '), key(' ')});
  struct HookError {};
  class Throwing : public Rec {
   public:
    std::optional<cv::Mat> process_click_locs(const std::shared_ptr<RGBD>&, const cv::Mat&) override {
      throw HookError{};
    }
  };
  auto throwing = ostrel::make<Throwing>({.args = mouse_cfg(1)});
  EXPECT_THROW(capture_stdout([&] { throwing->run_on_mouse(frame(8, 6)); }), HookError);
  // The exception leaves run_on_mouse before destroy_all_windows, so the window remains.
  EXPECT_EQ(windows->windows().count("viewer"), 1u);
}

// A callback left in the window after its object is gone does nothing.
TEST_F(BasOnMouseLoop, CallbackOutlivingItsObject) {
  {
    auto obj = ostrel::make<Rec>({.args = mouse_cfg(1)});
    push_script(*windows, {click(3, 3), key(' '), key(' '), key(13)});
    capture_stdout([&] { obj->run_on_mouse(frame(8, 6)); });
    windows->push_mouse("viewer", cv::EVENT_LBUTTONDOWN, 1, 1);
    windows->wait_key(1);
    // The accept ran init_locs, so the later press, delivered during the fake's key wait, becomes
    // the only point.
    EXPECT_EQ(obj->click_locs, (Points{{1, 1}})) << "the callback stays registered while the object lives";
  }
  // The object and its slot are gone: the weak pointer no longer locks, the event is dropped, and
  // the wait returns -1 as with no key.
  windows->push_mouse("viewer", cv::EVENT_LBUTTONDOWN, 2, 2);
  EXPECT_EQ(windows->wait_key(1), -1);
}

}  // namespace
