// The viewer's display: rendering with overlays, the annotation overlay, the
// magnifier and placing pictures in the tabs, driven inside a running
// viewer under Xvfb.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <vector>

#include "mylo/basic/vistrel/basgui.hpp"
#include "mylo/basic/vistrel/internal/viewer_state.hpp"
#include "mylo/basic/vistrel/linemod_helper.hpp"
#include "mylo/basic/vistrel/viewer_test_util.hpp"
#include "mylo/testing/screenshot.hpp"
#include "mylo/testing/test_util.hpp"
#include "mylo/utils/brindle/rgbd.hpp"
#include "mylo/utils/tolvin/tk_test_util.hpp"

namespace mylo::vistrel {
namespace {

using namespace std::chrono_literals;
using testing::content_offset;
using testing::grab;
using tolvin::TkRef;
using tramble::CFG;

// ---- driving a viewer ---------------------------------------------------------------

// Builds a viewer with `modules`, runs `check` inside its event loop once
// the window is shown, then closes the window. Returns the number of runs.
int drive(const std::function<void(BasGUI&)>& check, std::vector<std::shared_ptr<GuiModule>> modules = {}) {
  int runs = 0;
  auto previous = BasGUI::set_run_hook([&](BasGUI& gui) {
    TkRef tk = gui.tk();
    tolvin::testing::after_ready(
        tk,
        [tk] {
          return tk.call({"winfo", "ismapped", "."}) == "1";
        },
        [&, tk] {
          try {
            check(gui);
          } catch (const std::exception& e) {
            ADD_FAILURE() << "exception in the check: " << e.what();
          }
          ++runs;
          tk.call({"destroy", "."});
        });
  });
  { BasGUI gui({.modules = modules}); }
  BasGUI::set_run_hook(std::move(previous));
  EXPECT_EQ(runs, 1);
  return runs;
}

// The viewer tests' set-up (a display, a temporary working folder), plus
// screenshots kept beside the tests.
class DisplayTest : public testing::ViewerTest {
 protected:
  void artefact(const cv::Mat& shot, const std::string& name) {
    mylo::testing::save_artefact(shot, name, start_dir_ + "/artefacts");
  }
};

// ---- frames and pictures ---------------------------------------------------------------

// A uniform frame without a work space (so no outline is drawn).
std::shared_ptr<brindle::RGBD> frame(int w, int h, cv::Vec3b colour = {200, 150, 100},
                                     std::uint16_t depth = 870) {
  auto f = brindle::RGBD::create({.rgb = cv::Mat(h, w, CV_8UC3, cv::Scalar(colour[0], colour[1], colour[2])),
                                  .depth = cv::Mat(h, w, CV_16UC1, cv::Scalar(depth))});
  f->workspace = nullptr;
  return f;
}

cv::Mat random_picture(int w, int h, int type = CV_8UC3) {
  cv::Mat m(h, w, type);
  cv::randu(m, 0, 256);
  return m;
}

bool same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

cv::Vec3b px(const cv::Mat& im, int x, int y) { return im.at<cv::Vec3b>(y, x); }

// Replaces options of the flat configuration (published whole).
void set_options(ViewerState& st, const std::vector<std::pair<std::string, Value>>& options) {
  std::shared_ptr<CFG> cfg = st.config->args()->copy();
  for (const auto& [k, v] : options) cfg->set(k, v);
  st.config->set_args(cfg);
}

void set_clicks(ViewerState& st, ClickLocs locs) { st.display->set_click_locs(std::move(locs)); }

// Name, width and height of the photo image a label shows.
struct Shown {
  std::string image;
  int width = 0, height = 0;
};
Shown shown(const TkRef& tk, const std::string& label) {
  Shown s;
  s.image = tk.call({label, "cget", "-image"});
  if (s.image.empty()) return s;
  s.width = std::stoi(tk.call({"image", "width", s.image}));
  s.height = std::stoi(tk.call({"image", "height", s.image}));
  return s;
}

// The photo's pixel at (x, y) as "r g b".
std::string photo_pixel(const TkRef& tk, const std::string& image, int x, int y) {
  auto v = tk.call_list({image, "get", x, y});
  return v.size() == 3 ? v[0] + " " + v[1] + " " + v[2] : "";
}

// ---- rendering: the pointer text ------------------------------------------------------

TEST_F(DisplayTest, PointerText) {
  struct Case {
    std::array<int, 2> mouse;
    std::string mode;
    int result;  // 0: none, 1: colour result 1000 x 600, 2: grey result 130 x 50 of 77
    bool measure;
    std::string text;
  };
  const std::string head = "Size: 848x480, Mode: rgb\n";
  const std::vector<Case> cases = {
      {{0, 0}, "rgb", 0, false, head},
      {{120, 45}, "rgb", 0, false, head + "(120, 45)200.150.100.870\n200.150.100"},
      {{847, 45}, "rgb", 0, false, head},  // last column: outside
      {{846, 45}, "rgb", 0, false, head + "(846, 45)200.150.100.870\n200.150.100"},
      {{120, 479}, "rgb", 0, false, head},  // last row
      {{120, 478}, "rgb", 0, false, head + "(120, 478)200.150.100.870\n200.150.100"},
      {{-3, 5}, "rgb", 0, false, head},
      // The shown pixel is read before the bands are drawn over it.
      {{120, 45}, "rgb", 0, true, head + "(120, 45)200.150.100.870\n200.150.100"},
      // Size and mode are the frame's; each range by its own size.
      {{900, 500}, "rgb", 1, false, head + "9.8.7"},
      {{120, 45}, "rgb", 1, false, head + "(120, 45)200.150.100.870\n9.8.7"},
      {{120, 45}, "rgb", 2, false, head + "(120, 45)200.150.100.870\n77"},
      {{140, 45}, "rgb", 2, false, head + "(140, 45)200.150.100.870\n"},
      {{120, 45}, "depth", 0, false, "Size: 848x480, Mode: depth\n(120, 45)200.150.100.870\n160.160.160"},
  };
  drive([&](BasGUI& gui) {
    ViewerState& st = *state_of(gui);
    auto f = frame(848, 480);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      st.display->set_mouse_loc(c.mouse);
      st.display->set_flag(&DisplayFlags::measure, c.measure);
      st.display->set_flag_imshow_modes({c.mode, "rgb", "depth_norm", "depth_jet"});
      if (c.result == 1)
        st.display->set_detected(std::make_shared<const cv::Mat>(600, 1000, CV_8UC3, cv::Scalar(9, 8, 7)));
      if (c.result == 2)
        st.display->set_detected(std::make_shared<const cv::Mat>(50, 130, CV_8UC1, cv::Scalar(77)));
      if (c.result == 0) st.display->set_detected(nullptr);
      gui.show_detected(f, "det");
      st.display->set_flag(&DisplayFlags::show_detected, c.result != 0);
      cv::Mat picture = gui.rgbd_disp(*f);
      EXPECT_EQ(st.display->viewer_info(), c.text);
    }
  });
}

TEST_F(DisplayTest, ResultShownWithoutChangingTheStoredOne) {
  drive([](BasGUI& gui) {
    ViewerState& st = *state_of(gui);
    auto f = frame(64, 48);
    // Shown while the flag is on and a result is stored, else the frame.
    auto result = std::make_shared<const cv::Mat>(30, 40, CV_8UC3, cv::Scalar(1, 2, 3));
    st.display->set_flag(&DisplayFlags::show_detected, true);
    EXPECT_TRUE(same(gui.rgbd_disp(*f), f->disp("rgb")));  // no result stored
    st.display->set_detected(result);
    gui.show_detected(f, "det");
    ASSERT_NE(st.display->detected_disp(), nullptr);
    EXPECT_NE(st.display->detected_disp()->data, result->data);  // a copy
    st.display->set_mouse_loc(std::array<int, 2>{20, 10});
    st.display->set_flag(&DisplayFlags::measure, true);
    cv::Mat picture = gui.rgbd_disp(*f);
    EXPECT_EQ(picture.size(), cv::Size(40, 30));
    EXPECT_TRUE(same(*result, cv::Mat(30, 40, CV_8UC3, cv::Scalar(1, 2, 3))));
    EXPECT_TRUE(same(*st.display->detected_disp(), *result));
    st.display->set_detected(nullptr);
    gui.show_detected(f, "det");
    EXPECT_EQ(st.display->detected_disp(), nullptr);
  });
}

// ---- rendering: measuring and the clicked polygon ----------------------------------------

// Columns of row `row` that hold `colour`, and rows of column `col`.
std::vector<int> columns_of(const cv::Mat& im, int row, cv::Vec3b colour) {
  std::vector<int> out;
  for (int x = 0; x < im.cols; ++x)
    if (px(im, x, row) == colour) out.push_back(x);
  return out;
}
std::vector<int> rows_of(const cv::Mat& im, int col, cv::Vec3b colour) {
  std::vector<int> out;
  for (int y = 0; y < im.rows; ++y)
    if (px(im, col, y) == colour) out.push_back(y);
  return out;
}

TEST_F(DisplayTest, MeasuringBands) {
  struct Case {
    int thick;
    std::array<int, 2> mouse;
    int result_width;  // 0: the frame is shown
    std::vector<int> cols, rows;
  };
  const std::vector<Case> cases = {
      {2, {50, 40}, 0, {49, 50}, {39, 40}}, {3, {50, 40}, 0, {49, 50, 51}, {39, 40, 41}},
      {2, {0, 0}, 0, {0, 1}, {0, 1}},       {2, {100, 80}, 0, {99}, {79}},  // the frame's own size
      {2, {-10, 200}, 0, {0, 1}, {}},                                       // clamped: no row left
      {2, {100, 40}, 150, {99}, {39, 40}},  // limits are the frame's, not the result's
  };
  drive([&](BasGUI& gui) {
    ViewerState& st = *state_of(gui);
    auto f = frame(100, 80, {10, 20, 30});
    const cv::Vec3b magenta(255, 0, 255);
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.cols));
      set_options(st, {{"line_thick", Value(c.thick)},
                       {"line_color", Value::tuple({Value(255), Value(0), Value(255)})}});
      st.display->set_mouse_loc(c.mouse);
      st.display->set_flag(&DisplayFlags::measure, true);
      if (c.result_width) {
        st.display->set_detected(
            std::make_shared<const cv::Mat>(80, c.result_width, CV_8UC3, cv::Scalar(10, 20, 30)));
        gui.show_detected(f, "det");
      }
      st.display->set_flag(&DisplayFlags::show_detected, c.result_width != 0);
      cv::Mat picture = gui.rgbd_disp(*f);
      // A row and a column away from the other band.
      EXPECT_EQ(columns_of(picture, 10, magenta), c.cols);
      EXPECT_EQ(rows_of(picture, 75, magenta), c.rows);
    }
  });
}

