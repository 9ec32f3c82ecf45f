// Snapshots, camera recordings and folder videos in running
// viewers (skipped without a display). Videos are read back with OpenCV.
#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mylo/basic/vistrel/basgui.hpp"
#include "mylo/basic/vistrel/internal/viewer_state.hpp"
#include "mylo/basic/vistrel/viewer_test_util.hpp"
#include "mylo/testing/test_util.hpp"
#include "mylo/utils/brindle/rgbd.hpp"
#include "mylo/utils/tolvin/tk_test_util.hpp"
#include "mylo/utils/tramble/tramble.hpp"
#include "mylo/utils/tramble/values/literal.hpp"

namespace mylo::vistrel {
namespace {

using mylo::testing::names_in;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace mylo::vistrel::testing;
using mylo::testing::capture_stdout;
using ::testing::HasSubstr;
using ::testing::Not;
using tolvin::TkRef;
using tramble::CFG;

// ---- entries and frames -------------------------------------------------------------------

// A camera whose frame k is 320 x 240 of colour (k % 256, 100, 7), depth
// 1000 + k.
class CountingCamera : public SensorWorker {
 public:
  // The counter is shared with the test through camera(), so the test can wait on how many frames
  // the camera has produced, as the paused-camera test does with *n > 3.
  explicit CountingCamera(std::shared_ptr<std::atomic<int>> n) : n_(std::move(n)) {}
  void start(const std::optional<std::string>&, std::array<int, 2>) override {}
  // Each call ignores its arguments, sleeps 5 ms and then builds frame k, so a camera gives at
  // most about 200 frames a second; frame k = 3, for example, has channel values (3, 100, 7) and
  // depth 1003.
  std::shared_ptr<brindle::RGBD> get_rgbd(const std::optional<tramble::WorkSpace>&, bool, double,
                                          double) override {
    std::this_thread::sleep_for(5ms);
    // The post-increment on the atomic returns the old value, so the first frame is k = 0 and
    // callers on different threads each get a distinct k.
    const int k = (*n_)++;
    return std::make_shared<brindle::RGBD>(
        brindle::RGBDArgs{.rgb = cv::Mat(240, 320, CV_8UC3, cv::Scalar(k % 256, 100, 7)),
                          .depth = cv::Mat(240, 320, CV_16UC1, cv::Scalar(1000 + k))});
  }
  void stop() override {}

