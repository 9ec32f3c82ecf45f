// Every video writer of the package on a disk that cannot take the video: the
// folder video tool (Seq2VidObj), the viewer's folder video and camera
// recordings, and the sensor base's recordings (RGBDWriter). Past a 64 KiB
// file-size limit (the video library reports no error there) and in a
// read-only folder, each must raise OSError naming the file, print no
// "saved" line, keep its frames, and leave the folder as it was.
// The viewer rows need a display (run under xvfb-run).
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mylo/basic/ostrel/basobj.hpp"
#include "mylo/basic/sarnet/accumulator.hpp"
#include "mylo/basic/vistrel/basgui.hpp"
#include "mylo/basic/vistrel/viewer_test_util.hpp"
#include "mylo/sensor/corvex/rgbd_writer.hpp"
#include "mylo/testing/file_limits.hpp"
#include "mylo/testing/test_util.hpp"
#include "mylo/utils/brindle/rgbd.hpp"
#include "mylo/utils/tramble/tramble.hpp"

namespace mylo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mylo::testing::capture_stdout;
using mylo::testing::folder_names;
using mylo::testing::read_file;
using tramble::CFG;
using vistrel::BasGUI;

constexpr int kFrames = 40;
constexpr rlim_t kLimit = 64 * 1024;

// Frame i: 320 x 240 of noise, which no frame before it predicts.
cv::Mat noise(int i) {
  cv::Mat im(240, 320, CV_8UC3);
  cv::RNG rng(static_cast<std::uint64_t>(i) + 7);
  rng.fill(im, cv::RNG::UNIFORM, 0, 256);
  return im;
}

std::shared_ptr<brindle::RGBD> noise_frame(int i) {
  return std::make_shared<brindle::RGBD>(
      brindle::RGBDArgs{.rgb = noise(i), .depth = cv::Mat(240, 320, CV_16UC1, cv::Scalar(600 + i))});
}

int frames_of(const std::string& path) {
  cv::VideoCapture cap(path);
  int n = 0;
  for (cv::Mat f; cap.read(f);) ++n;
  return n;
}

std::string day() { return tramble::Tramble().get_current_time_str("%m%d"); }

// A camera entry whose worker is never started: the tests put frames into
// its tab themselves.
class StillCamera : public vistrel::SensorWorker {
 public:
  void start(const std::optional<std::string>&, std::array<int, 2>) override {}
  std::shared_ptr<brindle::RGBD> get_rgbd(const std::optional<tramble::WorkSpace>&, bool, double,
                                          double) override {
    return nullptr;
  }
  void stop() override {}
};

// What one writer did with its video.
struct Outcome {
  std::optional<std::string> error;  // the OSError's text; none: nothing raised
  std::string out;                   // printed lines
  int kept = -1;                     // frames it still holds; -1: it holds none of its own
};

// One writer: `run` writes kFrames frames into the folder `dir` (which
// exists) and reports; `retry` writes what it kept once the fault is gone,
// returning the video's path (empty when the writer keeps nothing).
struct Writer {
  const char* name;
  std::function<std::string()> folder;  // where its videos go
  std::function<Outcome(const std::string& dir)> run;
  std::function<std::string(const std::string& dir)> retry;
};

class VideoOnFullDisk : public vistrel::testing::ViewerTest {};