TEST_F(DisplayTest, MeasuringLineAndLabelAndClickedPolygon) {
  drive([](BasGUI& gui) {
    ViewerState& st = *state_of(gui);
    auto f = frame(200, 120, {10, 20, 30});
    const cv::Mat base = f->disp("rgb");
    st.display->set_mouse_loc(std::array<int, 2>{40, 60});

    // Bands only while no point is clicked.
    st.display->set_flag(&DisplayFlags::measure, true);
    cv::Mat expected = base.clone();
    expected.colRange(39, 41).setTo(cv::Scalar(0, 255, 0));
    expected.rowRange(59, 61).setTo(cv::Scalar(0, 255, 0));
    EXPECT_TRUE(same(gui.rgbd_disp(*f), expected));

    // The line from the last click and its length.
    set_clicks(st, {{150, 100}, {10, 20}});
    cv::line(expected, {10, 20}, {40, 60}, cv::Scalar(0, 255, 0), 2);
    cv::putText(expected, "dx:30-dy:40-l:50.0", {25, 40}, cv::FONT_HERSHEY_COMPLEX, 0.8,
                cv::Scalar(0, 0, 255), 2);
    cv::Mat picture = gui.rgbd_disp(*f);
    EXPECT_TRUE(same(picture, expected));
    EXPECT_TRUE(same(f->disp("rgb"), base));  // the frame is not drawn on

    // One clicked point: a tilted cross; two or more: the closed outline.
    st.display->set_flag(&DisplayFlags::measure, false);
    st.display->set_flag(&DisplayFlags::show_click_locs, true);
    set_clicks(st, {{100, 50}});
    expected = base.clone();
    cv::drawMarker(expected, {100, 50}, cv::Scalar(0, 255, 0), cv::MARKER_TILTED_CROSS, 10, 2);
    EXPECT_TRUE(same(gui.rgbd_disp(*f), expected));
    set_clicks(st, {{10, 10}, {100, 10}, {100, 100}});
    expected = base.clone();
    std::vector<cv::Point> pts{{10, 10}, {100, 10}, {100, 100}};
    cv::polylines(expected, pts, true, cv::Scalar(0, 255, 0), 2);
    EXPECT_TRUE(same(gui.rgbd_disp(*f), expected));
    set_clicks(st, {});
    EXPECT_TRUE(same(gui.rgbd_disp(*f), base));

    // A grey result: the bands take the colour's first value.
    st.display->set_flag(&DisplayFlags::show_click_locs, false);
    st.display->set_flag(&DisplayFlags::measure, true);
    st.display->set_detected(std::make_shared<const cv::Mat>(120, 200, CV_8UC1, cv::Scalar(77)));
    gui.show_detected(f, "det");
    st.display->set_flag(&DisplayFlags::show_detected, true);
    set_options(st, {{"line_color", Value::tuple({Value(200), Value(255), Value(0)})}});
    picture = gui.rgbd_disp(*f);
    EXPECT_EQ(picture.type(), CV_8UC1);
    EXPECT_EQ(picture.at<std::uint8_t>(5, 40), 200);
    EXPECT_EQ(picture.at<std::uint8_t>(5, 45), 77);
  });
}

