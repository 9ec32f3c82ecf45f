// The viewer's interaction, driven with real Tk events inside a running
// viewer under Xvfb: pointer motion, clicks and the wheel, the key commands,
// region crops and picking the work space.
#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <regex>
#include <string>
#include <vector>

#include "mylo/basic/vistrel/basgui.hpp"
#include "mylo/basic/vistrel/internal/viewer_state.hpp"
#include "mylo/basic/vistrel/viewer_test_util.hpp"
#include "mylo/configs/dovrent/dovrent.hpp"
#include "mylo/testing/screenshot.hpp"
#include "mylo/testing/test_util.hpp"
#include "mylo/utils/brindle/rgbd.hpp"
#include "mylo/utils/tolvin/tolvin.hpp"

namespace mylo::vistrel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using tolvin::TkRef;
using tramble::CFG;
using namespace mylo::vistrel::testing;

// ---- driving ---------------------------------------------------------------------------

class InteractionTest : public ViewerTest {
 protected:
  // Builds a viewer with `modules` and runs `check` inside its event loop.
  void run(const std::function<void(BasGUI&)>& check, std::vector<std::shared_ptr<GuiModule>> modules = {}) {
    // The tabs' contents are laid out and mapped at idle time.
    DriveViewer drive([&](BasGUI& gui) {
      gui.tk().update();
      check(gui);
    });
    { BasGUI gui({.modules = std::move(modules)}); }
    EXPECT_EQ(drive.runs(), 1);
  }
  void artefact(const cv::Mat& shot, const std::string& name) {
    mylo::testing::save_artefact(shot, name, start_dir_ + "/artefacts");
  }
};

// Real events for the widgets of a running viewer.
struct Events {
  TkRef tk;
  void motion(const std::string& w, int x, int y) const {
    tk.call({"event", "generate", w, "<Motion>", "-x", x, "-y", y});
  }
  void click(const std::string& w) const {
    tk.call({"event", "generate", w, "<ButtonPress-1>"});
    tk.call({"event", "generate", w, "<ButtonRelease-1>"});
  }
  // Motion to (x, y), then a click there.
  void click_at(const std::string& w, int x, int y) const {
    motion(w, x, y);
    click(w);
  }
  void wheel(bool up, const std::string& w = ".") const {
    const int b = up ? 4 : 5;
    tk.call({"event", "generate", w, fmt::format("<ButtonPress-{}>", b)});
    tk.call({"event", "generate", w, fmt::format("<ButtonRelease-{}>", b)});
  }
  // A key press `keysym` in widget `w` as the main window's bindings get it:
  // the command bound on "." (<Up>, <Down>, else <Key>) run with the words
  // Tk substitutes for it (%x %y %A %K %W). Generated key events are routed
  // by the keyboard focus, which test programs sharing the display would
  // fight over (Tk's `focus -force` crashed when another process took the
  // focus meanwhile).
  void key(const std::string& keysym, const std::string& w = ".") const {
    static const std::map<std::string, std::string> chars = {
        {"exclam", "!"}, {"space", " "}, {"F1", ""}, {"Up", ""}, {"Down", ""}};
    const auto c = chars.find(keysym);
    const std::string ch = c == chars.end() ? keysym : c->second;
    const std::string pattern = keysym == "Up" || keysym == "Down" ? "<" + keysym + ">" : "<Key>";
    const std::vector<std::string> words = tk.call_list({"bind", ".", pattern});
    if (words.size() != 6 || words[1] != "%x" || words[3] != "%A" || words[5] != "%W") {
      ADD_FAILURE() << "unexpected binding of " << pattern << " on the main window";
      return;
    }
    tk.call({words[0], "0", "0", ch, keysym, w});
  }
  // Selects notebook tab `i` and lets its content be mapped.
  void select_tab(const BasGUI& gui, int i) const {
    tk.call({gui.viewer_parent->path(), "select", i});
    tk.update();
  }
};

std::shared_ptr<GuiModule> camera(const std::string& name) {
  return std::make_shared<GuiModule>(SensorFactory([]() -> std::shared_ptr<SensorWorker> { return nullptr; }),
                                     GuiModuleArgs{.name = name, .category = "vision_sensor"});
}

// A frame of random colour and 16-bit depth, without a work space.
std::shared_ptr<brindle::RGBD> frame(int w, int h, bool with_depth = true) {
  cv::Mat rgb(h, w, CV_8UC3), depth(h, w, CV_16UC1);
  cv::RNG rng(w * 7 + h);
  rng.fill(rgb, cv::RNG::UNIFORM, 0, 256);
  rng.fill(depth, cv::RNG::UNIFORM, 0, 65536);
  auto f =
      with_depth ? brindle::RGBD::create({.rgb = rgb, .depth = depth}) : brindle::RGBD::create({.rgb = rgb});
  f->workspace = nullptr;
  return f;
}

std::uint64_t placed(const ViewerState& st) { return st.display->pictures_shown(); }

