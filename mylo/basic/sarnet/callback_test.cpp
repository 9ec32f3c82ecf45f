/*
 * Tests the key-driven folder loops with scripted keys pushed into the fixture's fake windows.
 * RecCallBack logs reads, processed frames with the current kk, and reloads. Each case compares
 * that log, the exit code from exit_code_of, the number of end menus and the recorded key waits.
 * Further tests count configuration loads and model builds for BasSeqImDetectCallback and the
 * loopers built by SeqLoopSingleImDetectCallBack. They also check the frames shown by the default
 * looper and by BasSeqImShower.
 */
#include "mylo/basic/sarnet/callback.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mylo/basic/sarnet/internal/test_support.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace {

using namespace mylo::sarnet::testing;
using mylo::Value;
namespace ostrel = mylo::ostrel;
namespace sarnet = mylo::sarnet;
namespace fs = std::filesystem;
using Log = std::vector<std::string>;

// The key codes queued for the menus; ESC must end the process, as the cases below expect.
constexpr int ESC = 27, SPACE = 32, ENTER = 13, BACKSPACE = 8;

int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  // The search restarts one past each match, so overlapping matches would count too; the needles
  // used here never overlap.
  for (auto p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

// The key-driven loop, recorded: "r<i>" a frame read, "p<i>/<kk>" a frame
// processed (with the key code of the last menu), "L" a reload.
class RecCallBack : public sarnet::BasSeqImCallBack {
 public:
  Log log;
  std::function<void(RecCallBack&)> on_process;
  // Logs before reading, so an image whose frame has no colour still shows "r<i>" with no matching
  // "p".
  void get_rgbd_from_path(const ostrel::ImEntry& entry) override {
    log.push_back("r" + std::to_string(*ind));
    BasSeqImCallBack::get_rgbd_from_path(entry);
  }
  void process_single() override {
    // kk is the key from the previous menu of this pass, -1 before its first, so the log shows
    // which key led to each processing.
    log.push_back("p" + std::to_string(*ind) + "/" + std::to_string(kk));
    if (on_process) on_process(*this);
  }
  void reload_params() override {
    log.push_back("L");
    BasSeqImCallBack::reload_params();
  }
};

// "r<i>", "p<i>/<kk>" for each i of `ids`.
Log visits(std::initializer_list<int> ids, std::initializer_list<int> kks) {
  // k advances with every id, so kks needs at least as many entries as ids.
  Log out;
  auto k = kks.begin();
  for (int i : ids) {
    out.push_back("r" + std::to_string(i));
    out.push_back("p" + std::to_string(i) + "/" + std::to_string(*k++));
  }
  return out;
}

Log operator+(Log a, const Log& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class CallBackTest : public SeqToolTest {};

TEST_F(CallBackTest, MenuPaths) {
  const int S = SPACE;
  struct Case {
    std::string what;
    int images;
    std::vector<int> keys;
    Log log;
    std::optional<int> exit_code;  // none: run() returned
    int end_menus;                 // "Out of test images ..." printed
  };
  // Backspace at index 2 of 10 leaves the pass below the last index, so no end menu; the new pass
  // visits all ten, and only its end menu prints. Backspace on index 2 of 3 is the last index, so
  // the end menu follows the reload.
  const std::vector<Case> cases{
      {"space on every image, escape at the end", 3, {S, S, S, ESC}, visits({0, 1, 2}, {-1, S, S}), {}, 1},
      {"backspace at index 2 of 10: a new pass without the end menu",
       10,
       {S, S, BACKSPACE, S, S, S, S, S, S, S, S, S, S, ESC},
       visits({0, 1, 2}, {-1, S, S}) + Log{"L"} +
           visits({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {-1, S, S, S, S, S, S, S, S, S}),
       {},
       1},
      {"backspace on the last image: the end menu",
       3,
       {S, S, BACKSPACE, ESC},
       visits({0, 1, 2}, {-1, S, S}) + Log{"L"},
       {},
       1},
      {"enter: reload, the image read and processed again",
       2,
       {ENTER, S, S, ESC},
       visits({0}, {-1}) + Log{"L"} + visits({0, 1}, {ENTER, S}),
       {},
       1},
      {"another key: redone without reload", 2, {'a', S, S, ESC}, visits({0, 0, 1}, {-1, 'a', S}), {}, 1},
      {"another key at the end: a new pass, kk back at -1",
       2,
       {S, S, 'x', S, S, ESC},
       visits({0, 1, 0, 1}, {-1, S, -1, S}),
       {},
       2},
      {"escape in the menu ends the process with 0", 3, {S, ESC}, visits({0, 1}, {-1, S}), 0, 0},
  };
  // Every case gets a fresh folder and loop, and only window calls after calls_before are counted,
  // so earlier cases add nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(tmp / "image");
    make_images(c.images);
    std::shared_ptr<RecCallBack> loop;
    capture_stdout([&] { loop = ostrel::make<RecCallBack>({.args = folder_cfg(true)}); });
    for (int k : c.keys) windows->push_key(k);
    const auto calls_before = windows->calls().size();
    std::optional<int> code;
    const std::string out = capture_stdout([&] { code = exit_code_of([&] { loop->run(); }); });
    EXPECT_EQ(loop->log, c.log);
    EXPECT_EQ(code, c.exit_code);
    EXPECT_EQ(count_of(out, "Out of test images ...\n"), c.end_menus);
    const auto calls = windows->calls();
    const long key_waits =
        std::count(calls.begin() + static_cast<long>(calls_before), calls.end(), "wait_key 0");
    // Each pushed key must be read by exactly one wait_key 0, so a path that reads too few or too
    // many keys fails here.
    EXPECT_EQ(key_waits, static_cast<long>(c.keys.size())) << "every scripted key was read";
    // destroy_all_windows is the last call only when escape in the per-image menu ended the
    // process; escape in the end menu just returns from run().
    EXPECT_EQ(calls.back() == "destroy_all_windows", c.exit_code.has_value());
  }
}

TEST_F(CallBackTest, MenuTextAndProgressLines) {
  make_images(2);
  std::shared_ptr<RecCallBack> loop;
  capture_stdout([&] { loop = ostrel::make<RecCallBack>({.args = folder_cfg(true)}); });
  push_keys({SPACE, SPACE, ESC});
  const std::string out = capture_stdout([&] { loop->run(); });
  // Each menu's text is followed by the screen-clear output printed after its key is read.
  const std::string menu =
      "ESC: \t\tto exit \nSPACE: \t\tnext image \nBACKSPACE: \treload configs and run from begin \nENTER: "
      "\t\treload configs and re-do \nOTHER KEYS: \tre-do  ...\n\x1b[2J\n";
  EXPECT_EQ(out, "Image 0 out of 2\n" + tmp / "image/00.png\n" + menu + "Image 1 out of 2\n" +
                     tmp / "image/01.png\n" + menu +
                     "Out of test images ...\nESC: to exit, \tANY KEY: re-do\n");
}

TEST_F(CallBackTest, WithoutWaitKeyOnePassNoMenu) {
  make_images(3);
  std::shared_ptr<RecCallBack> loop;
  capture_stdout([&] { loop = ostrel::make<RecCallBack>({.args = folder_cfg(false)}); });
  const std::string out = capture_stdout([&] { loop->run(); });
  // Without wait_key every menu answers true before any key wait, so kk stays -1 for every frame
  // and no window call is made.
  EXPECT_EQ(loop->log, visits({0, 1, 2}, {-1, -1, -1}));
  EXPECT_EQ(out.find("ESC"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 23), "Out of test images ...\n");
  EXPECT_TRUE(windows->calls().empty()) << "no window, no key wait";
}

TEST_F(CallBackTest, SkippedAndColourlessImagesGetNoMenu) {
  make_images(3);
  auto cfg = folder_cfg(true);
  // process_this() rejects image 1: its progress lines and notice print, but it is neither read
  // nor given a menu, so image 2 is logged with kk SPACE from image 0's menu.
  cfg->set("ignores", Value::list({Value("01")}));
  std::shared_ptr<RecCallBack> loop;
  capture_stdout([&] { loop = ostrel::make<RecCallBack>({.args = cfg}); });
  push_keys({SPACE, SPACE, ESC});
  std::string out = capture_stdout([&] { loop->run(); });
  EXPECT_EQ(loop->log, visits({0, 2}, {-1, SPACE}));
  EXPECT_NE(out.find("Image 1 out of 3\n" + tmp / "image/01.png\n>>> This image in ignore list"),
            std::string::npos);

  // Listed without colour: every image is passed over, then the end menu.
  for (int i = 0; i < 2; ++i)
    write_png(tmp / ("depth/" + stem(i) + ".png"), cv::Mat(4, 6, CV_16UC1, cv::Scalar(900)));
  // The images are listed without colour: each is read, but the redo loop breaks before
  // processing, so only the end menu reads a key.
  cfg = folder_cfg(true, false);
  capture_stdout([&] { loop = ostrel::make<RecCallBack>({.args = cfg}); });
  push_keys({ESC});
  out = capture_stdout([&] { loop->run(); });
  EXPECT_EQ(loop->log, (Log{"r0", "r1"}));
  EXPECT_NE(out.find("Out of test images ...\n"), std::string::npos);
}

TEST_F(CallBackTest, ReloadThatShortensTheListingEndsThePass) {
  make_images(5);
  std::shared_ptr<RecCallBack> loop;
  capture_stdout([&] { loop = ostrel::make<RecCallBack>({.args = folder_cfg(true)}); });
  // At image 3 two earlier images disappear; enter re-lists three images.
  loop->on_process = [&](RecCallBack& l) {
    if (*l.ind == 3 && l.kk == SPACE) {
      fs::remove(tmp / "image/00.png");
      fs::remove(tmp / "image/01.png");
    }
  };
  push_keys({SPACE, SPACE, SPACE, ENTER, SPACE, ESC});
  std::string out;
  const auto code = exit_code_of([&] { out = capture_stdout([&] { loop->run(); }); });
  EXPECT_FALSE(code);
  // After ENTER only three images are listed, yet image 3 is redone from its stored path; SPACE
  // moves to index 4, beyond paths.size() of 3, ending the pass; 3 is not below num_im - 1 = 2, so
  // the end menu follows.
  EXPECT_EQ(loop->log, visits({0, 1, 2, 3}, {-1, SPACE, SPACE, SPACE}) + Log{"L"} + visits({3}, {ENTER}));
  EXPECT_EQ(loop->num_im, 3);
  EXPECT_EQ(out.find("Image 4"), std::string::npos);
  EXPECT_EQ(count_of(out, "Out of test images ...\n"), 1) << "the end-of-pass decision follows";
}

// A model that counts the reloads of its settings.
class CountingModel : public ostrel::Model {
 public:
  int reloads = 0;
  void reload_params() override { ++reloads; }
};

class RecDetect : public sarnet::BasSeqImDetectCallback {
 public:
  int loads = 0, models = 0;
  std::shared_ptr<CountingModel> counting;
  void load_params(std::shared_ptr<mylo::tramble::CFG> a) override {
    BasSeqImDetectCallback::load_params(a);
    ++loads;
  }
  void get_model() override {
    ++models;
    model = counting = std::make_shared<CountingModel>();
  }
};

TEST_F(CallBackTest, DetectCallbackLoadsTwiceModelOnce) {
  make_images(2);
  const std::string path = folder_cfg_file(true);
  std::shared_ptr<RecDetect> det;
  capture_stdout([&] { det = ostrel::make<RecDetect>({.cfg_path = path}); });
  // Construction from a file loads once in each base's construct() but builds the model once; one
  // reload_params() loads twice more and reloads the model's settings once.
  EXPECT_EQ(det->loads, 2);
  EXPECT_EQ(det->models, 1);
  EXPECT_EQ(det->num_im, 2);
  const std::string out = capture_stdout([&] { det->reload_params(); });
  EXPECT_EQ(count_of(out, "configs reloaded ....\n"), 2);
  EXPECT_EQ(det->loads, 4);
  EXPECT_EQ(det->models, 1);
  EXPECT_EQ(det->counting->reloads, 1);

  // Enter in the menu reloads through both bases as well.
  push_keys({ENTER, SPACE, SPACE, ESC});
  capture_stdout([&] { det->run(); });
  // ENTER reaches the overridden reload_params(): two more loads and one model reload; SPACE,
  // SPACE and ESC then finish both images.
  EXPECT_EQ(det->loads, 6);
  EXPECT_EQ(det->counting->reloads, 2);

  // Neither a configuration nor a file: only the notices, and the model.
  capture_stdout([&] { det = ostrel::make<RecDetect>(); });
  EXPECT_EQ(det->loads, 0);
  EXPECT_EQ(det->models, 1);
}

// A looper that records what it is given.
class RecLooper : public sarnet::Looper {
 public:
  explicit RecLooper(int serial) : serial(serial) {}
  int serial;
  std::vector<std::shared_ptr<mylo::omnivel::RGBD>> frames;
  std::vector<Value> params;
  void run(const std::shared_ptr<mylo::omnivel::RGBD>& rgbd, const Value& p) override {
    frames.push_back(rgbd);
    params.push_back(p);
  }
};

class RecSingle : public sarnet::SeqLoopSingleImDetectCallBack {
 public:
  int built = 0;
  std::vector<std::string> tags;
  std::vector<std::optional<std::string>> paths;
  std::shared_ptr<sarnet::Looper> make_looper(std::shared_ptr<mylo::tramble::CFG> a,
                                              std::optional<std::string> path, std::string tag) override {
    // Compares the shared pointers, so the looper must get the very configuration the object
    // holds.
    EXPECT_EQ(a, args) << "the stored configuration";
    tags.push_back(tag);
    paths.push_back(path);
    return std::make_shared<RecLooper>(++built);
  }
};

TEST_F(CallBackTest, SingleImageLoopHandsEachFrameToTheLooperOnce) {
  make_images(3);
  const std::string path = folder_cfg_file(true);
  std::shared_ptr<RecSingle> loop;
  capture_stdout([&] { loop = ostrel::make<RecSingle>({.cfg_path = path}); });
  // Each of the two loads during construction builds a looper and the later replaces the earlier;
  // the reload's two loads make serial 4 the one kept.
  EXPECT_EQ(loop->built, 2) << "two loads, two loopers";
  EXPECT_EQ(loop->tags, (std::vector<std::string>{"looper", "looper"}));
  EXPECT_EQ(loop->paths.back(), path);
  auto looper = std::dynamic_pointer_cast<RecLooper>(loop->looper);
  ASSERT_TRUE(looper);
  EXPECT_EQ(looper->serial, 2) << "the second is kept";
  capture_stdout([&] { loop->reload_params(); });
  EXPECT_EQ(loop->built, 4);
  looper = std::dynamic_pointer_cast<RecLooper>(loop->looper);
  EXPECT_EQ(looper->serial, 4);
  EXPECT_TRUE(loop->params_to_show.is_none());

  // ESC is queued so that any menu wait would end the process; code staying empty shows no menu
  // waited.
  windows->push_key(ESC);  // would end the process should a menu wait
  std::optional<int> code;
  const std::string out = capture_stdout([&] { code = exit_code_of([&] { loop->run(); }); });
  EXPECT_FALSE(code);
  ASSERT_EQ(looper->frames.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(looper->frames[i]->rgb->at<cv::Vec3b>(0, 0)[2], 10 * (i + 1)) << "frame " << i;
    EXPECT_TRUE(looper->params[i].is_none());
  }
  // process_single() set wait_key false in the shared configuration, and it stays false after the
  // run.
  EXPECT_FALSE(loop->args->get("wait_key").truthy());
  EXPECT_EQ(out.find("ESC:"), std::string::npos) << "no menu";
  EXPECT_NE(out.find("Out of test images ...\n"), std::string::npos);
  EXPECT_EQ(loop->built, 4) << "no reload during the run";
}

TEST_F(CallBackTest, DefaultLooperShowsTheFrame) {
  make_images(2, {30, 20});
  std::shared_ptr<sarnet::SeqLoopSingleImDetectCallBack> loop;
  capture_stdout(
      [&] { loop = ostrel::make<sarnet::SeqLoopSingleImDetectCallBack>({.args = folder_cfg(false)}); });
  auto sensor = std::dynamic_pointer_cast<sarnet::SensorLooper>(loop->looper);
  ASSERT_TRUE(sensor);
  EXPECT_EQ(sensor->tag, "looper");
  EXPECT_EQ(sensor->args, loop->args);
  EXPECT_FALSE(sensor->cfg_path);
  capture_stdout([&] { loop->run(); });
  // The default SensorLooper shows each frame in "viewer"; the recorded calls hold one wait_key 10
  // per frame and no menu wait.
  const auto shown = windows->windows().at("viewer");
  EXPECT_EQ(shown.shows, 2);
  EXPECT_EQ(shown.image.at<cv::Vec3b>(10, 15), cv::Vec3b(20, 21, 22)) << "the last frame, blue-green-red";
  const auto calls = windows->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "wait_key 10"), 2);
}