// ---- magnifier ---------------------------------------------------------------------------------

TEST_F(DisplayTest, Magnifier) {
  struct Case {
    cv::Size picture;
    std::array<int, 2> pt;
    cv::Rect patch;  // cut from the input
    cv::Rect paste;  // where the enlarged patch lands (before clipping)
  };
  const std::vector<Case> cases = {
      {{640, 480}, {100, 100}, {75, 75, 50, 50}, {150, 150, 150, 150}},
      {{640, 480}, {600, 400}, {575, 375, 50, 50}, {400, 200, 150, 150}},
      {{640, 480}, {100, 280}, {75, 255, 50, 50}, {150, 80, 150, 150}},  // bottom = H: above
      // Near the top-left border the window slides inwards (Mavren's patch).
      {{640, 480}, {10, 10}, {0, 0, 50, 50}, {60, 60, 150, 150}},
      {{640, 480}, {1, 1}, {0, 0, 50, 50}, {51, 51, 150, 150}},
      {{1280, 720}, {1150, 300}, {1125, 275, 50, 50}, {950, 350, 150, 150}},
      // Fits on neither side: clipped to the picture.
      {{300, 300}, {150, 150}, {125, 125, 50, 50}, {-50, -50, 150, 150}},
  };
  drive([&](BasGUI& gui) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.pt));
      const cv::Mat im = random_picture(c.picture.width, c.picture.height);
      const cv::Mat before = im.clone();
      cv::Mat big;
      cv::resize(im(c.patch), big, {150, 150}, 0, 0, cv::INTER_CUBIC);
      cv::drawMarker(big, {75, 75}, cv::Scalar(0, 255, 0), cv::MARKER_CROSS, 10, 2);
      cv::Mat expected = im.clone();
      const cv::Rect inside = c.paste & cv::Rect(0, 0, im.cols, im.rows);
      big(cv::Rect(inside.x - c.paste.x, inside.y - c.paste.y, inside.width, inside.height))
          .copyTo(expected(inside));
      const cv::Mat out = gui.draw_roi(im, c.pt);
      EXPECT_TRUE(same(out, expected));
      EXPECT_NE(out.data, im.data);
      EXPECT_TRUE(same(im, before));
    }
    // The point defaults to the pointer; out of range gives the very picture.
    const cv::Mat im = random_picture(640, 480);
    for (std::array<int, 2> pt :
         std::vector<std::array<int, 2>>{{0, 5}, {5, 0}, {639, 5}, {5, 479}, {-3, 5}, {700, 5}}) {
      EXPECT_EQ(gui.draw_roi(im, pt).data, im.data) << pt[0] << "," << pt[1];
    }
    state_of(gui)->display->set_mouse_loc(std::array<int, 2>{0, 0});
    EXPECT_EQ(gui.draw_roi(im).data, im.data);
    state_of(gui)->display->set_mouse_loc(std::array<int, 2>{100, 100});
    EXPECT_TRUE(same(gui.draw_roi(im), gui.draw_roi(im, std::array<int, 2>{100, 100})));
    // A grey picture is magnified in two dimensions.
    const cv::Mat grey = random_picture(640, 480, CV_8UC1);
    cv::Mat out = gui.draw_roi(grey, std::array<int, 2>{100, 100});
    ASSERT_EQ(out.type(), CV_8UC1);
    cv::Mat big;
    cv::resize(grey(cv::Rect(75, 75, 50, 50)), big, {150, 150}, 0, 0, cv::INTER_CUBIC);
    cv::drawMarker(big, {75, 75}, cv::Scalar(0, 255, 0), cv::MARKER_CROSS, 10, 2);
    EXPECT_TRUE(same(out(cv::Rect(150, 150, 150, 150)), big));
  });
}