std::string key_help(const BasGUI& gui) { return cget(gui.tk(), gui.key_command_viewer->path(), "-text"); }

std::string info(ViewerState& st) { return st.display->viewer_info().value_or("<unset>"); }

void set_clicks(ViewerState& st, ClickLocs locs) { st.display->set_click_locs(std::move(locs)); }

// Options of the viewer's flat configuration, replaced whole.
void set_options(ViewerState& st, const std::vector<std::pair<std::string, Value>>& options) {
  std::shared_ptr<CFG> cfg = st.config->args()->copy();
  for (const auto& [k, v] : options) cfg->set(k, v);
  st.config->set_args(cfg);
}

// Options of section preprocess, then the configuration applied.
void set_preprocess(BasGUI& gui, const std::vector<std::pair<std::string, Value>>& options) {
  state_of(gui)->config->edit([&](CFG& args_) {
    auto pre = args_.get("preprocess").as<CFG>();
    for (const auto& [k, v] : options) pre->set(k, v);
  });
  gui.update_after_change_args_();
}

Value preprocess_option(BasGUI& gui, const std::string& name) {
  auto pre = state_of(gui)->config->sections()->get("preprocess").as<CFG>();
  return pre->has(name) ? pre->get(name) : Value("<absent>");
}

Value points(std::initializer_list<std::array<int, 2>> pts) {
  std::vector<Value> out;
  for (const auto& [x, y] : pts) out.push_back(Value::tuple({Value(x), Value(y)}));
  return Value::list(std::move(out));
}

std::string text_tab(const BasGUI& gui) { return tolvin::Tolvin().textbox2text(*gui.default_conf_viewer); }

// ---- pointer, clicks ---------------------------------------------------------------------

TEST_F(InteractionTest, PointerMotionInPicturePixelsAndClicks) {
  run([&](BasGUI& gui) {
    ViewerState& st = *state_of(gui);
    const Events ev{*st.tk};
    const std::string label = gui.viewers.back().path();
    using Loc = std::array<int, 2>;

    // No frame yet: the pointer is not followed. A click before any motion
    // appends (0, 0); two clicks without motion append it twice.
    ev.motion(label, 300, 200);
    EXPECT_EQ(st.display->mouse_loc(), (Loc{0, 0}));
    ev.click(label);
    ev.click(label);
    EXPECT_EQ(*st.display->click_locs(), (ClickLocs{{0, 0}, {0, 0}}));

    st.display->set_rgbd(-1, frame(2000, 1200));
    struct Case {
      std::array<double, 2> scale;
      int x, y;
      Loc loc;
    };
    // (1, 1): a frame whose picture has not been placed yet.
    for (const Case& c : {Case{{1, 1}, 5, 9, {5, 9}}, Case{{0.5, 0.5}, 300, 200, {600, 400}},
                          Case{{0.8, 0.8}, 7, 7, {8, 8}}, Case{{0.8, 0.5}, 20, 20, {25, 40}}}) {
      SCOPED_TRACE(::testing::PrintToString(c.loc));
      st.display->set_view_scale(st.display->num_tabs() - 1, c.scale);
      const std::uint64_t before = placed(st);
      ev.motion(label, c.x, c.y);
      EXPECT_EQ(st.display->mouse_loc(), c.loc);
      // The file viewer is rendered and placed again with the new position.
      EXPECT_EQ(placed(st), before + 1);
      EXPECT_THAT(info(st), HasSubstr(fmt::format("({}, {})", c.loc[0], c.loc[1])));
    }
    // The placed picture set the scale: 2000 x 1200 in 1000 x 600.
    EXPECT_EQ(st.display->view_scale(st.display->num_tabs() - 1), (std::array<double, 2>{0.5, 0.5}));
    ev.click(label);
    EXPECT_EQ(st.display->click_locs()->back(), (Loc{25, 40}));
    EXPECT_EQ(st.display->click_locs()->size(), 3u);

    // A text tab: nothing changes.
    ev.select_tab(gui, 1);
    const std::uint64_t before = placed(st);
    ev.motion(label, 100, 100);
    EXPECT_EQ(st.display->mouse_loc(), (Loc{25, 40}));
    EXPECT_EQ(placed(st), before);
    ev.select_tab(gui, 0);

    // Errors are swallowed silently: a scale of 0 leaves the position; a
    // rendering that fails keeps the new one.
    st.display->set_view_scale(st.display->num_tabs() - 1, {0, 0});
    ::testing::internal::CaptureStderr();
    const std::string out = mylo::testing::capture_stdout([&] {
      ev.motion(label, 10, 10);
      EXPECT_EQ(st.display->mouse_loc(), (Loc{25, 40}));
      st.display->set_view_scale(st.display->num_tabs() - 1, {1, 1});
      st.display->set_flag(&DisplayFlags::show_annotation, true);
      st.ann_format_var->set("CT");  // no folder opened: the overlay fails
      ev.motion(label, 10, 10);
      EXPECT_EQ(st.display->mouse_loc(), (Loc{10, 10}));
    });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(out, "");
  });
}

