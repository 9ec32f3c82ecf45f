/*
 * Tests the image-folder classes on temporary folders: listing under many pattern layouts, frames
 * built from written PNG files, the per-image loop and its stem filter, the empty-folder prompt,
 * load failures, the detection loop's load counts and the moving of processed files. The
 * process-wide windows are replaced by a scripted fake, so keys can be queued and shown pictures
 * read back. Ends of the process are caught and turned into exit codes.
 */
#include "mylo/basic/ostrel/seqim.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "mylo/testing/exit_trap.hpp"
#include "mylo/testing/test_util.hpp"
#include "mylo/utils/tramble/display/window.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace {

using mylo::Value;
using mylo::ostrel::CFG;
using mylo::ostrel::ImEntry;
using mylo::testing::capture_stdout;
using mylo::testing::TempDir;
namespace ostrel = mylo::ostrel;
namespace fs = std::filesystem;
using Entries = std::vector<ImEntry>;

// This is the text the console clear writes; the expected output has it after each skip message.
const std::string kClear = "\x1b[2J\n";

// The parent folders are created first, and the test fails when the image is not written.
void write_png(const std::string& path, const cv::Mat& m) {
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_TRUE(cv::imwrite(path, m)) << path;
}

// The three channels hold different values (v, v+1, v+2), so a swapped channel order shows in the
// comparisons. depth16 makes a 16-bit single-channel map.
cv::Mat colour(int v = 10) { return cv::Mat(4, 6, CV_8UC3, cv::Scalar(v, v + 1, v + 2)); }
cv::Mat depth16(int v = 1000) { return cv::Mat(4, 6, CV_16UC1, cv::Scalar(v)); }

// An absent pattern option is left out of the configuration, not set empty, because only its
// presence decides what is listed.
std::shared_ptr<CFG> folder_cfg(const std::string& root, std::optional<Value> im,
                                std::optional<Value> depth) {
  auto cfg = std::make_shared<CFG>();
  cfg->set("root_dir", Value(root));
  if (im) cfg->set("im_suffixes", *im);
  if (depth) cfg->set("depth_suffixes", *depth);
  cfg->set("depth_min", Value(300));
  cfg->set("depth_max", Value(1200));
  return cfg;
}

// A bare BasSeqIm with only args set: listing needs no load step.
Entries list_with(const std::shared_ptr<CFG>& cfg) {
  ostrel::BasSeqIm seq;
  seq.args = cfg;
  seq.get_im_list();
  EXPECT_EQ(*seq.num_im, static_cast<std::int64_t>(seq.paths.size()));
  return seq.paths;
}