// ---- placement ---------------------------------------------------------------------------

TEST_F(DisplayTest, PlacementFitsTheBoxAndRecordsTheScale) {
  cv::Mat shot_colour, shot_grey;
  drive([&](BasGUI& gui) {
    ViewerState& st = *state_of(gui);
    TkRef tk = *st.tk;
    const std::string label = gui.viewers.back().path();
    // Before any rendering: the picture with an empty text.
    gui.update_im_viewer(cv::Mat(30, 40, CV_8UC3, cv::Scalar(1, 2, 3)));
    EXPECT_EQ(tk.call({label, "cget", "-text"}), "");
    EXPECT_EQ(shown(tk, label).width, 800);
    struct Case {
      cv::Size picture;
      cv::Size shown;
    };
    for (const Case& c :
         {Case{{848, 480}, {1000, 566}}, Case{{720, 1280}, {337, 600}}, Case{{640, 480}, {800, 600}},
          Case{{500, 300}, {1000, 600}}, Case{{1280, 720}, {1000, 562}}}) {
      SCOPED_TRACE(::testing::PrintToString(c.picture));
      st.display->set_rgbd(-1, frame(c.picture.width, c.picture.height));
      gui.update_im_viewer();
      Shown s = shown(tk, label);
      EXPECT_EQ(s.width, c.shown.width);
      EXPECT_EQ(s.height, c.shown.height);
      auto scale = st.display->view_scale(st.display->num_tabs() - 1);
      EXPECT_DOUBLE_EQ(scale[0], static_cast<double>(c.shown.width) / c.picture.width);
      EXPECT_DOUBLE_EQ(scale[1], static_cast<double>(c.shown.height) / c.picture.height);
    }
    // A changed display box applies to the next placement.
    st.display->set_im_disp_scale(std::array<int, 2>{500, 300});
    gui.update_im_viewer();
    EXPECT_EQ(shown(tk, label).width, 500);
    EXPECT_EQ(shown(tk, label).height, 281);
    EXPECT_DOUBLE_EQ(st.display->view_scale(st.display->num_tabs() - 1)[1], 281.0 / 720);
    // The label: picture above the text, Courier 18, at the top-left.
    EXPECT_EQ(tk.call({label, "cget", "-text"}), st.display->viewer_info().value_or("<unset>"));
    EXPECT_EQ(tk.call({label, "cget", "-compound"}), "top");
    EXPECT_EQ(tk.call({label, "cget", "-anchor"}), "nw");
    EXPECT_EQ(tk.call({label, "cget", "-font"}), "Courier 18");
  });
  drive([&](BasGUI& gui) {
    ViewerState& st = *state_of(gui);
    TkRef tk = *st.tk;
    const std::string label = gui.viewers.back().path();
    const int off = content_offset(tk, label);
    // A colour picture: RGB on the screen.
    st.display->set_rgbd(-1, frame(848, 480, {200, 150, 100}));
    st.display->set_mouse_loc(std::array<int, 2>{120, 45});
    gui.update_im_viewer();
    shot_colour = grab(
        tk, label, [&](const cv::Mat& m) { return px(m, off + 300, off + 200) == cv::Vec3b(100, 150, 200); });
    // A grey result placed as it is.
    cv::Mat grey(300, 500, CV_8UC1, cv::Scalar(77));
    gui.update_im_viewer(grey);
    EXPECT_EQ(st.display->view_scale(st.display->num_tabs() - 1), (std::array<double, 2>{2.0, 2.0}));
    shot_grey = grab(tk, label,
                     [&](const cv::Mat& m) { return px(m, off + 300, off + 200) == cv::Vec3b(77, 77, 77); });
    ASSERT_FALSE(shot_colour.empty());
    ASSERT_FALSE(shot_grey.empty());
    EXPECT_EQ(px(shot_colour, off + 300, off + 200), cv::Vec3b(100, 150, 200));  // BGR
    EXPECT_EQ(px(shot_grey, off + 300, off + 200), cv::Vec3b(77, 77, 77));
    EXPECT_EQ(px(shot_grey, off + 10, off + 590), cv::Vec3b(77, 77, 77));
  });
  artefact(shot_colour, "vistrel_display_placed_848x480");
  artefact(shot_grey, "vistrel_display_grey_result");
}