TEST_F(InteractionTest, PointerOverACameraTabIsStoredNotRendered) {
  run(
      [&](BasGUI& gui) {
        ViewerState& st = *state_of(gui);
        const Events ev{*st.tk};
        const std::string cam = gui.viewers[0].path();
        ev.select_tab(gui, 0);
        st.display->set_rgbd(0, frame(640, 480));
        st.display->set_rgbd(-1, frame(640, 480));
        st.display->set_view_scale(0, {0.5, 0.5});
        const std::uint64_t before = placed(st);
        ev.motion(cam, 30, 40);
        EXPECT_EQ(st.display->mouse_loc(), (std::array<int, 2>{60, 80}));
        ev.click(cam);
        EXPECT_EQ(*st.display->click_locs(), (ClickLocs{{60, 80}}));
        EXPECT_EQ(placed(st), before);
      },
      {camera("A")});
}

// ---- wheel ----------------------------------------------------------------------------------

TEST_F(InteractionTest, WheelZoomStepsAndBounds) {
  struct Case {
    std::array<int, 2> from;
    std::string steps;  // u: up, d: down
    std::array<int, 2> to;
  };
  const std::vector<Case> cases = {
      {{1000, 600}, "u", {1050, 630}},
      {{1000, 600}, "d", {952, 571}},
      {{1000, 600}, "ud", {1000, 600}},
      {{1000, 600}, "du", {999, 599}},
      // Each side stays within 20 ... 8192.
      {{21, 600}, "d", {20, 571}},
      {{20, 20}, "d", {20, 20}},
      {{19, 19}, "u", {20, 20}},
      {{8000, 600}, "u", {8192, 630}},
      {{1000, 600}, std::string(200, 'd'), {20, 20}},
      {{1000, 600}, std::string(200, 'u'), {8192, 8192}},
      {{20, 20}, std::string(3, 'u'), {23, 23}},  // 21, 22, 23
  };
  run([&](BasGUI& gui) {
    ViewerState& st = *state_of(gui);
    const Events ev{*st.tk};
    const std::string label = gui.viewers.back().path();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.steps.substr(0, 4) + " from " + ::testing::PrintToString(c.from));
      st.display->set_im_disp_scale(c.from);
      // Up on the main window, down on a label inside it: both reach.
      for (char s : c.steps) ev.wheel(s == 'u', s == 'u' ? "." : label);
      EXPECT_EQ(st.display->im_disp_scale(), c.to);
      EXPECT_EQ(gui.flag_rollUp, c.steps.back() == 'u');
    }

    // The file viewer with a frame is placed again in the new box.
    st.display->set_rgbd(-1, frame(2000, 1200));
    st.display->set_im_disp_scale(std::array<int, 2>{1000, 600});
    ev.wheel(true);
    TkRef tk = *st.tk;
    const std::string image = cget(tk, label, "-image");
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(tk.call({"image", "width", image}), "1050");
    EXPECT_EQ(tk.call({"image", "height", image}), "630");
    // Another tab: the box changes, nothing is placed.
    ev.select_tab(gui, 1);
    std::uint64_t before = placed(st);
    ev.wheel(false);
    EXPECT_EQ(st.display->im_disp_scale(), (std::array<int, 2>{1000, 600}));
    EXPECT_EQ(placed(st), before);
    // The file viewer without a frame: the same.
    ev.select_tab(gui, 0);
    st.display->set_rgbd(-1, nullptr);
    ev.wheel(false);
    EXPECT_EQ(st.display->im_disp_scale(), (std::array<int, 2>{952, 571}));
    EXPECT_EQ(placed(st), before);
  });
}

// ---- keys ---------------------------------------------------------------------------------

const std::string kKeyHelp =
    "1: show_annotation\n2: switch_imshow\n3: show_roi\n4: 90_rot\n5: crop_roi\n6: measure\n";

// What the keys may change, in one comparable text.
std::string key_state(BasGUI& gui) {
  ViewerState& st = *state_of(gui);
  std::string modes;
  for (const auto& m : *st.display->flag_imshow_modes()) modes += m + ",";
  return fmt::format("ann {} roi {} rot {} meas {} clicks {} show {} modes {} crop {}\n{}",
                     st.display->flag(&DisplayFlags::show_annotation),
                     st.display->flag(&DisplayFlags::show_roi), st.display->flag(&DisplayFlags::rot_90),
                     st.display->flag(&DisplayFlags::measure), st.display->click_locs()->size(),
                     st.display->flag(&DisplayFlags::show_click_locs), modes, placed(st), key_help(gui));
}

