#include "mylo/sensor/corvex/sensor.hpp"

#include <gtest/gtest.h>

#include <opencv2/highgui.hpp>  // event codes only
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "mylo/sensor/corvex/corvex_test_util.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace {

using mylo::Value;
using mylo::corvex::CFG;
using mylo::corvex::Sensor;
using mylo::omnivel::RGBD;
using mylo::omnivel::WorkSpace;
using mylo::testing::capture_stdout;
using namespace mylo::corvex::testing;
using namespace mylo::pelorn::testing;
namespace ostrel = mylo::ostrel;

const std::string kErase = "\x1b[2J\n";
const std::string kStart = "initiating sensor ...\n";
const std::string kStop = "terminating sensor ...\n";
const std::string kUnexpected = "unexpected stop ...\n";
const std::string kDoing = "doing command ...\n";
const std::string kLoaded = "BasIm params loaded ...\n";

int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

std::vector<std::pair<std::string, std::string>> table_of(const Sensor& s) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [k, v] : s.cmd_dict.as_dict()) out.emplace_back(k.as_str(), v.as_str());
  return out;
}

using Table = std::vector<std::pair<std::string, std::string>>;

// ---- configuration and command table ------------------------------------------

TEST(SensorConfig, TableFromCommandsThenZero) {
  mylo::testing::TempDir tmp;
  std::shared_ptr<NumberedCamera> cam;
  const std::string out = capture_stdout([&] {
    cam = ostrel::make<NumberedCamera>({.args = sensor_cfg({"reload_configs", "save_image"}, tmp.path())});
  });
  EXPECT_EQ(table_of(*cam), (Table{{"1", "reload_configs"}, {"2", "save_image"}, {"0", "do_nothing"}}));
  // Lines for keys 1 and 2 only: "0" is added after the printing.
  EXPECT_NE(out.find("1: \t reload_configs\n2: \t save_image\n"), std::string::npos) << out;
  EXPECT_EQ(count(out, "0: \t "), 0);
  EXPECT_FALSE(cam->show_mouse_click);
  EXPECT_FALSE(cam->flag_exit);
  EXPECT_EQ(cam->rgbdWriter, nullptr);
  // The client's defaults; no socket before the first exchange.
  EXPECT_EQ(cam->host, "127.0.0.1");
  EXPECT_EQ(cam->port, 8888);
  EXPECT_EQ(cam->sock(), -1);
  EXPECT_EQ(cam->args->get<std::int64_t>("num_click"), -1);
}

TEST(SensorConfig, ThirtyFourNamesFitAThirtyFifthFails) {
  mylo::testing::TempDir tmp;
  std::vector<std::string> many;
  for (int i = 0; i < 34; ++i) many.push_back("c" + std::to_string(i));
  std::shared_ptr<NumberedCamera> cam;
  capture_stdout([&] { cam = ostrel::make<NumberedCamera>({.args = sensor_cfg(many, tmp.path())}); });
  std::string keys;
  for (const auto& [k, v] : table_of(*cam)) keys += k;
  EXPECT_EQ(keys, "123456789qwertyuiopasdfghjklzxcvbn0");
  many.push_back("c34");
  EXPECT_THROW(capture_stdout([&] { ostrel::make<NumberedCamera>({.args = sensor_cfg(many, tmp.path())}); }),
               mylo::IndexError);
}