 private:
  std::shared_ptr<std::atomic<int>> n_;
};

// Without a counter, each call starts a fresh one at zero; the factory captures it, so every
// worker the module makes counts on the same number.
std::shared_ptr<GuiModule> camera(const std::string& name, std::shared_ptr<std::atomic<int>> n = nullptr) {
  if (!n) n = std::make_shared<std::atomic<int>>(0);
  return std::make_shared<GuiModule>(
      SensorFactory([n] { return std::make_shared<CountingCamera>(n); }),
      GuiModuleArgs{
          .type = "testcam", .name = name, .category = "vision_sensor", .extra = {{"serial", Value()}}});
}

// A missing colour or depth image leaves that part of the RGBD absent, which the colour-only and
// depth-only snapshot cases rely on.
std::shared_ptr<brindle::RGBD> frame(std::optional<cv::Mat> rgb, std::optional<cv::Mat> depth,
                                     std::optional<tramble::WorkSpace> ws = std::nullopt) {
  return std::make_shared<brindle::RGBD>(brindle::RGBDArgs{.rgb = rgb, .depth = depth, .workspace = ws});
}

// cv::Mat takes rows before columns, so colour(320, 240, ...) is 320 wide and 240 high.
cv::Mat colour(int w, int h, cv::Scalar rgb) { return cv::Mat(h, w, CV_8UC3, rgb); }

// ---- driving ------------------------------------------------------------------------------

void select_tab(BasGUI& gui, int i) { gui.tk().call({gui.viewer_parent->path(), "select", i}); }
// Invoking the Tk button runs whatever command it carries at that moment, so the same call starts
// a recording or stops it, depending on what save_video and stop_save_video last configured.
void press_save_vid(BasGUI& gui) { gui.tk().call({gui.btn_save_video->path(), "invoke"}); }
std::string save_vid_caption(BasGUI& gui) { return cget(gui.tk(), gui.btn_save_video->path(), "-text"); }
// The condition is never true, so the event loop runs for the whole of t, letting queued events
// and the worker threads make progress.
void spin(BasGUI& gui, std::chrono::milliseconds t) {
  gui.tk().run_until([] { return false; }, t);
}
// Gives false when done has not become true within 20 seconds; the tests assert on that result.
bool until(BasGUI& gui, const std::function<bool()>& done) { return gui.tk().run_until(done, 20s); }

// Runs the event loop until no thread but the viewer's own holds its state
// any more (the recording and video threads have ended).
bool threads_done(BasGUI& gui, long baseline) {
  // Each thread lambda that captured the state adds to this use count, so the count falls back to
  // the baseline, taken before anything started, once those threads have ended.
  return until(gui, [&] { return gui.state_lifetime().use_count() <= baseline; });
}

// Edits a copy of the configuration and installs it, so the next read of vid_fps sees the new
// rate.
void set_vid_fps(BasGUI& gui, double fps) {
  auto args = state_of(gui)->config->args()->copy();
  args->set("vid_fps", Value(fps));
  state_of(gui)->config->set_args(args);
}

// The tests expect this to count the current recording's frames, and to read zero once a written
// recording's frames have been cleared.
std::size_t sampled(BasGUI& gui) { return state_of(gui)->recorder->sampled(); }

// The search resumes just past the matched text, so "a\na\n" searched for "a" finds two lines: one
// at 0, then, from 1, one at 2.
int count_lines(const std::string& out, const std::string& line) {
  int n = 0;
  for (std::size_t at = 0; (at = out.find(line + "\n", at)) != std::string::npos; at += line.size()) ++n;
  return n;
}

// Holds a video as decoded back: frames equals images.size(), and size and fps come from the
// container.
struct Video {
  int frames = 0;
  cv::Size size;
  double fps = 0;
  std::vector<cv::Mat> images;  // decoded, blue-green-red
};

// A file that cannot be opened gives a Video with zero frames and an empty size, which the count
// and size assertions then report.
Video read_video(const std::string& path) {
  Video v;
  cv::VideoCapture cap(path);
  if (!cap.isOpened()) return v;
  v.fps = cap.get(cv::CAP_PROP_FPS);
  v.size = cv::Size(static_cast<int>(cap.get(cv::CAP_PROP_FRAME_WIDTH)),
                    static_cast<int>(cap.get(cv::CAP_PROP_FRAME_HEIGHT)));
  // The clone keeps each stored picture apart, because read may decode into the same buffer of im
  // on every call.
  cv::Mat im;
  while (cap.read(im)) v.images.push_back(im.clone());
  v.frames = static_cast<int>(v.images.size());
  return v;
}

// The mean colour (blue, green, red) of a decoded picture.
cv::Vec3d mean_bgr(const cv::Mat& im) {
  // cv::mean gives the per-channel means in the Mat's own channel order, which for decoded video
  // frames is blue, green, red.
  cv::Scalar m = cv::mean(im);
  return {m[0], m[1], m[2]};
}
// A Euclidean distance under tol absorbs the colour drift of lossy video coding; (52, 60, 70)
// against (50, 60, 70), for example, is 2 apart.
bool near(const cv::Vec3d& a, const cv::Vec3d& b, double tol = 10) { return cv::norm(a - b) < tol; }

// Uses the same "%m%d" format the recorder uses for its day folder, so the test looks in
// data/<camera>/<MMDD>.
std::string day() { return tramble::Tramble().get_current_time_str("%m%d"); }

// ---- snapshots ----------------------------------------------------------------------------

TEST_F(ViewerTest, SnapshotWritesUpToFourFilesOfOneFrame) {
  // Colour with a box, depth with unusual values (the crop must not be
  // scaled or coloured).
  cv::Mat rgb(60, 80, CV_8UC3);
  // Random full-range values mean that any scaling, colour mapping or channel swap changes some
  // pixel, so the exact NORM_INF checks below would catch it.
  cv::randu(rgb, 0, 256);
  cv::Mat depth(60, 80, CV_16UC1);
  cv::randu(depth, 0, 65535);
  // The cases expect this box to crop cv::Rect(10, 5, 40, 40): x from 10 to 50 and y from 5 to 45.
  const tramble::WorkSpace ws(std::nullopt, tramble::Box{10, 5, 50, 45});
  struct Case {
    const char* what;
    std::shared_ptr<brindle::RGBD> f;
    bool has_rgb, has_depth;
    cv::Rect box;
  };
  // Without a workspace, the expected crop is the whole 80 x 60 image.
  const std::vector<Case> cases = {
      {"both, box", frame(rgb, depth, ws), true, true, cv::Rect(10, 5, 40, 40)},
      {"both, whole", frame(rgb, depth), true, true, cv::Rect(0, 0, 80, 60)},
      {"colour only", frame(rgb, std::nullopt, ws), true, false, cv::Rect(10, 5, 40, 40)},
      {"depth only", frame(std::nullopt, depth, ws), false, true, cv::Rect(10, 5, 40, 40)},
  };
  // With two cameras, tab 1 belongs to CamB, and the files must land under data/CamB only.
  auto cam_a = camera("CamA"), cam_b = camera("CamB");
  DriveViewer drive([&](BasGUI& gui) {
    ViewerState& st = *state_of(gui);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // Each case starts without a data folder, so names_in sees only that case's files.
      fs::remove_all("data");
      // Tab 1 holds the frame; the file viewer holds one too.
      st.display->set_rgbd(1, c.f);
      // The file viewer's tab also has a frame, so its refusal to save comes from its tab index
      // and not from a missing frame.
      st.display->set_rgbd(2, frame(rgb, depth));
      // The file viewer's tab, the text tab and a camera tab without a frame
      // write nothing.
      for (int tab : {2, 3, 0}) {
        // Tab 0 is CamA's, which has no frame; tab 3 is the text tab. None of the three may create
        // data.
        select_tab(gui, tab);
        std::string out = capture_stdout([&] { gui.save_image(); });
        EXPECT_EQ(out, "");
        EXPECT_FALSE(fs::exists("data"));
      }
      select_tab(gui, 1);
      std::string out = capture_stdout([&] { gui.save_image(); });
      const fs::path root = fs::path("data") / "CamB" / day();
      EXPECT_EQ(names_in("data"), std::vector<std::string>{"CamB"});
      std::vector<std::string> subs;
      if (c.has_rgb) subs.push_back("rgb");
      if (c.has_depth) subs.push_back("depth");
      std::vector<std::string> top = subs;
      top.push_back("_crop");
      std::sort(top.begin(), top.end());
      // Colour only, for example, expects "_crop" and "rgb" at the top and "rgb" alone under
      // _crop.
      EXPECT_EQ(names_in(root), top);
      std::sort(subs.begin(), subs.end());
      EXPECT_EQ(names_in(root / "_crop"), subs);
      const std::vector<std::string> files = names_in(root / subs[0]);
      ASSERT_EQ(files.size(), 1u);
      EXPECT_EQ(files[0].size(), 24u);  // 20 digits and ".png"
      std::string expected_out;
      if (c.has_rgb) {
        cv::Mat whole = cv::imread((root / "rgb" / files[0]).string(), cv::IMREAD_UNCHANGED);
        cv::Mat crop = cv::imread((root / "_crop" / "rgb" / files[0]).string(), cv::IMREAD_UNCHANGED);
        // A NORM_INF of zero means every pixel matches. The saved colour file is compared with
        // bgr(), since both imwrite and imread use blue-green-red order.
        EXPECT_EQ(cv::norm(whole, c.f->bgr(), cv::NORM_INF), 0);
        EXPECT_EQ(cv::norm(crop, c.f->bgr()(c.box), cv::NORM_INF), 0);
        expected_out += "image saved at " + (root / "rgb" / files[0]).string() + "\n";
        expected_out += "image saved at " + (root / "_crop" / "rgb" / files[0]).string() + "\n";
      }
      if (c.has_depth) {
        cv::Mat whole = cv::imread((root / "depth" / files[0]).string(), cv::IMREAD_UNCHANGED);
        cv::Mat crop = cv::imread((root / "_crop" / "depth" / files[0]).string(), cv::IMREAD_UNCHANGED);
        // Depth must come back as 16-bit single-channel data, not reduced to 8 bits.
        ASSERT_EQ(whole.type(), CV_16UC1);
        EXPECT_EQ(cv::norm(whole, depth, cv::NORM_INF), 0);
        EXPECT_EQ(cv::norm(crop, depth(c.box), cv::NORM_INF), 0);
        expected_out += "image saved at " + (root / "depth" / files[0]).string() + "\n";
        expected_out += "image saved at " + (root / "_crop" / "depth" / files[0]).string() + "\n";
      }
      // One line per file written, in this order: colour, colour crop, depth, depth crop.
      EXPECT_EQ(out, expected_out);
      // A second press gets a name of its own.
      capture_stdout([&] { gui.save_image(); });
      EXPECT_EQ(names_in(root / subs[0]).size(), 2u);
      st.display->set_rgbd(1, nullptr);
    }
  });
  { BasGUI gui({.modules = {cam_a, cam_b}}); }
  // Checks that the drive callback ran exactly once while the viewer lived.
  EXPECT_EQ(drive.runs(), 1);
}

// ---- camera recordings ----------------------------------------------------------------------

// The button's captions; a paused camera gives a still video of as many
// frames as were sampled, at vid_fps, in data/<name>/<MMDD>/.
TEST_F(ViewerTest, RecordingAPausedCameraGivesAStillVideo) {
  auto n = std::make_shared<std::atomic<int>>(0);
  auto cam = camera("CamA", n);
  std::shared_ptr<brindle::RGBD> still;
  DriveViewer drive([&](BasGUI& gui) {
    ViewerState& st = *state_of(gui);
    TkRef tk = *st.tk;
    // The baseline is taken before any recording, so threads_done can wait for every recording and
    // writer thread to let go of the state.
    const long baseline = gui.state_lifetime().use_count();
    // At 40 frames per second; the videos must report this rate when read back.
    set_vid_fps(gui, 40);
    EXPECT_EQ(save_vid_caption(gui), "Save vid");
    // The file viewer, the text tab and a camera tab without a frame: nothing.
    st.display->set_rgbd(1, frame(colour(320, 240, {1, 2, 3}), std::nullopt));
    for (int tab : {1, 2, 0}) {
      select_tab(gui, tab);
      press_save_vid(gui);
      EXPECT_EQ(save_vid_caption(gui), "Save vid");
      // flag_save_video holds no value until a recording has actually begun.
      EXPECT_FALSE(st.recorder->flag_save_video().has_value());
    }
    // Run, then Pause: the tab keeps its last frame.
    tk.call({cam->btn_run->path(), "invoke"});
    // Waits for more than three camera frames, so tab 0 has a frame before the pause.
    ASSERT_TRUE(until(gui, [&] { return *n > 3; }));
    tk.call({cam->btn_pause->path(), "invoke"});
    spin(gui, 100ms);
    // Every image in both videos is later compared with this paused frame.
    still = st.display->rgbd(0);
    press_save_vid(gui);
    EXPECT_EQ(save_vid_caption(gui), "Stop save");
    EXPECT_EQ(st.recorder->flag_save_video(), std::optional<bool>(true));
    // At 40 fps, six samples take roughly 150 ms.
    ASSERT_TRUE(until(gui, [&] { return sampled(gui) >= 6; }));
    press_save_vid(gui);
    // After a stop the caption reads "Save video", unlike the initial "Save vid".
    EXPECT_EQ(save_vid_caption(gui), "Save video");
    EXPECT_EQ(st.recorder->flag_save_video(), std::optional<bool>(false));
    ASSERT_TRUE(threads_done(gui, baseline));
    // Once the writer has finished, the recording's frames are cleared.
    EXPECT_EQ(sampled(gui), 0u);  // the written frames went
    // The button starts recordings again and keeps its new caption.
    press_save_vid(gui);
    EXPECT_EQ(save_vid_caption(gui), "Stop save");
    ASSERT_TRUE(until(gui, [&] { return sampled(gui) >= 1; }));
    press_save_vid(gui);
    EXPECT_EQ(save_vid_caption(gui), "Save video");
    ASSERT_TRUE(threads_done(gui, baseline));
  });
  std::string out = capture_stdout([&] { BasGUI gui({.modules = {cam}}); });
  // On failure, the captured output is echoed to stderr so the failure can be diagnosed.
  if (HasFailure()) std::fputs(out.c_str(), stderr);
  EXPECT_EQ(drive.runs(), 1);
  ASSERT_TRUE(still);
  const fs::path dir = fs::path("data") / "CamA" / day();
  const std::vector<std::string> videos = names_in(dir);
  // One video per recording: two recordings give two files.
  ASSERT_EQ(videos.size(), 2u);
  EXPECT_EQ(count_lines(out, "video saved ..."), 2);
  const int lines = count_lines(out, "accumulating frame ...");
  const Video v1 = read_video((dir / videos[0]).string()), v2 = read_video((dir / videos[1]).string());
  EXPECT_GE(v1.frames, 6);
  EXPECT_GE(v2.frames, 1);
  // Each sample prints one line and, with a frame always present, adds one frame, so the decoded
  // frame counts must add up to the printed lines.
  EXPECT_EQ(v1.frames + v2.frames, lines);
  for (const Video* v : {&v1, &v2}) {
    EXPECT_EQ(v->size, cv::Size(320, 240));
    EXPECT_EQ(v->fps, 40);
    for (const auto& im : v->images) EXPECT_TRUE(near(mean_bgr(im), mean_bgr(still->bgr())));
  }
  // tb.clscr() after each wait prints the ANSI clear-screen sequence ESC [2J on a line of its own,
  // right after the sampling line.
  EXPECT_THAT(out, HasSubstr("accumulating frame ...\n\x1b[2J\n"));
}

// A recording stopped while another tab is shown goes to the first tab's
// camera; a recording started while the last one is still being written
// keeps its frames apart from it.
TEST_F(ViewerTest, RecordingsStayWithTheirTabAndApartFromEachOther) {
  auto cam_a = camera("CamA"), cam_b = camera("CamB");
  const cv::Scalar rgb_a(200, 30, 30), rgb_b(30, 30, 200);
  DriveViewer drive([&](BasGUI& gui) {
    ViewerState& st = *state_of(gui);
    const long baseline = gui.state_lifetime().use_count();
    // At 100 fps, the 10 to 20 samples arrive within a fraction of a second.
    set_vid_fps(gui, 100);
    st.display->set_rgbd(0, frame(colour(640, 480, rgb_a), std::nullopt));
    st.display->set_rgbd(1, frame(colour(320, 240, rgb_b), std::nullopt));
    // Tab 0, tab 1, tab 0 again; each stopped from the other tab, and the
    // next started right after the stop.
    for (int k = 0; k < 3; ++k) {
      // k = 0 records tab 0 and stops from tab 1, k = 1 records tab 1 and stops from tab 0, and k
      // = 2 records tab 0 again.
      select_tab(gui, k % 2);
      press_save_vid(gui);
      // The thresholds 10, 15 and 20 become the minimum frame counts expected below, so a new
      // recording's count must start from its own empty list.
      ASSERT_TRUE(until(gui, [&] { return sampled(gui) >= static_cast<std::size_t>(10 + 5 * k); }));
      select_tab(gui, 1 - k % 2);
      press_save_vid(gui);
      // The next recording starts right after this stop, while the previous writer may still be
      // running, which is what tests keeping their frames apart.
      EXPECT_EQ(save_vid_caption(gui), "Save video");
    }
    ASSERT_TRUE(threads_done(gui, baseline));
  });
  std::string out = capture_stdout([&] { BasGUI gui({.modules = {cam_a, cam_b}}); });
  if (HasFailure()) std::fputs(out.c_str(), stderr);
  EXPECT_EQ(drive.runs(), 1);
  struct Expect {
    const char* camera;
    std::vector<int> min_frames;
    cv::Size size;
    cv::Scalar rgb;
  };
  int total = 0;
  for (const Expect& e :
       {Expect{"CamA", {10, 20}, {640, 480}, rgb_a}, Expect{"CamB", {15}, {320, 240}, rgb_b}}) {
    SCOPED_TRACE(e.camera);
    const fs::path dir = fs::path("data") / e.camera / day();
    const std::vector<std::string> videos = names_in(dir);
    ASSERT_EQ(videos.size(), e.min_frames.size());
    for (std::size_t k = 0; k < videos.size(); ++k) {
      const Video v = read_video((dir / videos[k]).string());
      EXPECT_GE(v.frames, e.min_frames[k]);
      EXPECT_EQ(v.size, e.size);
      // The scalars were stored as colour-image channels, and bgr() swaps them, so the decoded
      // mean is the scalar reversed.
      for (const auto& im : v.images) EXPECT_TRUE(near(mean_bgr(im), {e.rgb[2], e.rgb[1], e.rgb[0]}));
      total += v.frames;
    }
  }
  // Every sampling line belongs to exactly one written frame of one of the three videos.
  EXPECT_EQ(total, count_lines(out, "accumulating frame ..."));
  EXPECT_EQ(count_lines(out, "video saved ..."), 3);
}

// A rate that is not positive starts nothing; a stop with nothing sampled
// writes nothing; a frame of another size is fitted to the first one's.
TEST_F(ViewerTest, RecordingEdgeCases) {
  auto cam = camera("CamA");
  DriveViewer drive([&](BasGUI& gui) {
    ViewerState& st = *state_of(gui);
    const long baseline = gui.state_lifetime().use_count();
    select_tab(gui, 0);
    st.display->set_rgbd(0, frame(colour(320, 240, {50, 60, 70}), std::nullopt));
    // Never started: Stop does nothing.
    EXPECT_EQ(capture_stdout([&] { gui.stop_save_video(0); }), "");
    EXPECT_EQ(save_vid_caption(gui), "Save vid");
    for (double fps : {0.0, -3.0}) {
      set_vid_fps(gui, fps);
      std::string out = capture_stdout([&] { press_save_vid(gui); });
      // The refusal shows as the tag followed by the ValueError's message; fmt prints 0.0 as 0 and
      // -3.0 as -3.
      EXPECT_EQ(out, fmt::format("++++++++++ vid_fps must be positive, not {}\n", fps));
      EXPECT_EQ(save_vid_caption(gui), "Save vid");
      EXPECT_FALSE(st.recorder->flag_save_video().has_value());
    }
    set_vid_fps(gui, 30);
    press_save_vid(gui);
    ASSERT_TRUE(until(gui, [&] { return sampled(gui) >= 3; }));
    // A smaller, differently coloured frame arrives in the middle of the recording; the writer
    // resizes it to the first frame's 320 x 240.
    st.display->set_rgbd(0, frame(colour(160, 100, {70, 60, 50}), std::nullopt));
    ASSERT_TRUE(until(gui, [&] { return sampled(gui) >= 6; }));
    press_save_vid(gui);
    ASSERT_TRUE(threads_done(gui, baseline));
    // The written recording's list is empty now.
    std::string out = capture_stdout([&] { gui.stop_save_video_(0); });
    EXPECT_EQ(out, "no frame to save ...\n");
  });
  { BasGUI gui({.modules = {cam}}); }
  EXPECT_EQ(drive.runs(), 1);
  const fs::path dir = fs::path("data") / "CamA" / day();
  const std::vector<std::string> videos = names_in(dir);
  ASSERT_EQ(videos.size(), 1u);
  const Video v = read_video((dir / videos[0]).string());
  EXPECT_EQ(v.size, cv::Size(320, 240));
  ASSERT_GE(v.frames, 6);
  // The first frame's colour (50, 60, 70) comes back as blue-green-red means (70, 60, 50); the
  // later frame's (70, 60, 50) comes back as (50, 60, 70).
  EXPECT_TRUE(near(mean_bgr(v.images.front()), {70, 60, 50}));
  EXPECT_TRUE(near(mean_bgr(v.images.back()), {50, 60, 70}));
}

// ---- folder videos --------------------------------------------------------------------------

TEST_F(ViewerTest, FolderVideoOfTheImageList) {
  fs::create_directories("set/image");
  fs::create_directories("set/depth");
  cv::imwrite("set/image/a.png", colour(64, 48, {10, 100, 200}));
  cv::imwrite("set/image/b.png", colour(32, 32, {200, 100, 10}));
  // Read as colour, 128 * 256 = 32768 becomes grey 128, and 64 * 256 becomes grey 64, as the
  // depth-only case expects.
  cv::imwrite("set/depth/a.png", cv::Mat(48, 64, CV_16UC1, cv::Scalar(128 * 256)));
  cv::imwrite("set/depth/b.png", cv::Mat(48, 64, CV_16UC1, cv::Scalar(64 * 256)));
  // A directory with an image name: the path exists, but reading it as an image fails.
  fs::create_directories("set/image/folder.png");
  const std::string root = fs::absolute("set").string();
  using List = std::vector<std::vector<std::string>>;
  const std::string a = root + "/image/a.png", b = root + "/image/b.png";
  const std::string da = root + "/depth/a.png", db = root + "/depth/b.png";
  struct Case {
    const char* what;
    std::optional<List> paths;
    std::vector<cv::Vec3d> frames;  // mean colours (blue, green, red); none: no video
    std::string error;              // printed after the tag; "" none
    std::string root_dir;           // data_root
  };
  // A single entry, like no folder, makes no video and prints nothing. The 32 x 32 image b is
  // resized to the first image's 64 x 48.
  const std::vector<Case> cases = {
      {"no folder", std::nullopt, {}, "", root},
      {"one entry", List{{a, da}}, {}, "", root},
      {"colour and depth", List{{a, da}, {b, db}}, {{10, 100, 200}, {200, 100, 10}}, "", root},
      {"depth only", List{{db}, {da}, {db}}, {{64, 64, 64}, {128, 128, 128}, {64, 64, 64}}, "", root},
      {"unreadable",
       List{{a}, {root + "/image/folder.png"}},
       {},
       "cannot read the image '" + root + "/image/folder.png'",
       root},
      {"root is a file", List{{a}, {b}}, {}, "cannot open a video writer on '" + a + "/", a},
  };
  DriveViewer drive([&](BasGUI& gui) {
    ViewerState& st = *state_of(gui);
    const long baseline = gui.state_lifetime().use_count();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      for (const auto& v : names_in("set"))
        if (v.ends_with(".avi")) fs::remove(fs::path("set") / v);
      {
        // Each case installs its own list and data root; a case without a list also has no root.
        st.files->set_list(c.paths, c.what != std::string("depth only"), true);
        st.files->set_data_root(c.paths ? std::optional<std::string>(c.root_dir) : std::nullopt);
      }
      // threads_done runs inside the capture, so what the video thread prints is captured too.
      std::string out = capture_stdout([&] {
        gui.create_video();
        ASSERT_TRUE(threads_done(gui, baseline));
      });
      std::vector<std::string> videos;
      for (const auto& v : names_in("set"))
        if (v.ends_with(".avi")) videos.push_back(v);
      if (c.frames.empty()) {
        EXPECT_TRUE(videos.empty());
        if (c.error.empty()) {
          EXPECT_EQ(out, "");
        } else {
          EXPECT_THAT(out, ::testing::StartsWith("++++++++++ "));
          EXPECT_THAT(out, HasSubstr(c.error));
        }
        continue;
      }
      EXPECT_EQ(out, "video saved ...\n");
      ASSERT_EQ(videos.size(), 1u);
      const Video v = read_video(root + "/" + videos[0]);
      EXPECT_EQ(v.size, cv::Size(64, 48));
      // 15 is the rate that the viewer's default configuration is expected to give.
      EXPECT_EQ(v.fps, 15);
      ASSERT_EQ(v.frames, static_cast<int>(c.frames.size()));
      for (std::size_t i = 0; i < c.frames.size(); ++i)
        EXPECT_TRUE(near(mean_bgr(v.images[i]), c.frames[i])) << i << " " << mean_bgr(v.images[i]);
    }
    // A rate that is not positive starts nothing.
    set_vid_fps(gui, 0);
    // Once the cases are done, a zero rate is refused on the window thread, before any thread
    // starts.
    EXPECT_EQ(capture_stdout([&] { gui.create_video(); }), "++++++++++ vid_fps must be positive, not 0\n");
  });
  { BasGUI gui(BasGUIArgs{}); }
  EXPECT_EQ(drive.runs(), 1);
}

}  // namespace
}  // namespace mylo::vistrel