TEST_F(InteractionTest, KeyCommandsToggleAndRename) {
  run([&](BasGUI& gui) {
    ViewerState& st = *state_of(gui);
    const Events ev{*st.tk};
    EXPECT_EQ(key_help(gui), kKeyHelp);

    // Without a frame in the file viewer: flags and names change, nothing
    // is rendered.
    std::uint64_t before = placed(st);
    ev.key("1");
    EXPECT_TRUE(st.display->flag(&DisplayFlags::show_annotation));
    EXPECT_EQ(key_help(gui), "1: stop_show_annotation\n" + kKeyHelp.substr(19));
    EXPECT_EQ(placed(st), before);
    ev.key("1");
    EXPECT_FALSE(st.display->flag(&DisplayFlags::show_annotation));
    EXPECT_EQ(key_help(gui), kKeyHelp);
    EXPECT_EQ(gui.pressed_key, "1");

    // With one: "1" and "2" render the file viewer again ("VOC": an
    // overlay that reads no files).
    st.ann_format_var->set("VOC");
    st.display->set_rgbd(-1, frame(64, 48));
    before = placed(st);
    ev.key("1");
    EXPECT_EQ(placed(st), before + 1);
    ev.key("1");
    for (const char* mode : {"depth", "depth_norm", "depth_jet", "rgb"}) {
      ev.key("2");
      EXPECT_EQ(st.display->flag_imshow_modes()->front(), mode);
      EXPECT_THAT(info(st), HasSubstr(std::string("Mode: ") + mode));
      EXPECT_EQ(key_help(gui), kKeyHelp);
    }
    EXPECT_EQ(*st.display->flag_imshow_modes(),
              (std::vector<std::string>{"rgb", "depth", "depth_norm", "depth_jet"}));
    EXPECT_EQ(placed(st), before + 6);

    // "3", "4" and "6" toggle without rendering; "6" drops the clicks.
    before = placed(st);
    ev.key("3");
    ev.key("4");
    set_clicks(st, {{1, 2}, {3, 4}});
    ev.key("6");
    EXPECT_TRUE(st.display->flag(&DisplayFlags::show_roi));
    EXPECT_TRUE(st.display->flag(&DisplayFlags::rot_90));
    EXPECT_TRUE(st.display->flag(&DisplayFlags::measure));
    EXPECT_TRUE(st.display->click_locs()->empty());
    EXPECT_EQ(key_help(gui),
              "1: show_annotation\n2: switch_imshow\n3: stop_show_roi\n4: stop_90_rot\n5: crop_roi\n6: "
              "stop_measure\n");
    EXPECT_EQ(placed(st), before);
    // Picked points after "6" stay until "6" starts measuring again.
    set_clicks(st, {{5, 6}});
    ev.key("6");
    EXPECT_FALSE(st.display->flag(&DisplayFlags::measure));
    EXPECT_EQ(st.display->click_locs()->size(), 1u);
    ev.key("3");
    ev.key("4");
    EXPECT_EQ(key_help(gui), kKeyHelp);

    // Keys without a command, arrows, and every key on the text tab change
    // nothing and render nothing.
    const std::string state = key_state(gui);
    for (const char* k : {"7", "a", "exclam", "F1", "space", "Up", "Down"}) {
      SCOPED_TRACE(k);
      ev.key(k);
      EXPECT_EQ(key_state(gui), state);
    }
    ev.select_tab(gui, 1);
    for (const char* k : {"1", "2", "3", "4", "5", "6"}) {
      SCOPED_TRACE(k);
      ev.key(k);
      EXPECT_EQ(key_state(gui), state);
    }
    ev.select_tab(gui, 0);

    // An entry of the panel with the focus: its key presses reach the main
    // window's bindings too (its binding tags end in "." and "all").
    TkRef tk = *st.tk;
    std::string entry;
    std::vector<std::string> widgets{gui.fr_task_cmd->path()};
    while (entry.empty() && !widgets.empty()) {
      const std::string w = widgets.back();
      widgets.pop_back();
      if (tk.call({"winfo", "class", w}) == "TEntry") entry = w;
      for (const auto& c : tk.call_list({"winfo", "children", w})) widgets.insert(widgets.begin(), c);
    }
    ASSERT_FALSE(entry.empty());
    EXPECT_EQ(tk.call_list({"bindtags", entry}), (std::vector<std::string>{entry, "TEntry", ".", "all"}));
    ev.key("3", entry);
    EXPECT_TRUE(st.display->flag(&DisplayFlags::show_roi));
  });
}

// ---- region crops ----------------------------------------------------------------------------

