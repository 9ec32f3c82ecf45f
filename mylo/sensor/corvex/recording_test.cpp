// Recording, captures and frame transfer of the sensor loop, read back from
// the files and from a loopback server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "mylo/basic/wickam/loopback_test.hpp"
#include "mylo/sensor/corvex/corvex_test_util.hpp"
#include "mylo/sensor/corvex/rgbd_writer.hpp"
#include "mylo/testing/file_limits.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/ndarray.hpp"

namespace {

using mylo::NdArray;
using mylo::Value;
using mylo::corvex::RGBDWriter;
using mylo::omnivel::RGBD;
using mylo::testing::capture_stdout;
using namespace mylo::corvex::testing;
using namespace mylo::pelorn::testing;
namespace fs = std::filesystem;
namespace ostrel = mylo::ostrel;

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> out;
  if (!fs::is_directory(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string day() { return mylo::omnivel::Tramble().get_current_time_str("%m%d"); }

// Every frame of a video.
std::vector<cv::Mat> read_video(const std::string& path) {
  cv::VideoCapture cap(path);
  std::vector<cv::Mat> frames;
  for (cv::Mat f; cap.read(f);) frames.push_back(f.clone());
  return frames;
}

class Recording : public SensorTest {};

// n passes between the start and the stop give n + 2 frames; passes that
// end before the command tests write none; duplicate entries switch
// together and the printed table follows.
TEST_F(Recording, NPassesHoldNPlusTwoFrames) {
  auto cam = camera({"start_save_video", "detect_single", "start_save_video"});
  cam->no_frame_at = {5};
  const int n = 3;
  // idle (first reload), key 1 starts, n idle passes (with a pass without a
  // frame and a key outside the table between them), key 3 stops, escape.
  push_script(*windows, {idle(), key('1'), idle(), key('z'), idle(), idle(), key('3'), idle(), key(27)});
  const std::string out = capture_stdout([&] { EXPECT_EQ(run(*cam), 0); });
  EXPECT_NE(out.find("1: \t stop_save_video\n2: \t detect_single\n3: \t stop_save_video\n"),
            std::string::npos);
  EXPECT_FALSE(cam->write_vid);
  std::vector<std::string> names;
  for (const auto& [k, v] : cam->cmd_dict.as_dict()) names.push_back(v.as_str());
  EXPECT_EQ(names, (std::vector<std::string>{"start_save_video", "detect_single", "start_save_video",
                                             "do_nothing"}));

  const std::string fold = tmp / ("cam_data/" + day());
  const auto files = files_in(fold);
  ASSERT_EQ(files.size(), 2u);
  ASSERT_TRUE(cam->rgbdWriter->rgb_path && cam->rgbdWriter->depth_path);
  EXPECT_EQ(*cam->rgbdWriter->rgb_path, files[1]);
  EXPECT_EQ(*cam->rgbdWriter->depth_path, files[0]);
  EXPECT_TRUE(std::regex_match(fs::path(files[1]).filename().string(), std::regex("[0-9]{20}_rgb\\.avi")));
  EXPECT_EQ(fs::path(files[0]).filename().string().substr(0, 20),
            fs::path(files[1]).filename().string().substr(0, 20));

  const auto rgb = read_video(files[1]);
  const auto depth = read_video(files[0]);
  ASSERT_EQ(rgb.size(), static_cast<std::size_t>(n + 2));
  ASSERT_EQ(depth.size(), static_cast<std::size_t>(n + 2));
  for (const cv::Mat& f : rgb) EXPECT_EQ(f.size(), cv::Size(kWidth, kHeight));
  // The first recorded frame is the start pass's (the second frame), in
  // blue-green-red order; the depth video holds the 8-bit view.
  const RGBD& start = *cam->frames[1];
  const cv::Scalar mean = cv::mean(rgb[0]);
  EXPECT_NEAR(mean[0], 200, 6);
  EXPECT_NEAR(mean[1], 100, 6);
  EXPECT_NEAR(mean[2], 20, 6);
  EXPECT_NEAR(cv::mean(depth[0])[0], start.depth_U8().at<std::uint8_t>(0, 0), 6);
}

TEST_F(Recording, StartWithAnOpenWriterReleasesItFirst) {
  auto cam = camera({"start_save_video", "reload_configs"});
  // Start, reload (the key reads start_save_video again), start again, escape.
  push_script(*windows, {idle(), key('1'), key('2'), key('1'), key(27)});
  std::shared_ptr<RGBDWriter> first;
  cam->on_call = [&](int i) {
    if (i == 4) first = cam->rgbdWriter;
  };
  capture_stdout([&] { EXPECT_EQ(run(*cam), 0); });
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, cam->rgbdWriter);
  EXPECT_FALSE(first->is_open());
  EXPECT_EQ(read_video(*first->rgb_path).size(), 2u);
}

TEST_F(Recording, StopWithoutRecordingEndsTheLoop) {
  auto cam = camera({"stop_save_video"});
  push_script(*windows, {key('1')});
  const std::string out = capture_stdout([&] { EXPECT_EQ(run(*cam), -100); });
  EXPECT_NE(out.find("unexpected stop ...\nterminating sensor ...\n"), std::string::npos);
}

TEST_F(Recording, WriterChecksItsFrames) {
  auto cfg = sensor_cfg({"x"}, tmp.path());
  cfg->set("vid_fps", Value(10));
  RGBDWriter writer({.args = cfg, .hasRgb = true, .hasDepth = false, .frame_size = {kWidth, kHeight}});
  EXPECT_EQ(writer.fps, 10);
  EXPECT_FALSE(writer.depth_path);
  const auto frame = [](int w, int h, bool rgb) {
    mylo::brindle::RGBDArgs a;
    if (rgb)
      a.rgb = cv::Mat(h, w, CV_8UC3, cv::Scalar(1, 2, 3));
    else
      a.depth = cv::Mat(h, w, CV_16UC1, cv::Scalar(600));
    return RGBD::create(a);
  };
  writer.write(*frame(kWidth, kHeight, true));
  // (height, width) is not (width, height).
  EXPECT_THROW(writer.write(*frame(kHeight, kWidth, true)), mylo::ValueError);
  EXPECT_THROW(writer.write(*frame(kWidth, kHeight, false)), mylo::ValueError);
  writer.release();
  writer.release();
  EXPECT_THROW(writer.write(*frame(kWidth, kHeight, true)), mylo::ValueError);
  EXPECT_EQ(read_video(*writer.rgb_path).size(), 1u);

  // Videos that cannot be opened (the day folder is one where no file can
  // be made): OSError naming the file.
  fs::create_directories(tmp / "ro/cam_data");
  fs::create_directory_symlink("/proc/self", tmp / ("ro/cam_data/" + day()));
  try {
    RGBDWriter w({.args = sensor_cfg({"x"}, tmp / "ro"),
                  .hasRgb = true,
                  .hasDepth = true,
                  .frame_size = {kWidth, kHeight}});
    ADD_FAILURE() << "opened";
  } catch (const mylo::OSError& e) {
    EXPECT_TRUE(
        std::regex_search(e.what(), std::regex("ro/cam_data/[0-9]{4}/[0-9]{20}_rgb\\.avi for writing")))
        << e.what();
  }
  // A folder that cannot be made.
  tmp.write("blocker", "x");
  EXPECT_THROW(
      RGBDWriter(
          {.args = sensor_cfg({"x"}, tmp / "blocker"), .hasRgb = true, .frame_size = {kWidth, kHeight}}),
      mylo::OSError);
  EXPECT_THROW(RGBDWriter({.args = cfg, .hasRgb = true, .frame_size = {0, kHeight}}), mylo::ValueError);
  EXPECT_THROW(RGBDWriter({.args = nullptr, .hasRgb = true, .frame_size = {kWidth, kHeight}}),
               mylo::AttributeError);
}

TEST_F(Recording, SaveImageWritesACapture) {
  for (const bool with_depth : {true, false}) {
    SCOPED_TRACE(with_depth);
    mylo::testing::TempDir root;
    auto cam = ostrel::make<NumberedCamera>({.args = sensor_cfg({"save_image"}, root.path())});
    cam->with_depth = with_depth;
    push_script(*windows, {idle(), key('1'), key(27)});
    const std::string out = capture_stdout([&] { EXPECT_EQ(run(*cam), 0); });
    EXPECT_NE(out.find("image saved ...\n"), std::string::npos);
    const std::string fold = root / ("cam_data/" + day());
    const auto images = files_in(fold + "/image");
    ASSERT_EQ(images.size(), 1u);
    const RGBD& f = *cam->frames[1];
    EXPECT_EQ(cv::norm(cv::imread(images[0], cv::IMREAD_UNCHANGED), f.bgr(), cv::NORM_INF), 0);
    const auto depths = files_in(fold + "/depth");
    if (!with_depth) {
      EXPECT_TRUE(depths.empty());
      continue;
    }
    ASSERT_EQ(depths.size(), 1u);
    EXPECT_EQ(fs::path(depths[0]).filename(), fs::path(images[0]).filename());
    const cv::Mat d = cv::imread(depths[0], cv::IMREAD_UNCHANGED);
    ASSERT_EQ(d.type(), CV_16UC1);
    EXPECT_EQ(cv::norm(d, *f.depth, cv::NORM_INF), 0);
  }
}

// A capture whose depth file cannot be written (its noise outgrows a file-size
// limit that the colour file fits in) writes neither file, prints the error
// and leaves the camera running; the next capture is whole.
TEST_F(Recording, CaptureOnAFullDiskWritesNeitherFileAndGoesOn) {
  class NoisyDepth : public NumberedCamera {
    std::shared_ptr<RGBD> get_rgbd(const ostrel::GetRgbdArgs& a = {}) override {
      auto frame = NumberedCamera::get_rgbd(a);
      cv::Mat depth(kHeight, kWidth, CV_16UC1);
      cv::randu(depth, 0, 65535);
      frame->depth = depth;
      return frame;
    }
  };
  auto cam = ostrel::make<NoisyDepth>({.args = sensor_cfg({"save_image"}, tmp.path())});
  const std::string fold = tmp / ("cam_data/" + day());
  push_script(*windows, {idle(), key('1'), idle(), key('1'), key(27)});
  // The first capture runs under the limit, the second after it.
  std::optional<mylo::testing::FileSizeLimit> limit;
  cam->on_call = [&](int i) {
    if (i == 2) limit.emplace(4096);
    if (i == 3) limit.reset();
  };
  const std::string out = capture_stdout([&] { EXPECT_EQ(run(*cam), 0); });
  EXPECT_EQ(out.find("unexpected stop"), std::string::npos) << out;
  EXPECT_NE(out.find("++++++++++ "), std::string::npos) << out;
  EXPECT_NE(out.find(fold + "/depth/"), std::string::npos) << out;
  EXPECT_EQ(cam->commands.size(), 4u);
  // One capture, the second, whole: colour and depth of frame 4.
  const auto images = files_in(fold + "/image");
  const auto depths = files_in(fold + "/depth");
  ASSERT_EQ(images.size(), 1u);
  ASSERT_EQ(depths.size(), 1u);
  EXPECT_EQ(fs::path(depths[0]).filename(), fs::path(images[0]).filename());
  EXPECT_EQ(cv::norm(cv::imread(depths[0], cv::IMREAD_UNCHANGED), *cam->frames[3]->depth, cv::NORM_INF), 0);
}

// A server that answers with the request and keeps what it received.
class EchoServer : public mylo::wickam::ServerThread {
 public:
  using ServerThread::ServerThread;
  ~EchoServer() override { stop_connections(); }
  Value process_received_data(mylo::wickam::ClientConnection& c) override {
    std::lock_guard lock(mu);
    received.push_back(c.data);
    return c.data;
  }
  std::mutex mu;
  std::vector<Value> received;
};

TEST_F(Recording, TransferImageReachesTheServer) {
  mylo::wickam::testing::RunningServer<EchoServer> server;
  server.start();
  auto cfg = sensor_cfg({"transfer_image"}, tmp.path());
  cfg->set("port", Value(server.port));
  cfg->set("crop_rect", Value::tuple({Value(4), Value(5), Value(30), Value(40)}));
  auto cam = ostrel::make<NumberedCamera>({.args = cfg});
  cam->timeout = 20;
  push_script(*windows, {idle(), key('1'), key(27)});
  capture_stdout([&] { EXPECT_EQ(run(*cam), 0); });
  std::lock_guard lock(server->mu);
  ASSERT_EQ(server->received.size(), 1u);
  const Value& got = server->received[0];
  const RGBD& f = *cam->frames[1];
  const cv::Mat rgb = got["rgb"].as<NdArray>()->mat();
  const cv::Mat depth = got["depth"].as<NdArray>()->mat();
  EXPECT_EQ(cv::norm(rgb, *f.rgb, cv::NORM_INF), 0);
  ASSERT_EQ(depth.type(), CV_16UC1);
  EXPECT_EQ(cv::norm(depth, *f.depth, cv::NORM_INF), 0);
  EXPECT_EQ(got["width"], Value(kWidth));
  EXPECT_EQ(got["hasDepth"], Value(true));
  // The work space as its attribute dict.
  ASSERT_TRUE(got["workspace"].is_dict());
  EXPECT_EQ(got["workspace"], f.workspace->todict());
  EXPECT_EQ(got["workspace"]["bbox"], Value::tuple({Value(4), Value(5), Value(30), Value(40)}));
}

// No server: the exchange fails, the client says so, and the loop goes on.
TEST_F(Recording, TransferWithoutServerKeepsTheLoopGoing) {
  int port = 0;
  {
    mylo::wickam::testing::Listener gone;
    port = gone.port;
  }
  auto cfg = sensor_cfg({"transfer_image"}, tmp.path());
  cfg->set("port", Value(port));
  auto cam = ostrel::make<NumberedCamera>({.args = cfg});
  cam->timeout = 20;
  push_script(*windows, {idle(), key('1'), idle(), key(27)});
  const std::string out = capture_stdout([&] { EXPECT_EQ(run(*cam), 0); });
  EXPECT_NE(out.find("socket closed ..."), std::string::npos);
  EXPECT_EQ(out.find("unexpected stop ..."), std::string::npos);
  EXPECT_EQ(cam->commands.size(), 3u);
}

}  // namespace