TEST(BasSeqImList, Cases) {
  TempDir tmp;
  const std::string r = tmp.path();
  // These files hold the text "x" and are not images; the listing only looks at their names.
  for (const char* f :
       {"flat/a.png", "flat/b.png", "flat/sub/c.png", "flat/.hidden.png", "pairs/image/1.png",
        "pairs/image/2.png", "pairs/depth/1.png", "data/image/image/1.png", "data/image/depth/1.png",
        "rgbd/x_rgb.png", "rgbd/x_depth.png", "rgbd/y_rgb.png", "slash/a\\b.png"})
    tmp.write(f, "x");
  struct Case {
    std::string what;
    std::string root;
    std::optional<Value> im, depth;
    Entries found;
  };
  const auto L = [](std::initializer_list<Value> v) { return Value::list(v); };
  // '*' also lists the sub-folder and skips the dot-name. The depth path is derived below the
  // root, so a root ending in "image" still pairs. With list options only the first colour/depth
  // pair is used, so the second pattern on either side is ignored. A listed backslash comes back
  // as a slash.
  const std::vector<Case> cases{
      {"'*' with a sub-folder",
       r + "/flat",
       Value("*"),
       {},
       {{r + "/flat/a.png"}, {r + "/flat/b.png"}, {r + "/flat/sub"}}},
      {"dot-names only for a dot component", r + "/flat", Value(".*"), {}, {{r + "/flat/.hidden.png"}}},
      {"'**' spans folders",
       r + "/flat",
       Value("**/*.png"),
       {},
       {{r + "/flat/a.png"}, {r + "/flat/b.png"}, {r + "/flat/sub/c.png"}}},
      {"'*' one level", r + "/flat", Value("*/*.png"), {}, {{r + "/flat/sub/c.png"}}},
      {"pairs drop an image without depth",
       r + "/pairs",
       Value("image/*"),
       Value("depth/*"),
       {{r + "/pairs/image/1.png", r + "/pairs/depth/1.png"}}},
      {"root named like the colour folder",
       r + "/data/image",
       Value("image/*"),
       Value("depth/*"),
       {{r + "/data/image/image/1.png", r + "/data/image/depth/1.png"}}},
      {"pieces before the star",
       r + "/rgbd",
       Value("*_rgb.png"),
       Value("*_depth.png"),
       {{r + "/rgbd/x_rgb.png", r + "/rgbd/x_depth.png"}}},
      {"two colour patterns, one depth pattern",
       r + "/pairs",
       L({"image/*", "depth/*"}),
       L({"depth/*"}),
       {{r + "/pairs/image/1.png", r + "/pairs/depth/1.png"}}},
      {"one colour pattern, two depth patterns",
       r + "/pairs",
       L({"image/*"}),
       L({"depth/*", "x/*"}),
       {{r + "/pairs/image/1.png", r + "/pairs/depth/1.png"}}},
      {"depth only", r + "/pairs", {}, Value("depth/*"), {{r + "/pairs/depth/1.png"}}},
      {"a backslash in a name", r + "/slash", Value("*"), {}, {{r + "/slash/a/b.png"}}},
      {"a file listed by two patterns twice",
       r + "/flat",
       L({"a.png", "a*"}),
       {},
       {{r + "/flat/a.png"}, {r + "/flat/a.png"}}},
      {"neither option", r + "/flat", {}, {}, {}},
  };
  // Each case builds its own configuration, because the listing rewrites text options in place.
  for (const Case& c : cases) {
    auto cfg = folder_cfg(c.root, c.im, c.depth);
    EXPECT_EQ(list_with(cfg), c.found) << c.what;
    // A text option is now a list holding it.
    for (const char* o : {"im_suffixes", "depth_suffixes"}) {
      if (cfg->has(o)) {
        EXPECT_TRUE(cfg->get(o).is_list()) << c.what << " " << o;
      }
    }
  }
  // Bad option values.
  EXPECT_THROW(list_with(folder_cfg(r, Value(5), {})), mylo::TypeError);
  // A list holding a non-text fails just like a bare number.
  EXPECT_THROW(list_with(folder_cfg(r, L({Value(5)}), {})), mylo::TypeError);
  auto no_root = std::make_shared<CFG>();
  no_root->set("im_suffixes", Value("*"));
  // The pattern search reads root_dir, so its absence fails there.
  EXPECT_THROW(list_with(no_root), mylo::AttributeError);
}