TEST_F(VideoOnFullDisk, EveryWriterRaisesKeepsItsFramesAndWritesNothing) {
  auto cam = std::make_shared<vistrel::GuiModule>(
      vistrel::SensorFactory([] { return std::make_shared<StillCamera>(); }),
      vistrel::GuiModuleArgs{
          .type = "testcam", .name = "CamA", .category = "vision_sensor", .extra = {{"serial", Value()}}});

  vistrel::testing::DriveViewer drive([&](BasGUI& gui) {
    vistrel::BasGUI& st = gui;
    const long baseline = gui.state_lifetime().use_count();
    const auto until = [&](const std::function<bool()>& done) { return st.tk().run_until(done, 30s); };
    {
      auto args = st.config().args()->copy();
      args->set("vid_fps", Value(200));
      st.config().set_args(args);
    }

    // The folder video tool, its frames kept in `rgbds`.
    std::shared_ptr<sarnet::Seq2VidObj> seq;
    fs::create_directories("seq_in/image");
    cv::imwrite("seq_in/image/0.png", noise(0));
    const auto seq_cfg = [] {
      auto cfg = std::make_shared<CFG>();
      cfg->set("root_dir", Value(fs::absolute("seq_in").string()));
      cfg->set("im_suffixes", Value("image/*"));
      cfg->set("depth_min", Value(300));
      cfg->set("depth_max", Value(1200));
      cfg->set("wait_key", Value(false));
      cfg->set("vid_fps", Value(10));
      return cfg;
    };
    const Writer seq2vid{
        "Seq2VidObj", [] { return fs::absolute("seq_out").string(); },
        [&](const std::string& dir) {
          capture_stdout([&] { seq = ostrel::make<sarnet::Seq2VidObj>({.args = seq_cfg()}); });
          for (int i = 0; i < kFrames; ++i) seq->rgbds.push_back(noise_frame(i));
          seq->args->set("root_dir", Value(dir));
          Outcome o;
          try {
            o.out = capture_stdout([&] { seq->acc_sum(); });
          } catch (const OSError& e) {
            o.error = e.what();
          }
          o.kept = static_cast<int>(seq->rgbds.size());
          return o;
        },
        [&](const std::string& dir) {
          const auto before = folder_names(dir);
          seq->acc_sum();
          for (const auto& n : folder_names(dir))
            if (std::find(before.begin(), before.end(), n) == before.end()) return dir + "/" + n;
          return std::string();
        }};

    // The viewer's video of its image list.
    fs::create_directories("list");
    std::vector<std::vector<std::string>> list;
    for (int i = 0; i < kFrames; ++i) {
      const std::string p = fs::absolute(fmt::format("list/{:02d}.png", i)).string();
      cv::imwrite(p, noise(i));
      list.push_back({p});
    }
    const Writer folder_video{"BasGUI.create_video_", [] { return fs::absolute("folder_out").string(); },
                              [&](const std::string& dir) {
                                st.files().set_list(list, true, false);
                                st.files().set_data_root(dir);
                                Outcome o;
                                try {
                                  o.out = capture_stdout([&] { gui.create_video_(); });
                                } catch (const OSError& e) {
                                  o.error = e.what();
                                }
                                return o;
                              },
                              [](const std::string&) { return std::string(); }};

    // The viewer's camera recording: sampled on its thread, written by
    // another, which prints the error with the viewer's tag.
    const auto sampled = [&] { return static_cast<int>(st.recorder().sampled()); };
    const Writer recording{
        "BasGUI.stop_save_video_",
        // The viewer names it relative to its working folder.
        [] { return (fs::path("data") / "CamA" / day()).string(); },
        [&](const std::string&) {
          st.tk().call({gui.viewer_parent->path(), "select", 0});
          int k = 0;
          st.display().set_rgbd(0, noise_frame(k++));
          gui.save_video();
          // A new picture for every sample.
          EXPECT_TRUE(until([&] {
            st.display().set_rgbd(0, noise_frame(k++));
            return sampled() >= kFrames;
          }));
          Outcome o;
          o.out = capture_stdout([&] {
            gui.stop_save_video(0);
            EXPECT_TRUE(until([&] { return gui.state_lifetime().use_count() <= baseline; }));
          });
          if (const auto at = o.out.find("++++++++++ "); at != std::string::npos) o.error = o.out.substr(at);
          o.kept = sampled();
          return o;
        },
        [&](const std::string& dir) {
          const auto before = folder_names(dir);
          capture_stdout([&] { gui.stop_save_video_(0); });
          for (const auto& n : folder_names(dir))
            if (std::find(before.begin(), before.end(), n) == before.end()) return dir + "/" + n;
          return std::string();
        }};

    // The sensor base's recording: an error at the start (no file can be
    // made) or at the release.
    const Writer rgbd_writer{
        "corvex::RGBDWriter", [] { return fs::absolute(fs::path("cam") / "cam_data" / day()).string(); },
        [&](const std::string&) {
          auto cfg = std::make_shared<CFG>();
          cfg->set("root_dir", Value(fs::absolute("cam").string()));
          cfg->set("vid_fps", Value(10));
          Outcome o;
          try {
            corvex::RGBDWriter w({.args = cfg, .hasRgb = true, .hasDepth = true, .frame_size = {320, 240}});
            for (int i = 0; i < kFrames; ++i) w.write(*noise_frame(i));
            w.release();
          } catch (const OSError& e) {
            o.error = e.what();
          }
          return o;
        },
        [](const std::string&) { return std::string(); }};

    struct Fault {
      const char* name;
      bool limit;  // a file-size limit; else a read-only folder
    };
    for (const Fault& fault : {Fault{"file-size limit", true}, Fault{"read-only folder", false}}) {
      for (const Writer* w : {&seq2vid, &folder_video, &recording, &rgbd_writer}) {
        SCOPED_TRACE(std::string(w->name) + ", " + fault.name);
        const std::string dir = w->folder();
        fs::create_directories(dir);
        const auto fill = [](const std::string& d) {
          std::ofstream(d + "/earlier.avi", std::ios::binary) << "an earlier video";
        };
        // Checked while the fault lasts (a read-only folder is a mount).
        const auto check = [&](const Outcome& o, const std::vector<std::string>& before) {
          if (!o.error) {
            ADD_FAILURE() << "no error raised; printed: " << o.out;
            return;
          }
          EXPECT_NE(o.error->find(dir + "/"), std::string::npos) << *o.error;
          EXPECT_NE(o.error->find(".avi"), std::string::npos) << *o.error;
          EXPECT_EQ(o.out.find("saved"), std::string::npos) << o.out;
          EXPECT_EQ(folder_names(dir), before);
          EXPECT_EQ(read_file(dir + "/earlier.avi"), "an earlier video");
        };
        Outcome o;
        if (fault.limit) {
          fill(dir);
          const auto before = folder_names(dir);
          mylo::testing::FileSizeLimit limit(kLimit);
          ASSERT_TRUE(limit.ok());
          o = w->run(dir);
          check(o, before);
        } else {
          mylo::testing::ReadOnlyFolder ro(dir, fill);
          ASSERT_TRUE(ro.ok()) << "cannot make a read-only folder here";
          const auto before = folder_names(dir);
          o = w->run(dir);
          check(o, before);
        }
        if (!o.error || o.kept < 0) continue;
        EXPECT_GE(o.kept, kFrames);
        // Without the fault, the kept frames make the whole video.
        const std::string again = w->retry(dir);
        ASSERT_FALSE(again.empty());
        EXPECT_EQ(frames_of(again), o.kept);
        fs::remove(again);
      }
    }
  });
  { BasGUI gui({.modules = {cam}}); }
  EXPECT_EQ(drive.runs(), 1);
}

}  // namespace
}  // namespace mylo