TEST(SensorConfig, BadOptions) {
  mylo::testing::TempDir tmp;
  struct Case {
    const char* name;
    std::function<void(CFG&)> change;
    bool throws_type, throws_attr, throws_value;
  };
  const std::vector<Case> cases{
      {"no_command",
       [](CFG& c) {
         CFG without;
         for (const auto& [k, v] : c.attrs())
           if (k != "command") without.set(k, v);
         c = without;
       },
       false, true, false},
      {"command_text", [](CFG& c) { c.set("command", Value("save_image")); }, true, false, false},
      {"command_number", [](CFG& c) { c.set("command", Value::list({Value(1)})); }, true, false, false},
      {"host_number", [](CFG& c) { c.set("host", Value(1)); }, true, false, false},
      {"port_range", [](CFG& c) { c.set("port", Value(70000)); }, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cfg = sensor_cfg({"save_image"}, tmp.path());
    c.change(*cfg);
    try {
      capture_stdout([&] { ostrel::make<NumberedCamera>({.args = cfg}); });
      ADD_FAILURE() << "no error";
    } catch (const mylo::TypeError&) {
      EXPECT_TRUE(c.throws_type);
    } catch (const mylo::AttributeError&) {
      EXPECT_TRUE(c.throws_attr);
    } catch (const mylo::ValueError&) {
      EXPECT_TRUE(c.throws_value);
    }
  }
  // host and port from the options.
  auto cfg = sensor_cfg({"save_image"}, tmp.path());
  cfg->set("host", Value("localhost"));
  cfg->set("port", Value(9000));
  std::shared_ptr<NumberedCamera> cam;
  capture_stdout([&] { cam = ostrel::make<NumberedCamera>({.args = cfg}); });
  EXPECT_EQ(cam->host, "localhost");
  EXPECT_EQ(cam->port, 9000);
}

class SensorLoop : public SensorTest {};

TEST_F(SensorLoop, ReloadRebuildsTableAndClearsPoints) {
  auto cam = camera({"start_save_video"});
  cam->cmd_dict.as_dict().set("1", Value("stop_save_video"));
  cam->show_mouse_click = true;
  cam->click_locs = {{1, 2}};
  capture_stdout([&] { cam->reload_params(); });
  EXPECT_EQ(table_of(*cam), (Table{{"1", "start_save_video"}, {"0", "do_nothing"}}));
  EXPECT_FALSE(cam->show_mouse_click);
  EXPECT_TRUE(cam->click_locs.empty());
}

TEST_F(SensorLoop, ReleaseAllWithoutRecordingOnlyStops) {
  auto cam = camera({"save_image"});
  EXPECT_EQ(capture_stdout([&] { cam->release_all(); }), kStop);
  EXPECT_EQ(cam->hooks, (std::vector<std::string>{"stop"}));
}

// ---- the loop ----------------------------------------------------------------------

TEST_F(SensorLoop, IdlePassClearsAndCallsTheHookFirstPassReloads) {
  auto cam = camera({"reload_configs", "save_image"});
  push_script(*windows, {idle(), idle(), key(27)});
  int code = 0;
  const std::string out = capture_stdout([&] { code = run(*cam); });
  EXPECT_EQ(code, 0);
  const std::string table = "1: \t reload_configs\n2: \t save_image\n0: \t do_nothing\n";
  // Pass 1 reloads (the reload prints the table of get_command_keys, without
  // "0"), pass 2 does not, pass 3 is escape.
  const std::string reload = kLoaded + "1: \t reload_configs\n2: \t save_image\n";
  EXPECT_EQ(out, kStart + table + reload + kErase + kDoing + table + kErase + kDoing + table + kStop);
  EXPECT_EQ(cam->commands, (std::vector<std::optional<std::string>>{"do_nothing", "do_nothing"}));
  EXPECT_EQ(cam->hooks, (std::vector<std::string>{"start", "stop"}));
  // The window existed before the first pass registered the callback on it.
  const auto calls = windows->calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "named_window viewer 1");
  EXPECT_EQ(count(out, kUnexpected), 0);
  EXPECT_EQ(windows->shown.size(), 3u);
}

TEST_F(SensorLoop, KeyOutsideTableNeitherClearsNorCallsAndTheReloadWaits) {
  auto cam = camera({"save_image", "my_cmd"});
  // 'z' and an arrow key are not in the table; then an idle pass; then the
  // driver's own name (key 2); then escape.
  push_script(*windows, {key('z'), key(65362), idle(), key('2'), key(27)});
  const std::string out = capture_stdout([&] { EXPECT_EQ(run(*cam), 0); });
  EXPECT_EQ(count(out, kErase), 2);
  EXPECT_EQ(cam->commands, (std::vector<std::optional<std::string>>{"do_nothing", "my_cmd"}));
  // The reload ran on the first pass that reached the command tests (the
  // third), after two table prints, and only then.
  EXPECT_EQ(count(out, kLoaded), 1);
  const std::string table = "1: \t save_image\n2: \t my_cmd\n0: \t do_nothing\n";
  EXPECT_EQ(out.find(kLoaded), kStart.size() + 3 * table.size());
}

TEST_F(SensorLoop, NoFrameSkipsThePassWithoutWaiting) {
  auto cam = camera({"detect_single"});
  cam->no_frame_at = {1, 2};
  push_script(*windows, {key('1'), key(27)});
  const std::string out = capture_stdout([&] { EXPECT_EQ(run(*cam), 0); });
  EXPECT_EQ(windows->shown.size(), 2u);
  EXPECT_EQ(count(out, "0: \t do_nothing\n"), 4);
  EXPECT_EQ(cam->hooks, (std::vector<std::string>{"start", "detect_single", "stop"}));
  EXPECT_NE(out.find("detecting single frame ...\n"), std::string::npos);
}