TEST(BasSeqImFrames, FromEntries) {
  TempDir tmp;
  const cv::Mat bgr = colour(), d = depth16();
  write_png(tmp / "image/1.png", bgr);
  write_png(tmp / "depth/1.png", d);
  write_png(tmp / "bg/rgb.png", colour(90));
  write_png(tmp / "bg/depth.png", depth16(700));
  auto cfg = folder_cfg(tmp.path(), Value("image/*"), Value("depth/*"));
  ostrel::BasSeqIm seq;
  // The load step prints, so its output is swallowed. The folder is then listed explicitly.
  capture_stdout([&] { seq.load_params(cfg); });
  seq.get_im_list();
  // Only 1.png has both a colour file and a depth file.
  ASSERT_EQ(seq.num_im, 1);
  seq.get_rgbd_from_path(seq.paths[0]);
  ASSERT_TRUE(seq.rgbd && seq.rgbd->hasRgb && seq.rgbd->hasDepth);
  cv::Mat rgb;
  // The file holds the channels in the order imwrite wrote them, while the frame holds
  // red-green-blue, so the expected image is the converted one.
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  EXPECT_EQ(cv::norm(*seq.rgbd->rgb, rgb, cv::NORM_INF), 0);
  // Depth is read unchanged, so its 16-bit values compare exactly.
  EXPECT_EQ(cv::norm(*seq.rgbd->depth, d, cv::NORM_INF), 0);
  EXPECT_FALSE(seq.rgbd->rgb_bg) << "no bg_dir: no background";

  // With a background folder: read for every frame, colour in the frame's order.
  cfg->set("bg_dir", Value("bg"));
  // Listing again is what turns the new bg_dir option into has_bg.
  seq.get_im_list();
  seq.get_rgbd_from_path(seq.paths[0]);
  ASSERT_TRUE(seq.rgbd->rgb_bg && seq.rgbd->depth_bg);
  cv::Mat bg_rgb;
  cv::cvtColor(colour(90), bg_rgb, cv::COLOR_BGR2RGB);
  EXPECT_EQ(cv::norm(*seq.rgbd->rgb_bg, bg_rgb, cv::NORM_INF), 0);
  // The background is overwritten between two frames of the same entry.
  write_png(tmp / "bg/rgb.png", colour(30));
  seq.get_rgbd_from_path(seq.paths[0]);
  cv::cvtColor(colour(30), bg_rgb, cv::COLOR_BGR2RGB);
  EXPECT_EQ(cv::norm(*seq.rgbd->rgb_bg, bg_rgb, cv::NORM_INF), 0) << "a replaced background is read again";

  // Depth only: a frame without colour.
  ostrel::BasSeqIm depth_only;
  // args is set directly, without any load step.
  depth_only.args = folder_cfg(tmp.path(), {}, Value("depth/*"));
  depth_only.get_im_list();
  depth_only.get_rgbd_from_path(depth_only.paths[0]);
  EXPECT_FALSE(depth_only.rgbd->hasRgb);
  EXPECT_TRUE(depth_only.rgbd->hasDepth);

  // A colour file deleted after the listing fails and keeps the last frame.
  auto last = seq.rgbd;
  fs::remove(tmp / "image/1.png");
  EXPECT_THROW(seq.get_rgbd_from_path(seq.paths[0]), mylo::ValueError);
  EXPECT_EQ(seq.rgbd, last);
}

// A camera-like class that replaces get_rgbd: the folder reader must not use it.
class OwnFrames : public ostrel::BasSeqIm {
 public:
  int calls = 0;
  // Each call is counted and no frame is returned, so any use by the reader would show in calls
  // and in a null rgbd.
  std::shared_ptr<mylo::omnivel::RGBD> get_rgbd(const ostrel::GetRgbdArgs&) override {
    ++calls;
    return nullptr;
  }
};

TEST(BasSeqImFrames, ReaderUsesTheMixinsFrameBuilder) {
  TempDir tmp;
  write_png(tmp / "image/1.png", colour());
  OwnFrames seq;
  capture_stdout([&] { seq.load_params(folder_cfg(tmp.path(), Value("image/*"), {})); });
  seq.get_im_list();
  seq.get_rgbd_from_path(seq.paths.at(0));
  EXPECT_EQ(seq.calls, 0);
  ASSERT_TRUE(seq.rgbd);
  EXPECT_TRUE(seq.rgbd->hasRgb);
}

// The loop's per-image step, recorded.
class RecLoop : public ostrel::BasSeqImObj {
 public:
  std::vector<std::string> stems;
  int reloads = 0;
  // The base step still runs, so its line stays in the captured output; then "stem|ext" is
  // recorded.
  void process_single() override {
    BasSeqImObj::process_single();
    stems.push_back(filename + "|" + fileext);
  }
  void reload_params() override {
    // Reloads are counted, and the base still runs, so the folder is listed again.
    ++reloads;
    BasSeqImObj::reload_params();
  }
};

class BasSeqImLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test gets fresh scripted windows in place of the process-wide ones. TearDown puts the
    // old ones back.
    windows = std::make_shared<mylo::tramble::ScriptedWindows>();
    old_windows = mylo::tramble::set_image_windows(windows);
  }
  void TearDown() override { mylo::tramble::set_image_windows(old_windows); }
  std::shared_ptr<CFG> loop_cfg(bool wait_key) {
    // Only colour patterns are set. window_size is (height, width).
    auto cfg = folder_cfg(tmp.path(), Value("image/*"), {});
    cfg->set("wait_key", Value(wait_key));
    cfg->set("window_size", Value::tuple({300, 500}));
    return cfg;
  }
  // The exit code of `fn`, which must end the process.
  template <class F>
  int exit_code(F&& fn) {
    // When fn returns instead of ending the process, the test fails and -100 is returned, so any
    // comparison of the code fails too.
    const std::optional<int> code = mylo::testing::exit_code_of(fn);
    if (!code) ADD_FAILURE() << "the process was not ended";
    return code.value_or(-100);
  }
  TempDir tmp;
  std::shared_ptr<mylo::tramble::ScriptedWindows> windows;
  std::shared_ptr<mylo::tramble::ImageWindows> old_windows;
  mylo::testing::ExitTrap exit_trap;
};

TEST_F(BasSeqImLoop, RunsEveryImage) {
  // "a.b.png" checks that only the last dot starts the extension.
  for (const char* f : {"image/a.b.png", "image/c.png", "image/d.png"}) write_png(tmp / f, colour());
  auto cfg = loop_cfg(true);
  // c is skipped, but its progress line is still printed before the skip message.
  cfg->set("ignores", Value::list({Value("c")}));
  std::shared_ptr<RecLoop> loop;
  capture_stdout([&] { loop = ostrel::make<RecLoop>({.args = cfg}); });
  // The window: resizable, width then height from (height, width).
  const auto w = windows->windows();
  ASSERT_EQ(w.count("viewer"), 1u);
  EXPECT_EQ(w.at("viewer").width, 500);
  EXPECT_EQ(w.at("viewer").height, 300);
  // 0 is the value of cv::WINDOW_NORMAL. The window is named before it is resized.
  EXPECT_EQ(windows->calls().front(), "named_window viewer 0");

  const std::string out = capture_stdout([&] { loop->run(); });
  const std::string img = tmp / "image/";
  EXPECT_EQ(out, "Image 0 out of 3\n" + img + "a.b.png\nprocessing single ... \n" + "Image 1 out of 3\n" +
                     img + "c.png\n>>> This image in ignore list >>> Skip\n" + kClear + "Image 2 out of 3\n" +
                     img + "d.png\nprocessing single ... \n");
  EXPECT_EQ(loop->stems, (std::vector<std::string>{"a.b|.png", "d|.png"}));
  // ind is left at the last index, 2 for three images, because the last image was processed.
  EXPECT_EQ(loop->ind, 2);
  EXPECT_EQ(loop->rgbd_path, ImEntry{img + "d.png"});
}

TEST_F(BasSeqImLoop, ProcessThis) {
  struct Case {
    std::string path;
    std::optional<Value> images, ignores;
    bool pass;
    std::string stem, ext, out;
  };
  const std::string not_listed = ">>> This image not in test list >>> Skip\n" + kClear;
  const std::string ignored = ">>> This image in ignore list >>> Skip\n" + kClear;
  // The empty images list skips everything. In the last case "x" passes images, but the text "xx"
  // in ignores holds it, so the ignore message wins.
  const std::vector<Case> cases{
      {"/r/image/a.b.png", {}, {}, true, "a.b", ".png", ""},
      {"/r/image/.hidden", {}, {}, true, ".hidden", "", ""},
      {"plain", {}, {}, true, "plain", "", ""},
      {"/r/x.png", Value::list({Value("x")}), {}, true, "x", ".png", ""},
      {"/r/y.png", Value::list({Value("x")}), {}, false, "y", ".png", not_listed},
      {"/r/y.png", Value::list({}), {}, false, "y", ".png", not_listed},
      {"/r/cde.png", Value("abcdef"), {}, true, "cde", ".png", ""},  // a text holds its parts
      {"/r/x.png", {}, Value::list({Value("x")}), false, "x", ".png", ignored},
      {"/r/x.png", Value::list({Value("x")}), Value("xx"), false, "x", ".png", ignored},
  };
  for (const Case& c : cases) {
    auto loop = std::make_shared<ostrel::BasSeqImObj>();
    loop->args = std::make_shared<CFG>();
    if (c.images) loop->args->set("images", *c.images);
    if (c.ignores) loop->args->set("ignores", *c.ignores);
    // The second path is a depth file that never affects the stem; only the first path names the
    // image.
    loop->rgbd_path = {c.path, "/r/depth/z.png"};
    bool pass = false;
    EXPECT_EQ(capture_stdout([&] { pass = loop->process_this(); }), c.out) << c.path;
    EXPECT_EQ(pass, c.pass) << c.path;
    EXPECT_EQ(loop->filename, c.stem) << c.path;
    EXPECT_EQ(loop->fileext, c.ext) << c.path;
  }
}