// The files in `fold`, sorted.
std::vector<std::string> files_in(const std::string& fold) {
  std::vector<std::string> out;
  if (!fs::exists(fold)) return out;
  for (const auto& e : fs::directory_iterator(fold)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(InteractionTest, RegionCropsWriteColourAndDepth) {
  const std::string log = mylo::testing::arg_logging_program(tmp_, "nautilus");
  mylo::testing::PrependPath path(tmp_ / "bin");
  struct Case {
    ClickLocs locs;
    std::optional<cv::Rect> crop;  // none: nothing written
    std::string line;              // printed when nothing is written
  };
  const std::vector<Case> cases = {
      {{{10, 20}, {50, 20}, {30, 60}}, cv::Rect(10, 20, 40, 40), ""},
      {{{30, 60}, {40, 30}, {10, 20}, {50, 20}}, cv::Rect(10, 20, 40, 40), ""},  // concave, other order
      {{{-20, 5}, {700, 100}, {300, 50}}, cv::Rect(0, 5, 640, 95), ""},          // clamped
      {{{10, 20}, {50, 20}}, std::nullopt, ""},                                  // two points
      {{{10, 20}, {10, 40}, {10, 60}},
       std::nullopt,
       "++++++++++ the picked region (10, 20, 10, 60) is empty: nothing saved\n"},
      {{{700, 20}, {800, 40}, {900, 60}},
       std::nullopt,
       "++++++++++ the picked region (700, 20, 900, 60) is empty: nothing saved\n"},
  };
  run([&](BasGUI& gui) {
    ViewerState& st = *state_of(gui);
    auto f = frame(640, 480);
    st.display->set_rgbd(-1, f);
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.locs));
      fs::remove_all("gui_crop");
      fs::remove(log);
      gui.mouse_crop_roi();
      EXPECT_TRUE(st.display->flag(&DisplayFlags::show_click_locs));
      EXPECT_TRUE(st.display->flag(&DisplayFlags::measure));
      set_clicks(st, c.locs);
      const std::string out = mylo::testing::capture_stdout([&] { gui.mouse_save_roi(0); });
      // The pick ends in every case.
      EXPECT_TRUE(st.display->click_locs()->empty());
      EXPECT_FALSE(st.display->flag(&DisplayFlags::show_click_locs));
      EXPECT_FALSE(st.display->flag(&DisplayFlags::measure));
      const std::vector<std::string> files = files_in("gui_crop");
      if (!c.crop) {
        EXPECT_EQ(out, c.line);
        EXPECT_TRUE(files.empty());
        EXPECT_FALSE(fs::exists(log));
        continue;
      }
      // One time string of 20 digits for both files, colour first.
      ASSERT_EQ(files.size(), 2u);
      std::smatch m;
      ASSERT_TRUE(std::regex_match(files[0], m, std::regex(R"((\d{20})_depth\.png)")));
      const std::string t = m[1];
      EXPECT_EQ(files[1], t + "_rgb.png");
      EXPECT_EQ(out,
                "image saved at gui_crop/" + t + "_rgb.png\nimage saved at gui_crop/" + t + "_depth.png\n");
      EXPECT_EQ(mylo::testing::read_file(log), "gui_crop\n");
      const cv::Mat rgb = cv::imread("gui_crop/" + t + "_rgb.png", cv::IMREAD_UNCHANGED);
      const cv::Mat depth = cv::imread("gui_crop/" + t + "_depth.png", cv::IMREAD_UNCHANGED);
      ASSERT_EQ(rgb.type(), CV_8UC3);
      ASSERT_EQ(depth.type(), CV_16UC1);
      cv::Mat expected_bgr;
      cv::cvtColor((*f->rgb)(*c.crop), expected_bgr, cv::COLOR_RGB2BGR);
      EXPECT_EQ(cv::norm(rgb, expected_bgr, cv::NORM_INF), 0);
      EXPECT_EQ(cv::norm(depth, (*f->depth)(*c.crop), cv::NORM_INF), 0);
    }

    // Under root_dir when it names a folder.
    fs::remove(log);
    set_options(st, {{"root_dir", Value("data/set1")}});
    set_clicks(st, {{10, 20}, {50, 20}, {30, 60}});
    mylo::testing::capture_stdout([&] { gui.mouse_save_roi(-1); });
    EXPECT_EQ(files_in("data/set1/gui_crop").size(), 2u);
    EXPECT_EQ(mylo::testing::read_file(log), "data/set1/gui_crop\n");

    // A frame without depth: the colour file, then the error; the pick
    // goes on.
    fs::remove_all("data");
    st.display->set_rgbd(-1, frame(640, 480, false));
    gui.mouse_crop_roi();
    set_clicks(st, {{10, 20}, {50, 20}, {30, 60}});
    std::string out;
    EXPECT_THROW(out = mylo::testing::capture_stdout([&] { gui.mouse_save_roi(0); }), ValueError);
    EXPECT_EQ(files_in("data/set1/gui_crop").size(), 1u);
    EXPECT_EQ(st.display->click_locs()->size(), 3u);
    EXPECT_TRUE(st.display->flag(&DisplayFlags::measure));
    // No frame at all.
    st.display->set_rgbd(-1, nullptr);
    EXPECT_THROW(gui.mouse_save_roi(0), ValueError);
  });
}