TEST_F(DisplayTest, EveryDisplayModeIsShown) {
  drive([&](BasGUI& gui) {
    ViewerState& st = *state_of(gui);
    TkRef tk = *st.tk;
    const std::string label = gui.viewers.back().path();
    const int off = content_offset(tk, label);
    // A frame with its work space, so the outline shows too, and a dark
    // square under the pointer for the magnifier to enlarge.
    cv::Mat rgb(480, 640, CV_8UC3, cv::Scalar(200, 150, 100)), depth(480, 640, CV_16UC1, cv::Scalar(870));
    rgb(cv::Rect(290, 190, 16, 16)).setTo(cv::Scalar(20, 20, 120));
    depth(cv::Rect(290, 190, 16, 16)).setTo(600);
    auto f = brindle::RGBD::create({.rgb = rgb, .depth = depth});
    st.display->set_rgbd(-1, f);
    st.display->set_mouse_loc(std::array<int, 2>{300, 200});
    st.display->set_flag(&DisplayFlags::show_roi, true);
    set_options(st, {{"marker_thick", Value(6)}, {"marker_size", Value(30)}});
    for (const std::string mode : {"rgb", "depth", "depth_norm", "depth_jet"}) {
      SCOPED_TRACE(mode);
      st.display->set_flag_imshow_modes({mode});
      gui.update_im_viewer();
      const cv::Vec3b v = px(f->disp(mode), 100, 100);  // the frame is uniform inside
      cv::Mat shot = grab(tk, label, [&](const cv::Mat& m) {
        return px(m, off + 100, off + 100) == cv::Vec3b(v[2], v[1], v[0]);
      });
      ASSERT_FALSE(shot.empty());
      artefact(shot, "vistrel_display_" + mode);
      EXPECT_EQ(px(shot, off + 100, off + 100), cv::Vec3b(v[2], v[1], v[0]));
      // The outline at the picture's top-left (scale 1.25).
      EXPECT_EQ(px(shot, off + 50, off), cv::Vec3b(0, 255, 0));
      // The magnifier's cross at (300 + 50 + 75, 200 + 50 + 75) × 1.25.
      EXPECT_EQ(px(shot, off + 531, off + 406), cv::Vec3b(0, 255, 0));
    }
  });
}

TEST_F(DisplayTest, BlockedWindowShowsOnlyTheNewestOfManyPlacements) {
  drive([&](BasGUI& gui) {
    ViewerState& st = *state_of(gui);
    TkRef tk = *st.tk;
    std::shared_ptr<Display> d = st.display;
    const std::uint64_t before = d->pictures_shown();
    // The window thread is busy here while another thread places 20
    // pictures (grey 10, 20, ..., 200).
    std::thread placer([&] {
      for (int k = 1; k <= 20; ++k) st.update_im_viewer(cv::Mat(60, 100, CV_8UC1, cv::Scalar(10 * k)));
    });
    placer.join();
    EXPECT_EQ(d->pictures_shown(), before);
    EXPECT_TRUE(tk.run_until([&] { return d->pictures_shown() > before; }, 10s));
    tk.update();
    EXPECT_EQ(d->pictures_shown(), before + 1);
    Shown s = shown(tk, gui.viewers.back().path());
    EXPECT_EQ(s.width, 1000);
    EXPECT_EQ(photo_pixel(tk, s.image, 10, 10), "200 200 200");
    // A placement on the window thread is shown at once, and an older
    // picture still waiting never replaces it.
    std::thread([&] { st.update_im_viewer(cv::Mat(60, 100, CV_8UC1, cv::Scalar(1))); }).join();
    gui.update_im_viewer(cv::Mat(60, 100, CV_8UC1, cv::Scalar(2)));
    tk.update();
    EXPECT_EQ(photo_pixel(tk, s.image, 10, 10), "2 2 2");
    // Pictures from other threads follow each other no faster than a
    // screen shows them: four more take at least four show intervals.
    const auto first = std::chrono::steady_clock::now();
    for (int k = 1; k <= 4; ++k) {
      const std::uint64_t n = d->pictures_shown();
      std::thread([&] { st.update_im_viewer(cv::Mat(60, 100, CV_8UC1, cv::Scalar(100 + k))); }).join();
      ASSERT_TRUE(tk.run_until([&] { return d->pictures_shown() > n; }, 10s));
    }
    EXPECT_GE(std::chrono::steady_clock::now() - first, 4 * kMinShowInterval - 2ms);
    EXPECT_EQ(photo_pixel(tk, s.image, 10, 10), "104 104 104");
  });
}

TEST_F(DisplayTest, PlacementErrors) {
  drive([&](BasGUI& gui) {
    EXPECT_THROW(gui.update_im_viewer(std::nullopt, -1), ValueError);  // no frame yet
    EXPECT_THROW(gui.update_im_viewer(cv::Mat(10, 10, CV_8UC3), 1), IndexError);
    EXPECT_THROW(gui.update_im_viewer(cv::Mat(10, 10, CV_16UC1), -1), TypeError);
    EXPECT_THROW(gui.update_im_viewer(cv::Mat(), -1), ValueError);
  });
}

// ---- annotation overlay ---------------------------------------------------------------------