TEST_F(BasSeqImLoop, EmptyFolderPrompt) {
  // wait_key false: the message and a non-zero status.
  std::shared_ptr<RecLoop> loop;
  capture_stdout([&] { loop = ostrel::make<RecLoop>({.args = loop_cfg(false)}); });
  // No window is made without wait_key, so this path shows nothing.
  EXPECT_TRUE(windows->calls().empty()) << "no window without wait_key";
  ::testing::internal::CaptureStdout();
  // tmp has no images, so paths_exist finds num_im 0 and ends the process with status 1.
  int code = exit_code([&] { loop->run(); });
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out, "No images in " + tmp.path() + "\n");

  // wait_key true and escape: the grey picture, the prompt, status 0.
  windows->push_key(27);
  capture_stdout([&] { loop = ostrel::make<RecLoop>({.args = loop_cfg(true)}); });
  ::testing::internal::CaptureStdout();
  code = exit_code([&] { loop->run(); });
  out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out,
            "No images in " + tmp.path() + "\nESC: to exit,\tANY_KEY: to run with different configs ...\n");
  const cv::Mat shown = windows->windows().at("viewer").image;
  // cv::Size takes the width first: 600 wide and 400 high.
  EXPECT_EQ(shown.size(), cv::Size(600, 400));
  EXPECT_EQ(shown.type(), CV_8UC1);
  EXPECT_EQ(cv::countNonZero(shown != 150), 0);
  // Escape ends the process before any reload.
  EXPECT_EQ(loop->reloads, 0);

  // A key after images arrived: the reload lists them and the loop runs.
  write_png(tmp / "image/1.png", colour());
  // This key makes the reload list the new file. run then calls paths_exist again, finds one image
  // and processes it.
  windows->push_key('a');
  out = capture_stdout([&] { loop->run(); });
  EXPECT_EQ(loop->reloads, 1);
  EXPECT_EQ(loop->stems, std::vector<std::string>{"1|.png"});
}

TEST_F(BasSeqImLoop, LoadFailures) {
  auto cfg = loop_cfg(true);
  // A one-entry window size fails when the width is read, after the window was named.
  cfg->set("window_size", Value::tuple({300}));
  EXPECT_THROW(capture_stdout([&] { ostrel::make<RecLoop>({.args = cfg}); }), mylo::IndexError);
  EXPECT_EQ(windows->calls().front(), "named_window viewer 0") << "the window was created first";
  auto no_wait = folder_cfg(tmp.path(), Value("image/*"), {});
  std::shared_ptr<RecLoop> loop = std::make_shared<RecLoop>();
  // construct fails when wait_key is read. By then the folder has been listed, and it holds no
  // images.
  EXPECT_THROW(capture_stdout([&] { loop->construct({.args = no_wait}); }), mylo::AttributeError);
  EXPECT_EQ(loop->num_im, 0) << "listed before wait_key was read";
  // Never loaded: no image count.
  capture_stdout([&] { loop = ostrel::make<RecLoop>(); });
  // With num_im unset, run stops in paths_exist before the loop starts.
  EXPECT_THROW(loop->run(), mylo::AttributeError);
}