TEST_F(InteractionTest, CropKeyPicksWithClicksAndSavesFromTheSelectedTab) {
  const std::string log = mylo::testing::arg_logging_program(tmp_, "nautilus");
  mylo::testing::PrependPath path(tmp_ / "bin");
  cv::Mat shot;
  run(
      [&](BasGUI& gui) {
        ViewerState& st = *state_of(gui);
        TkRef tk = *st.tk;
        const Events ev{tk};
        const std::string label = gui.viewers.back().path();
        st.display->set_im_disp_scale(std::array<int, 2>{640, 480});  // shown 1:1
        auto cam = frame(320, 240);
        auto file = frame(640, 480);
        st.display->set_rgbd(0, cam);
        st.display->set_rgbd(-1, file);
        ev.select_tab(gui, 1);
        gui.update_im_viewer();

        ev.key("5");
        EXPECT_EQ(key_help(gui),
                  "1: show_annotation\n2: switch_imshow\n3: show_roi\n4: 90_rot\n5: save_roi\n6: "
                  "measure\n");
        for (auto [x, y] : std::vector<std::array<int, 2>>{{100, 80}, {400, 90}, {300, 300}})
          ev.click_at(label, x, y);
        ev.motion(label, 200, 350);
        EXPECT_EQ(*st.display->click_locs(), (ClickLocs{{100, 80}, {400, 90}, {300, 300}}));
        // The outline and the measuring overlay are shown while picking.
        const int off = content_offset(tk, label);
        shot = grab(tk, label, [&](const cv::Mat& m) {
          return m.at<cv::Vec3b>(off + 85, off + 250) == cv::Vec3b(0, 255, 0);  // on the first edge
        });
        ASSERT_FALSE(shot.empty());
        EXPECT_EQ(shot.at<cv::Vec3b>(off + 85, off + 250), cv::Vec3b(0, 255, 0));
        EXPECT_EQ(shot.at<cv::Vec3b>(off + 10, off + 200), cv::Vec3b(0, 255, 0));  // vertical band
        EXPECT_EQ(shot.at<cv::Vec3b>(off + 350, off + 10), cv::Vec3b(0, 255, 0));  // horizontal band

        // The second "5" on the camera tab cuts the camera's frame.
        ev.select_tab(gui, 0);
        const std::string out = mylo::testing::capture_stdout([&] { ev.key("5"); });
        EXPECT_EQ(key_help(gui), kKeyHelp);
        const std::vector<std::string> files = files_in("gui_crop");
        ASSERT_EQ(files.size(), 2u) << out;
        const cv::Mat rgb = cv::imread("gui_crop/" + files[1], cv::IMREAD_UNCHANGED);
        EXPECT_EQ(rgb.size(), cv::Size(220, 160));  // clamped to the 320 x 240 frame
        EXPECT_TRUE(st.display->click_locs()->empty());
        EXPECT_FALSE(st.display->flag(&DisplayFlags::measure));

        // A failing save keeps the entry at "save_roi".
        ev.key("5");
        set_clicks(st, {{1, 1}, {5, 1}, {3, 6}});
        st.display->set_rgbd(0, frame(320, 240, false));
        ::testing::internal::CaptureStderr();
        mylo::testing::capture_stdout([&] { ev.key("5"); });
        EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("depth"));
        EXPECT_THAT(key_help(gui), HasSubstr("5: save_roi\n"));
        EXPECT_EQ(files_in("gui_crop").size(), 3u);
      },
      {camera("A")});
  artefact(shot, "vistrel_interaction_crop_pick");
}

// ---- the work space ---------------------------------------------------------------------------