class AnnotationTest : public DisplayTest {
 protected:
  // A 64 x 48 frame of grey `value`, the file viewer's, with its image at
  // set1/image/0007.png.
  void open(ViewerState& st, std::uint8_t value = 100) {
    frame_ = frame(64, 48, {value, value, value});
    st.display->set_rgbd(-1, frame_);
    st.files->set_data_root("set1");
    st.files->set_rgbd_path(std::vector<std::string>{"set1/image/0007.png"});
  }
  // The mask file: `label` in rows 10..19, columns 20..29.
  void write_mask(int label, cv::Size size = {64, 48}) {
    std::filesystem::create_directories("set1/instances");
    cv::Mat m(size, CV_16UC1, cv::Scalar(0));
    m(cv::Rect(20, 10, 10, 10)).setTo(label);
    cv::imwrite("set1/instances/0007.png", m);
  }
  std::shared_ptr<brindle::RGBD> frame_;
};

void choose(ViewerState& st, const std::string& format, bool msk, bool box, bool im) {
  st.ann_format_var->set(format);
  st.flag_show_mask_var->set(msk);
  st.flag_show_box_var->set(box);
  st.flag_show_add_im_var->set(im);
}

TEST_F(AnnotationTest, InstanceMaskViews) {
  struct Case {
    int label;
    bool msk, im;
    std::uint8_t value;        // of the frame
    cv::Vec3b object, ground;  // shown at (25, 15) and (5, 5)
  };
  const std::vector<Case> cases = {
      {1001, true, true, 100, {146, 146, 146}, {100, 100, 100}},
      {1001, true, false, 100, {255, 255, 255}, {0, 0, 255}},
      {2003, true, false, 100, {255, 170, 85}, {0, 0, 85}},
      {1008, true, true, 1, {75, 9, 9}, {1, 1, 1}},  // 0.7 + 0.3 x 31 truncates to 9
      {1001, false, true, 100, {100, 100, 100}, {100, 100, 100}},
      {0, true, true, 100, {100, 100, 100}, {100, 100, 100}},
  };
  drive([&](BasGUI& gui) {
    ViewerState& st = *state_of(gui);
    st.display->set_flag(&DisplayFlags::show_annotation, true);
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.label) + (c.msk ? " msk" : "") + (c.im ? " im" : ""));
      open(st, c.value);
      write_mask(c.label);
      choose(st, "CT", c.msk, false, c.im);
      cv::Mat picture;
      std::string out = mylo::testing::capture_stdout([&] { picture = gui.rgbd_disp(*frame_); });
      EXPECT_EQ(out, "");
      EXPECT_EQ(px(picture, 25, 15), c.object);
      EXPECT_EQ(px(picture, 5, 5), c.ground);
    }
  });
}

TEST_F(AnnotationTest, MaskReadAtEveryRendering) {
  drive([&](BasGUI& gui) {
    ViewerState& st = *state_of(gui);
    st.display->set_flag(&DisplayFlags::show_annotation, true);
    open(st);
    // A decoded mask is used again only while the file's bytes are the
    // same: a rewritten mask shows at once.
    write_mask(1001);
    choose(st, "CT", true, false, false);
    EXPECT_EQ(px(gui.rgbd_disp(*frame_), 25, 15), cv::Vec3b(255, 255, 255));
    write_mask(2003);
    EXPECT_EQ(px(gui.rgbd_disp(*frame_), 25, 15), cv::Vec3b(255, 170, 85));
    // Drawing boxes on the mask view leaves the kept colours alone.
    choose(st, "CT", true, true, false);
    const cv::Mat first = gui.rgbd_disp(*frame_);
    EXPECT_TRUE(same(gui.rgbd_disp(*frame_), first));
    choose(st, "CT", true, false, false);
    EXPECT_EQ(px(gui.rgbd_disp(*frame_), 20, 10), cv::Vec3b(255, 170, 85));  // under the box's corner
    // A file that is no longer an image fails at once.
    std::filesystem::remove("set1/instances/0007.png");
    std::ofstream("set1/instances/0007.png") << "not an image";
    EXPECT_THROW(gui.rgbd_disp(*frame_), ValueError);
  });
}