TEST_F(SensorLoop, FailingFrameSourceEndsTheLoop) {
  auto cam = camera({"save_image"});
  cam->limit = 1;
  push_script(*windows, {idle()});
  std::string out;
  EXPECT_EQ(run(*cam), -100);
  cam = camera({"save_image"});
  cam->limit = 0;
  out = capture_stdout([&] { EXPECT_EQ(run(*cam), -100); });
  EXPECT_EQ(out, kStart + "1: \t save_image\n0: \t do_nothing\n" + kUnexpected + kStop);
}

TEST_F(SensorLoop, BaseWithoutDriverAndUnconfiguredEndAtOnce) {
  // The base's own frame source needs arrays: the first pass fails.
  auto base = ostrel::make<Sensor>({.args = sensor_cfg({"save_image"}, tmp.path())});
  std::string out = capture_stdout([&] { EXPECT_EQ(run(*base), -100); });
  EXPECT_EQ(out, kStart + "1: \t save_image\n0: \t do_nothing\n" + kUnexpected + kStop);
  // No configuration: no table.
  std::shared_ptr<Sensor> bare;
  capture_stdout([&] { bare = ostrel::make<Sensor>(); });
  out = capture_stdout([&] { EXPECT_EQ(run(*bare), -100); });
  EXPECT_EQ(out, kStart + kUnexpected + kStop);
}

TEST_F(SensorLoop, EscapeReleasesTheWriterAndEndsTheProcess) {
  auto cam = camera({"start_save_video"});
  push_script(*windows, {idle(), key('1'), key(27)});
  const std::string out = capture_stdout([&] { EXPECT_EQ(run(*cam), 0); });
  ASSERT_NE(cam->rgbdWriter, nullptr);
  EXPECT_FALSE(cam->rgbdWriter->is_open());
  EXPECT_TRUE(cam->write_vid);
  EXPECT_EQ(count(out, kStop), 1);
  EXPECT_EQ(count(out, kUnexpected), 0);
  EXPECT_EQ(out.substr(out.size() - kStop.size()), kStop);
}

// ---- mouse: work space and clicked points -------------------------------------------

TEST_F(SensorLoop, SetWorkspaceWithThreePoints) {
  auto cam = camera({"mouse_select_workspace", "set_workspace"});
  push_script(*windows, {click(3, 3), idle(), key('1'), click(10, 10), click(40, 12), click(30, 35), idle(),
                         key('2'), click(50, 40), idle(), key(27)});
  capture_stdout([&] { EXPECT_EQ(run(*cam), 0); });
  // The pass after the clicks drew them: green at a corner.
  ASSERT_EQ(windows->shown.size(), 6u);
  EXPECT_EQ(windows->shown[3].second.at<cv::Vec3b>(10, 10), cv::Vec3b(0, 255, 0));
  EXPECT_EQ(windows->shown[4].second.at<cv::Vec3b>(10, 10), cv::Vec3b(0, 255, 0));
  // After set_workspace the points are no longer drawn: the picture is the
  // frame's own (with its new work-space outline).
  cv::Mat plain;
  cv::cvtColor(cam->frames[5]->disp("rgb"), plain, cv::COLOR_RGB2BGR);
  EXPECT_EQ(cv::norm(windows->shown[5].second, plain, cv::NORM_INF), 0);

  ASSERT_TRUE(cam->args->has("workspace"));
  const auto ws = cam->args->get("workspace").as<WorkSpace>();
  const mylo::tramble::Poly three{{10, 10}, {40, 12}, {30, 35}};
  EXPECT_EQ(ws->pts, three);  // the later click did not reach it
  EXPECT_EQ(ws->bbox, (mylo::tramble::Box{10, 10, 40, 35}));
  EXPECT_EQ(ws->bound_margin, 5);
  EXPECT_EQ(cam->click_locs.size(), 4u);
  EXPECT_FALSE(cam->show_mouse_click);
  ASSERT_TRUE(cam->workspace);
  EXPECT_EQ(cam->workspace->pts, three);
  // The frame after it carries the work space.
  EXPECT_EQ(cam->frames.back()->workspace->pts, three);
  EXPECT_EQ(cam->commands,
            (std::vector<std::optional<std::string>>{"do_nothing", "mouse_select_workspace", "do_nothing",
                                                     std::nullopt, "do_nothing"}));
}