TEST_F(InteractionTest, WorkSpacePickedWithTheButtons) {
  cv::Mat picking, picked;
  run([&](BasGUI& gui) {
    ViewerState& st = *state_of(gui);
    TkRef tk = *st.tk;
    const Events ev{tk};
    const std::string label = gui.viewers.back().path();
    const std::string button = gui.btn_select_workspace->path();
    const auto invoke = [&] { tk.call({button, "invoke"}); };
    // The "Unset ws" button beside it.
    const std::string unset =
        tk.call_list({"grid", "slaves", tk.call({"winfo", "parent", button}), "-row", 1, "-column", 0}).at(0);
    ASSERT_EQ(cget(tk, unset, "-text"), "Unset ws");
    st.display->set_im_disp_scale(std::array<int, 2>{640, 480});
    auto file = frame(640, 480);
    st.display->set_rgbd(-1, file);
    gui.update_im_viewer();

    // Select then at once Set: nothing stored.
    set_clicks(st, {{1, 1}});
    invoke();
    EXPECT_EQ(cget(tk, button, "-text"), "Set ws");
    EXPECT_TRUE(st.display->click_locs()->empty());
    EXPECT_TRUE(st.display->flag(&DisplayFlags::show_click_locs));
    EXPECT_TRUE(st.display->flag(&DisplayFlags::measure));
    invoke();
    EXPECT_EQ(cget(tk, button, "-text"), "Select ws");
    EXPECT_FALSE(st.display->flag(&DisplayFlags::show_click_locs));
    EXPECT_FALSE(st.display->flag(&DisplayFlags::measure));
    EXPECT_EQ(preprocess_option(gui, "crop_poly"), Value("<absent>"));

    // Two points: nothing stored either.
    invoke();
    ev.click_at(label, 100, 50);
    ev.click_at(label, 500, 60);
    invoke();
    EXPECT_EQ(preprocess_option(gui, "crop_poly"), Value("<absent>"));
    EXPECT_EQ(st.config->workspace(), nullptr);
    EXPECT_EQ(st.display->rgbd(-1), file);

    // Three points: the polygon in click order, the text tab, the file
    // viewer's new frame carrying the work space itself.
    invoke();
    ev.click_at(label, 100, 50);
    ev.click_at(label, 500, 60);
    ev.click_at(label, 300, 400);
    ev.motion(label, 320, 200);
    picking = grab(tk, label, [&](const cv::Mat& m) {
      return m.at<cv::Vec3b>(content_offset(tk, label) + 55, content_offset(tk, label) + 300) ==
             cv::Vec3b(0, 255, 0);
    });
    invoke();
    EXPECT_EQ(preprocess_option(gui, "crop_poly"), points({{100, 50}, {500, 60}, {300, 400}}));
    EXPECT_THAT(text_tab(gui), HasSubstr("crop_poly = [(100, 50), (500, 60), (300, 400)]\n"));
    std::shared_ptr<const tramble::WorkSpace> ws = st.config->workspace();
    ASSERT_NE(ws, nullptr);
    EXPECT_EQ(ws->pts, (tramble::Poly{{100, 50}, {500, 60}, {300, 400}}));
    EXPECT_EQ(ws->bbox, (tramble::Box{100, 50, 500, 400}));
    EXPECT_EQ(ws->bound_margin, 20);
    std::shared_ptr<brindle::RGBD> shown = st.display->rgbd(-1);
    ASSERT_NE(shown, file);
    EXPECT_EQ(shown->workspace.get(), ws.get());
    EXPECT_EQ(shown->rgb->data, file->rgb->data);  // the arrays are shared
    EXPECT_EQ(shown->depth->data, file->depth->data);
    EXPECT_EQ(file->workspace, nullptr);  // the stored frame is not changed
    EXPECT_EQ(st.display->click_locs()->size(), 3u);
    const int off = content_offset(tk, label);
    picked = grab(tk, label, [&](const cv::Mat& m) {
      return m.at<cv::Vec3b>(off + 55, off + 300) == cv::Vec3b(0, 255, 0);
    });

    // Clicks afterwards change nothing stored.
    ev.click_at(label, 10, 10);
    EXPECT_EQ(st.config->workspace(), ws);
    // A second polygon replaces the first.
    invoke();
    for (auto [x, y] : std::vector<std::array<int, 2>>{{10, 10}, {200, 10}, {200, 200}, {10, 200}})
      ev.click_at(label, x, y);
    invoke();
    EXPECT_EQ(st.config->workspace()->bbox, (tramble::Box{10, 10, 200, 200}));

    // "Unset ws" while picking: no work space, picking goes on.
    invoke();
    ev.click_at(label, 50, 50);
    tk.call({unset, "invoke"});
    EXPECT_EQ(st.config->workspace(), nullptr);
    EXPECT_EQ(st.display->rgbd(-1)->workspace, nullptr);
    EXPECT_TRUE(preprocess_option(gui, "crop_poly").is_none());
    EXPECT_TRUE(preprocess_option(gui, "crop_rect").is_none());
    EXPECT_THAT(text_tab(gui), HasSubstr("crop_poly = None\n"));
    EXPECT_THAT(text_tab(gui), HasSubstr("crop_rect = None\n"));
    EXPECT_EQ(cget(tk, button, "-text"), "Set ws");
    ev.click_at(label, 150, 50);
    ev.click_at(label, 100, 150);
    invoke();
    EXPECT_EQ(st.config->workspace()->pts, (tramble::Poly{{50, 50}, {150, 50}, {100, 150}}));

    // Without a file viewer frame only the configuration changes.
    st.display->set_rgbd(-1, nullptr);
    const std::uint64_t before = placed(st);
    tk.call({unset, "invoke"});
    EXPECT_EQ(st.config->workspace(), nullptr);
    EXPECT_EQ(placed(st), before);
  });
  ASSERT_FALSE(picking.empty());
  ASSERT_FALSE(picked.empty());
  artefact(picking, "vistrel_interaction_ws_picking");
  artefact(picked, "vistrel_interaction_ws_set");
}