TEST_F(AnnotationTest, BoxesGatesAndMissingFiles) {
  drive([&](BasGUI& gui) {
    ViewerState& st = *state_of(gui);
    TkRef tk = *st.tk;
    st.display->set_flag(&DisplayFlags::show_annotation, true);
    open(st);
    const cv::Mat base = frame_->disp("rgb");

    // Missing folder, then missing file: one line each, picture unchanged.
    choose(st, "CT", true, true, true);
    cv::Mat picture;
    std::string out = mylo::testing::capture_stdout([&] { picture = gui.rgbd_disp(*frame_); });
    EXPECT_EQ(out, "set1/instances does not exists ...\n");
    EXPECT_TRUE(same(picture, base));
    std::filesystem::create_directories("set1/instances");
    out = mylo::testing::capture_stdout([&] { picture = gui.rgbd_disp(*frame_); });
    EXPECT_EQ(out, "set1/instances/0007.png does not exists ...\n");
    EXPECT_TRUE(same(picture, base));

    // "box" alone: label and outline over the picture.
    write_mask(2003);
    choose(st, "CT", false, true, true);
    cv::Mat expected = base.clone();
    cv::putText(expected, "cls:2_id:3", {20, 5}, cv::FONT_HERSHEY_COMPLEX, 0.8, cv::Scalar(0, 0, 255), 2);
    cv::rectangle(expected, {20, 10}, {29, 19}, cv::Scalar(0, 255, 0), 2);
    EXPECT_TRUE(same(gui.rgbd_disp(*frame_), expected));
    EXPECT_TRUE(same(gui.show_annotation(base.clone()), expected));

    // "VOC", another tab, or a frame that is not the file viewer's: unchanged.
    choose(st, "VOC", true, true, true);
    EXPECT_TRUE(same(gui.rgbd_disp(*frame_), base));
    choose(st, "CT", true, false, false);
    tk.call({gui.viewer_parent->path(), "select", 1});
    out = mylo::testing::capture_stdout([&] { picture = gui.rgbd_disp(*frame_); });
    EXPECT_TRUE(same(picture, base));
    EXPECT_EQ(out, "");
    tk.call({gui.viewer_parent->path(), "select", 0});
    auto other = frame(64, 48, {100, 100, 100});
    EXPECT_TRUE(same(gui.rgbd_disp(*other), base));
    EXPECT_FALSE(same(gui.rgbd_disp(*frame_), base));

    // Other threads see the selected tab through the snapshot.
    tk.call({gui.viewer_parent->path(), "select", 1});
    tk.update();
    std::thread([&] { picture = st.rgbd_disp(*frame_); }).join();
    EXPECT_TRUE(same(picture, base));
    tk.call({gui.viewer_parent->path(), "select", 0});
    tk.update();
    std::thread([&] { picture = st.rgbd_disp(*frame_); }).join();
    EXPECT_EQ(px(picture, 25, 15), cv::Vec3b(255, 170, 85));

    // A larger mask whose labels lie inside the picture blends; one with a
    // label outside is refused; a smaller one blends what it covers.
    choose(st, "CT", true, false, true);
    write_mask(1001, {80, 60});
    EXPECT_EQ(px(gui.rgbd_disp(*frame_), 25, 15), cv::Vec3b(146, 146, 146));
    {
      cv::Mat m(60, 80, CV_16UC1, cv::Scalar(0));
      m.at<std::uint16_t>(55, 70) = 1001;
      cv::imwrite("set1/instances/0007.png", m);
    }
    EXPECT_THROW(gui.rgbd_disp(*frame_), ValueError);
    write_mask(1001, {30, 20});
    EXPECT_EQ(px(gui.rgbd_disp(*frame_), 25, 15), cv::Vec3b(146, 146, 146));

    // A mask that is not one channel of whole numbers names the file.
    cv::imwrite("set1/instances/0007.png", cv::Mat(48, 64, CV_8UC3, cv::Scalar(1, 2, 3)));
    try {
      gui.rgbd_disp(*frame_);
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr("set1/instances/0007.png"));
    }
    // No folder opened yet.
    st.files->set_data_root(std::nullopt);
    EXPECT_THROW(gui.rgbd_disp(*frame_), AttributeError);
  });
}

// ---- the "LM" view -------------------------------------------------------------------------

class ObjectDetector : public ModuleWorker, public DetectorWorker {
 public:
  std::optional<cv::Mat> gui_process_single(const std::shared_ptr<brindle::RGBD>&, int, const std::string&,
                                            const std::string&) override {
    return std::nullopt;
  }
  void init_acc() override {}
  void finalize_acc() override {}
};

struct HelperLog {
  std::mutex mu;
  std::vector<std::string> built;  // "data_root|object"
  std::vector<std::string> calls;  // "pose:12"
};

class RecordingHelper : public LineModHelper {
 public:
  RecordingHelper(std::shared_ptr<HelperLog> log, std::string name)
      : log_(std::move(log)), name_(std::move(name)) {}
  std::string object_name() const override { return name_; }
  cv::Mat visualize_pose(cv::Mat im, const Value& i) override { return note("pose", im, i); }
  cv::Mat visualize_symmetry(cv::Mat im, const Value& i) override { return note("sym", im, i); }
  cv::Mat visualize_keypoints(cv::Mat im, const Value& i) override { return note("key", im, i); }
  cv::Mat visual_graph(cv::Mat im, const Value& i) override { return note("graph", im, i); }

 private:
  cv::Mat note(const std::string& what, cv::Mat im, const Value& i) {
    std::lock_guard lk(log_->mu);
    log_->calls.push_back(what + ":" + i.repr());
    cv::Mat out = im.clone();
    out.at<cv::Vec3b>(0, 0) = cv::Vec3b(1, 2, 3);
    return out;
  }
  std::shared_ptr<HelperLog> log_;
  std::string name_;
};