TEST_F(SensorLoop, SetWorkspaceWithTwoPointsChangesNothing) {
  auto cam = camera({"mouse_select_workspace", "set_workspace"});
  push_script(*windows, {idle(), key('1'), click(10, 10), click(40, 12), idle(), key('2'), key(27)});
  const std::string out = capture_stdout([&] { EXPECT_EQ(run(*cam), 0); });
  EXPECT_FALSE(cam->args->has("workspace"));
  EXPECT_TRUE(cam->show_mouse_click);
  EXPECT_EQ(cam->click_locs.size(), 2u);
  // The set_workspace pass neither cleared the console nor called the hook.
  EXPECT_EQ(count(out, kErase), 3);
  EXPECT_EQ(cam->commands,
            (std::vector<std::optional<std::string>>{"do_nothing", "mouse_select_workspace", "do_nothing"}));
}

// The readout at the pointer: the values val_str gives, in text_color, for
// frames with both images, colour only and depth only.
TEST_F(SensorLoop, Readout) {
  struct Case {
    const char* name;
    bool rgb, depth;
    cv::Point at;
    bool drawn;
  };
  const std::vector<Case> cases{
      {"inside", true, true, {20, 15}, true},      {"rgb_only", true, false, {20, 15}, true},
      {"depth_only", false, true, {20, 15}, true}, {"origin", true, true, {0, 0}, false},
      {"left_ring", true, true, {0, 20}, false},   {"right_ring", true, true, {kWidth - 1, 20}, false},
      {"inner_corner", true, true, {1, 1}, true},  {"outside", true, true, {kWidth + 5, 20}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    windows->shown.clear();
    auto cam = camera({"save_image"});
    cam->with_rgb = c.rgb;
    cam->with_depth = c.depth;
    // The first pass's reload resets the pointer: it moves in the second.
    push_script(*windows, {idle(), move(c.at.x, c.at.y), idle(), idle(), key(27)});
    capture_stdout([&] { EXPECT_EQ(run(*cam), 0); });
    ASSERT_EQ(windows->shown.size(), 4u);
    const RGBD& f = *cam->frames[2];
    cv::Mat expected;
    cv::cvtColor(f.disp("rgb"), expected, cv::COLOR_RGB2BGR);
    if (c.drawn) {
      const std::string text = f.val_str(c.at);
      EXPECT_EQ(count(text, ".") + 1, (c.rgb ? 3 : 0) + (c.depth ? 1 : 0)) << text;
      cv::putText(expected, text, c.at, cv::FONT_HERSHEY_COMPLEX, 0.4, cv::Scalar(0, 0, 255), 1);
    }
    EXPECT_EQ(cv::norm(windows->shown[2].second, expected, cv::NORM_INF), 0);
    // Before the pointer moved there is no readout.
    cv::Mat before;
    cv::cvtColor(cam->frames[1]->disp("rgb"), before, cv::COLOR_RGB2BGR);
    EXPECT_EQ(cv::norm(windows->shown[1].second, before, cv::NORM_INF), 0);
  }
}

// "on_mouse": the picking loop of BasOnMouse on the current frame; the
// accepted points reach the driver's hook, and the live loop goes on with
// its own mouse callback.
class Picking : public NumberedCamera {
 public:
  std::vector<std::vector<cv::Point>> accepted;
  std::optional<cv::Mat> process_click_locs(const std::shared_ptr<RGBD>& frame, const cv::Mat& im) override {
    EXPECT_EQ(frame, rgbd);
    accepted.push_back(click_locs);
    return NumberedCamera::process_click_locs(frame, im);
  }
};

TEST_F(SensorLoop, OnMousePicksPointsOnTheFrame) {
  auto cfg = sensor_cfg({"on_mouse"}, tmp.path());
  cfg->set("line_thick", Value(2));
  auto cam = ostrel::make<Picking>({.args = cfg});
  push_script(*windows,
              {idle(), key('1'),
               // the picking loop: three clicks, space closes, space accepts,
               // enter ends it
               click(10, 10), idle(), click(30, 10), idle(), click(20, 30), key(' '), key(' '), key(13),
               // the live loop again: a pointer move reaches it
               move(12, 14), idle(), key(27)});
  const std::string out = capture_stdout([&] { EXPECT_EQ(run(*cam), 0); });
  EXPECT_EQ(cam->accepted, (std::vector<std::vector<cv::Point>>{{{10, 10}, {30, 10}, {20, 30}}}));
  EXPECT_NE(out.find("Processing click-locs ...\n"), std::string::npos);
  EXPECT_EQ(cam->mouse_loc, cv::Point(12, 14));
  EXPECT_EQ(cam->commands, (std::vector<std::optional<std::string>>{"do_nothing", "on_mouse", "do_nothing"}));
}

}  // namespace