TEST_F(InteractionTest, WorkSpaceFromTheSettings) {
  struct Case {
    std::vector<std::pair<std::string, Value>> options;
    std::optional<tramble::Box> bbox;  // none: no work space
    std::string line;                  // printed
  };
  const Value rect = Value::tuple({Value(10), Value(20), Value(110), Value(220)});
  const std::vector<Case> cases = {
      {{{"crop_poly", Value()}, {"crop_rect", Value()}}, std::nullopt, ""},
      {{{"crop_rect", rect}}, tramble::Box{10, 20, 110, 220}, ""},
      // The polygon wins, and crop_rect is not read then.
      {{{"crop_poly", points({{1, 2}, {30, 4}, {5, 60}})}, {"crop_rect", rect}},
       tramble::Box{1, 2, 30, 60},
       ""},
      {{{"crop_poly", points({{1, 2}, {30, 4}, {5, 60}})}, {"crop_rect", Value("junk")}},
       tramble::Box{1, 2, 30, 60},
       ""},
      {{{"crop_poly", Value::list()}, {"crop_rect", rect}}, std::nullopt, "crop_poly has no points"},
      {{{"crop_poly", Value::list({Value::tuple({Value(1), Value(2), Value(3)})})}},
       std::nullopt,
       "crop_poly entry 0 is not an (x, y) pair"},
      {{{"crop_poly", Value::list({Value::tuple({Value(1), Value(2)}), Value(5)})}},
       std::nullopt,
       "crop_poly entry 1 is not an (x, y) pair"},
      {{{"crop_poly", Value::list({Value::tuple({Value(1), Value("a")})})}},
       std::nullopt,
       "a coordinate of crop_poly entry 0 is not a whole number"},
      {{{"crop_poly", Value("abc")}}, std::nullopt, "crop_poly is not a list of (x, y) points"},
      {{{"crop_poly", Value()}, {"crop_rect", Value::tuple({Value(1), Value(2), Value(3)})}},
       std::nullopt,
       "crop_rect is not four numbers (left, top, right, bottom)"},
      {{{"crop_rect", Value::tuple({Value(1), Value(2), Value(3.5), Value(4)})}},
       std::nullopt,
       "a side of crop_rect is not a whole number"},
      {{{"crop_rect", rect}, {"bound_margin", Value(2.5)}},
       std::nullopt,
       "bound_margin is not a whole number"},
  };
  run([&](BasGUI& gui) {
    ViewerState& st = *state_of(gui);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.line);
      set_preprocess(gui, {{"crop_poly", Value()}, {"crop_rect", Value()}, {"bound_margin", Value(20)}});
      const std::string out = mylo::testing::capture_stdout([&] { set_preprocess(gui, c.options); });
      EXPECT_EQ(out, c.line.empty() ? "" : "++++++++++ no work space: " + c.line + "\n");
      std::shared_ptr<const tramble::WorkSpace> ws = st.config->workspace();
      if (!c.bbox) {
        EXPECT_EQ(ws, nullptr);
        continue;
      }
      ASSERT_NE(ws, nullptr);
      EXPECT_EQ(ws->bbox, *c.bbox);
    }
    // The crop_rect work space has the box's corners; a missing margin
    // stays none.
    st.config->set_sections(CFG().from_string("[preprocess]\ncrop_rect = (10, 20, 110, 220)\n", true));
    gui.update_after_change_args_();
    ASSERT_NE(st.config->workspace(), nullptr);
    EXPECT_EQ(st.config->workspace()->pts, (tramble::Poly{{10, 20}, {110, 20}, {110, 220}, {10, 220}}));
    EXPECT_EQ(st.config->workspace()->bound_margin, std::nullopt);
    // Without a section preprocess, Set and Unset fail and change nothing;
    // the pick has ended.
    st.config->set_sections(CFG().from_string("[path]\nroot_dir = ''\n", true));
    gui.mouse_select_workspace();
    set_clicks(st, {{1, 1}, {9, 1}, {5, 9}});
    EXPECT_THROW(gui.set_mouse_workspace(), AttributeError);
    EXPECT_EQ(cget(*st.tk, gui.btn_select_workspace->path(), "-text"), "Select ws");
    EXPECT_THROW(gui.unset_workspace(), AttributeError);
    EXPECT_EQ(st.config->sections()->to_string(),
              CFG().from_string("[path]\nroot_dir = ''\n", true)->to_string());
  });
}

TEST_F(InteractionTest, InvalidWorkSpaceAtStartUpIsReported) {
  std::shared_ptr<CFG> cfg = dovrent::default_args();
  cfg->get("preprocess").as<CFG>()->set("crop_poly", Value::list({Value(3)}));
  fs::create_directories("configs");
  cfg->write("configs/default.cfg");
  std::string out = mylo::testing::capture_stdout([&] {
    run([&](BasGUI& gui) {
      EXPECT_EQ(state_of(gui)->config->workspace(), nullptr);
      // Still usable: a frame is shown and a work space can be picked.
      state_of(gui)->display->set_rgbd(-1, frame(64, 48));
      gui.update_im_viewer();
      gui.mouse_select_workspace();
      set_clicks(*state_of(gui), {{1, 1}, {9, 1}, {5, 9}});
      gui.set_mouse_workspace();
      EXPECT_NE(state_of(gui)->config->workspace(), nullptr);
    });
  });
  EXPECT_THAT(out, HasSubstr("++++++++++ no work space: crop_poly entry 0 is not an (x, y) pair\n"));
}

}  // namespace
}  // namespace mylo::vistrel