TEST_F(AnnotationTest, LineModHelperBuiltOncePerObject) {
  auto log = std::make_shared<HelperLog>();
  auto previous = set_linemod_factory([log](const std::string& root, const std::string& name) {
    std::lock_guard lk(log->mu);
    log->built.push_back(root + "|" + name);
    return std::make_shared<RecordingHelper>(log, name);
  });
  auto det_args = std::make_shared<CFG>();
  det_args->set("object_name", Value("ape"));
  auto det = std::make_shared<GuiModule>(
      WorkerFactory([](std::shared_ptr<CFG> cfg) -> std::shared_ptr<ModuleWorker> {
        auto w = std::make_shared<ObjectDetector>();
        w->args = cfg;
        return w;
      }),
      GuiModuleArgs{.name = "Det", .category = "detector", .args = det_args});
  auto worker = std::make_shared<ObjectDetector>();
  worker->args = det_args->copy();
  det->worker.set(worker);

  drive(
      [&](BasGUI& gui) {
        ViewerState& st = *state_of(gui);
        st.display->set_flag(&DisplayFlags::show_annotation, true);
        set_options(st, {{"root_dir", Value("lm_data")}});
        open(st);
        choose(st, "LM", true, true, true);
        for (const char* path : {"lm/color12.png", "lm/color13.png"}) {
          st.files->set_rgbd_path(std::vector<std::string>{path});
          cv::Mat picture = gui.rgbd_disp(*frame_);
          EXPECT_EQ(px(picture, 0, 0), cv::Vec3b(1, 2, 3));
        }
        // Nothing ticked: the helper is kept, the index still read.
        choose(st, "LM", true, false, true);
        st.files->set_rgbd_path(std::vector<std::string>{"lm/colorX.png"});
        EXPECT_THROW(gui.rgbd_disp(*frame_), ValueError);
        st.files->set_rgbd_path(std::vector<std::string>{"lm/12color.png"});
        EXPECT_TRUE(same(gui.rgbd_disp(*frame_), frame_->disp("rgb")));
        // All four, in order; then another object builds a new helper.
        st.flag_show_box_var->set(true);
        st.flag_show_add_sym_var->set(true);
        st.flag_show_add_key_var->set(true);
        st.flag_show_add_graph_var->set(true);
        {
          std::shared_ptr<ModuleWorker> current = det->worker.get();
          std::lock_guard lk(det->worker_mutex);
          current->args->set("object_name", Value("cat"));
        }
        gui.rgbd_disp(*frame_);
        std::shared_ptr<LineModHelper> helper = st.display->linemoder();
        ASSERT_NE(helper, nullptr);
        EXPECT_EQ(helper->object_name(), "cat");
      },
      {det});
  EXPECT_THAT(log->built, ::testing::ElementsAre("lm_data|ape", "lm_data|cat"));
  EXPECT_THAT(log->calls,
              ::testing::ElementsAre("pose:12", "pose:13", "pose:12", "sym:12", "key:12", "graph:12"));

  // Without a factory the view says so.
  set_linemod_factory(nullptr);
  drive(
      [&](BasGUI& gui) {
        ViewerState& st = *state_of(gui);
        st.display->set_flag(&DisplayFlags::show_annotation, true);
        open(st);
        choose(st, "LM", true, true, true);
        try {
          gui.rgbd_disp(*frame_);
          ADD_FAILURE() << "no error";
        } catch (const Error& e) {
          EXPECT_THAT(e.what(), ::testing::HasSubstr("set_linemod_factory"));
        }
      },
      {det});
  set_linemod_factory(std::move(previous));
}

// ---- threads -------------------------------------------------------------------------------

std::shared_ptr<GuiModule> camera(const std::string& name) {
  return std::make_shared<GuiModule>(SensorFactory([]() -> std::shared_ptr<SensorWorker> { return nullptr; }),
                                     GuiModuleArgs{.name = name, .category = "vision_sensor"});
}

TEST_F(AnnotationTest, FourThreadsRenderAndPlaceWhileTheWindowChangesTheState) {
  std::vector<std::shared_ptr<GuiModule>> cams = {camera("A"), camera("B"), camera("C")};
  drive(
      [&](BasGUI& gui) {
        ViewerState& st = *state_of(gui);
        TkRef tk = *st.tk;
        // The file viewer's frame has a mask with a label beyond the
        // cameras' smaller frames: annotating a camera frame would fail.
        open(st);
        std::filesystem::create_directories("set1/instances");
        cv::Mat m(48, 64, CV_16UC1, cv::Scalar(0));
        m(cv::Rect(40, 30, 10, 10)).setTo(1001);
        cv::imwrite("set1/instances/0007.png", m);
        tk.call({gui.viewer_parent->path(), "select", 3});  // the file viewer

        std::atomic<int> errors{0};
        std::atomic<int> done{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
          threads.emplace_back([&, t] {
            try {
              auto own = frame(32, 24, {static_cast<std::uint8_t>(50 * t), 10, 10});
              if (t < 3) st.display->set_rgbd(static_cast<int>(t), own);
              for (int k = 0; k < 40; ++k) {
                if (t == 3) {
                  st.update_im_viewer();  // the file viewer's frame
                } else {
                  st.update_im_viewer(st.rgbd_disp(*own), t);
                }
              }
            } catch (const std::exception& e) {
              ++errors;
              ADD_FAILURE() << "thread " << t << ": " << e.what();
            }
            ++done;
          });
        }
        int turn = 0;
        while (done < 4) {
          ++turn;
          st.display->set_flag(&DisplayFlags::show_annotation, turn % 2);
          st.display->set_flag(&DisplayFlags::show_roi, turn % 3 == 0);
          st.display->set_flag(&DisplayFlags::measure, turn % 4 < 2);
          st.display->set_flag(&DisplayFlags::show_click_locs, turn % 5 < 3);
          ClickLocs locs = *st.display->click_locs();
          locs.push_back({turn % 30, turn % 20});
          if (locs.size() > 6) locs.clear();
          set_clicks(st, std::move(locs));
          st.display->set_mouse_loc(std::array<int, 2>{turn % 40, turn % 30});
          st.flag_show_add_im_var->set(turn % 2 == 0);
          st.flag_show_box_var->set(turn % 3 == 0);
          tk.update();
        }
        for (auto& th : threads) th.join();
        EXPECT_EQ(errors, 0);
        tk.update();
        for (std::size_t i = 0; i < 4; ++i) {
          Shown s = shown(tk, gui.viewers[i].path());
          EXPECT_EQ(s.width, 800) << i;
          EXPECT_EQ(s.height, 600) << i;
        }
      },
      cams);
}

}  // namespace
}  // namespace mylo::vistrel