class RecSeqDetect : public ostrel::BasSeqImDetectObj {
 public:
  int loads = 0, models = 0;
  // Every load is counted. Each base's construct goes through this step.
  void load_params(std::shared_ptr<CFG> a) override {
    BasSeqImObj::load_params(a);
    ++loads;
  }
  // Model builds are counted instead of building a model.
  void get_model() override { ++models; }
};

TEST_F(BasSeqImLoop, DetectionLoopLoadsTwiceModelOnce) {
  write_png(tmp / "image/1.png", colour());
  // The options come from a file with [path] and [flag] sections. wait_key False keeps windows out
  // of the test.
  const std::string cfg_path =
      tmp.write("loop.cfg", "[path]\nroot_dir = " + tmp.path() +
                                "\nim_suffixes = image/*\n"
                                "[flag]\nwait_key = False\ndepth_min = 300\ndepth_max = 1200\n");
  std::shared_ptr<RecSeqDetect> det;
  const std::string out = capture_stdout([&] { det = ostrel::make<RecSeqDetect>({.cfg_path = cfg_path}); });
  // Each of the two loads prints the BasIm line once.
  EXPECT_EQ(out, "BasIm params loaded ...\nBasIm params loaded ...\n");
  EXPECT_EQ(det->loads, 2);
  EXPECT_EQ(det->models, 1);
  EXPECT_EQ(det->num_im, 1);
  // A reload prints the BasIm line and the reload line twice, once per base. The count checked
  // below shows the model is not built again.
  EXPECT_EQ(
      capture_stdout([&] { det->reload_params(); }),
      "BasIm params loaded ...\nconfigs reloaded ....\nBasIm params loaded ...\nconfigs reloaded ....\n");
  EXPECT_EQ(det->loads, 4);
  EXPECT_EQ(det->models, 1);
}

TEST_F(BasSeqImLoop, MoveProcessed) {
  write_png(tmp / "image/1.png", colour());
  write_png(tmp / "depth/1.png", depth16());
  write_png(tmp / "image/2.png", colour());
  write_png(tmp / "depth/2.png", depth16());
  auto loop = std::make_shared<ostrel::BasSeqImObj>();
  loop->rgbd_path = {tmp / "image/1.png", tmp / "depth/1.png"};
  // The move prints nothing.
  EXPECT_EQ(capture_stdout([&] { loop->move_processed_rgbd(); }), "");
  EXPECT_TRUE(fs::exists(tmp / "image_processed/1.png"));
  EXPECT_TRUE(fs::exists(tmp / "depth_processed/1.png"));
  EXPECT_FALSE(fs::exists(tmp / "image/1.png"));

  // A taken target: OSError naming both paths, nothing of the entry moved.
  tmp.write("depth_processed/2.png", "older");
  // Only the depth target is taken, yet the colour file must stay too, because all targets are
  // checked first.
  loop->rgbd_path = {tmp / "image/2.png", tmp / "depth/2.png"};
  try {
    loop->move_processed_rgbd();
    ADD_FAILURE() << "no error";
  } catch (const mylo::OSError& e) {
    EXPECT_NE(std::string(e.what()).find(tmp / "depth/2.png"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(tmp / "depth_processed/2.png"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(fs::exists(tmp / "image/2.png"));
  EXPECT_TRUE(fs::exists(tmp / "depth/2.png"));
  // The taken file keeps its content, so nothing was replaced.
  EXPECT_EQ(mylo::testing::read_file(tmp / "depth_processed/2.png"), "older");

  // A path without a folder part goes to "_processed" in the working directory.
  mylo::testing::ChangeDir cd(tmp.path());
  tmp.write("loose.png", "x");
  loop->rgbd_path = {"loose.png"};
  loop->move_processed_rgbd();
  EXPECT_TRUE(fs::exists(tmp / "_processed/loose.png"));
}

}  // namespace