TEST_F(CallBackTest, ShowerShowsEachFrame) {
  make_images(2, {30, 20});
  std::shared_ptr<sarnet::BasSeqImShower> shower;
  capture_stdout([&] { shower = ostrel::make<sarnet::BasSeqImShower>({.args = folder_cfg(true)}); });
  push_keys({SPACE, SPACE, ESC});
  const std::string out = capture_stdout([&] { shower->run(); });
  EXPECT_EQ(count_of(out, "processing single ... \n"), 2);
  const auto shown = windows->windows().at("viewer");
  EXPECT_EQ(shown.shows, 2);
  EXPECT_EQ(shown.image.size(), cv::Size(30, 20));
  EXPECT_EQ(shown.image.at<cv::Vec3b>(10, 15), cv::Vec3b(20, 21, 22));
  const auto calls = windows->calls();
  // The show must be followed at once by the menu's wait_key 0, the wait that paints the window.
  const auto first_show = std::find(calls.begin(), calls.end(), "show viewer");
  ASSERT_NE(first_show, calls.end());
  EXPECT_EQ(*(first_show + 1), "wait_key 0") << "the menu's key wait follows the show";
}

TEST_F(CallBackTest, MissingWaitKeyFailsAtLoad) {
  // folder_cfg(std::nullopt) leaves wait_key out, and construction already throws AttributeError.
  make_images(1);
  EXPECT_THROW(capture_stdout([&] { ostrel::make<RecCallBack>({.args = folder_cfg(std::nullopt)}); }),
               mylo::AttributeError);
}

}  // namespace
