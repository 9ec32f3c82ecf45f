// The time-of-flight driver against Aravis's GigE Vision camera simulator,
// started as a child on 127.0.0.1: frames over real GVCP / GVSP. The
// cameras are looked for at 127.0.0.1 only (MYLO_ARAVIS_ADDRESSES), so no
// discovery packet leaves the loopback interface.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mylo/sensor/corvex/corvex_test_util.hpp"
#include "mylo/sensor/lumbra/arena.hpp"
#include "mylo/sensor/lumbra/lumbra.hpp"
#include "mylo/testing/test_util.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::lumbra {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kAddress[] = "127.0.0.1";

// Aravis's camera simulator as a child process, killed with the object
// (also when a test fails).
class Simulator {
 public:
  explicit Simulator(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {MYLO_ARV_FAKE_CAMERA, "-i", kAddress, "-s", "MYLO42"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("cannot start the camera simulator");
    if (pid_ == 0) {
      // Ended with this process, even when it dies without running the
      // destructor (a crash), so no simulator is left holding the port.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(1);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    // Ready when it answers on its address (bounded).
    arena::AravisBackend probe({.addresses = kAddress});
    const auto end = Clock::now() + 15s;
    while (Clock::now() < end) {
      if (!probe.create_device().empty()) return;
      std::this_thread::sleep_for(100ms);
    }
    kill();
    throw std::runtime_error("the camera simulator did not answer within 15 s");
  }
  ~Simulator() { kill(); }
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

class GigeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ::setenv("MYLO_ARAVIS_ADDRESSES", kAddress, 1); }

  std::shared_ptr<HLOSensor> sensor(const std::string& pixel_format) {
    auto cfg = corvex::testing::sensor_cfg({}, tmp.path());
    cfg->set("pixel_format", Value(pixel_format));
    cfg->set("depth_unit", Value(1.0));
    return ostrel::make<HLOSensor>({.args = cfg});
  }
  template <class F>
  static std::string console(F&& fn) {
    return mylo::testing::capture_stdout(std::forward<F>(fn));
  }

  mylo::testing::TempDir tmp;
};

// The simulator's picture: grey (x + y + k) modulo 255 at (x, y), k
// growing from frame to frame. A buffer with a hole breaks the pattern.
void expect_whole_ramp(const cv::Mat& rgb) {
  ASSERT_EQ(rgb.type(), CV_8UC3);
  std::vector<cv::Mat> ch;
  cv::split(rgb, ch);
  EXPECT_EQ(cv::norm(ch[0], ch[1], cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(ch[0], ch[2], cv::NORM_INF), 0);
  const int k = ch[0].at<std::uint8_t>(0, 0);
  int wrong = 0;
  for (int y = 0; y < rgb.rows; ++y) {
    const auto* row = ch[0].ptr<std::uint8_t>(y);
    for (int x = 0; x < rgb.cols; ++x) wrong += row[x] != (x + y + k) % 255;
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(GigeTest, FindsTheSimulatorAndBuildsMono8Frames) {
  Simulator sim;
  const auto devices = arena::system().create_device();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]->serial(), "MYLO42");
  EXPECT_EQ(devices[0]->id(), kAddress);

  auto s = sensor("Mono8");
  const std::string out = console([&] { s->start(); });
  EXPECT_NE(out.find("Created 1 device(s)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("MYLO42"), std::string::npos) << out;
  EXPECT_NE(out.find("Depth image size: 512 x 512\n"), std::string::npos) << out;
  EXPECT_EQ(s->byte_per_ch, 1);
  EXPECT_EQ(s->bits_per_pixel, 8);
  EXPECT_EQ(s->num_ch, 1);
  EXPECT_EQ(s->buffer_size, 512 * 512);
  EXPECT_EQ(s->dtype, "uint8");

  std::vector<std::shared_ptr<RGBD>> frames;
  for (int i = 0; i < 5; ++i) frames.push_back(s->get_rgbd());
  for (const auto& f : frames) {
    ASSERT_TRUE(f && f->hasRgb);
    EXPECT_FALSE(f->hasDepth);
    EXPECT_EQ(f->rgb->size(), cv::Size(512, 512));
    expect_whole_ramp(*f->rgb);
  }
  // Each frame owns its pixels: the stream's buffers were refilled meanwhile.
  EXPECT_GT(cv::norm(*frames.front()->rgb, *frames.back()->rgb, cv::NORM_INF), 0);
  console([&] { s->stop(); });
  EXPECT_THROW(s->get_rgbd(), OSError);
}

TEST_F(GigeTest, Mono16LayoutFromARealBuffer) {
  Simulator sim;
  auto s = sensor("Mono16");
  console([&] { s->start(); });
  EXPECT_EQ(s->byte_per_ch, 2);
  EXPECT_EQ(s->bits_per_pixel, 16);
  EXPECT_EQ(s->byte_per_pixel, 2);
  EXPECT_EQ(s->num_ch, 1);
  EXPECT_EQ(s->buffer_size, 512 * 512 * 2);
  EXPECT_EQ(s->dtype, "uint16");
  // Frames hold 8-bit colour: a 16-bit grey image is refused, and the
  // buffer goes back each time (the stream does not run dry).
  for (int i = 0; i < 3; ++i) EXPECT_THROW(s->get_rgbd(), ValueError);
  console([&] { s->stop(); });
}

TEST_F(GigeTest, AFormatTheCameraLacksListsWhatItOffers) {
  Simulator sim;
  auto s = sensor("Coord3D_ABCY16");
  try {
    console([&] { s->start(); });
    FAIL() << "started";
  } catch (const ValueError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("MYLO42"), std::string::npos) << what;
    EXPECT_NE(what.find("PixelFormat 'Coord3D_ABCY16'"), std::string::npos) << what;
    EXPECT_NE(what.find("Mono8"), std::string::npos) << what;
    EXPECT_NE(what.find("Mono16"), std::string::npos) << what;
  }
  EXPECT_FALSE(s->byte_per_ch);
  console([&] { s->stop(); });
}

TEST_F(GigeTest, ACameraGoneMidStreamFailsWithinTheWait) {
  auto sim = std::make_unique<Simulator>();
  auto s = sensor("Mono8");
  console([&] { s->start(); });
  ASSERT_TRUE(s->get_rgbd());
  sim->kill();
  const auto t0 = Clock::now();
  try {
    // The frames already in the pool may still come; then the wait fails.
    for (int i = 0; i < 20; ++i) s->get_rgbd();
    FAIL() << "frames kept coming";
  } catch (const OSError& e) {
    EXPECT_NE(std::string(e.what()).find("no complete buffer within 2000 ms"), std::string::npos) << e.what();
  }
  EXPECT_LT(Clock::now() - t0, 4s);
  // Releasing a camera that no longer answers waits out the protocol's
  // retries in Aravis (the stream and the control channel, about 8 s), and
  // then ends.
  const auto t1 = Clock::now();
  console([&] { s->stop(); });
  EXPECT_LT(Clock::now() - t1, 20s);
  EXPECT_THROW(s->get_rgbd(), OSError);
}

TEST_F(GigeTest, FeaturesByKindAndErrorsNamingCameraAndFeature) {
  Simulator sim;
  const auto devices = arena::system().create_device();
  ASSERT_EQ(devices.size(), 1u);
  const auto nodes = devices[0]->nodemap().get_node(
      {"Width", "AcquisitionFrameRate", "PixelFormat", "DeviceID", "AcquisitionStart"});
  EXPECT_EQ(nodes.at("Width").value(), Value(512));
  EXPECT_EQ(nodes.at("AcquisitionFrameRate").value(), Value(25.0));
  EXPECT_EQ(nodes.at("DeviceID").value(), Value(std::string("MYLO42")));
  nodes.at("Width").set_value(Value(256));
  EXPECT_EQ(nodes.at("Width").value(), Value(256));
  nodes.at("PixelFormat").set_value(Value(std::string("Mono16")));
  EXPECT_EQ(nodes.at("PixelFormat").value(), Value(std::string("Mono16")));
  struct Case {
    const char* what;
    std::function<void()> fn;
    std::string feature;
  };
  for (const Case& c : std::vector<Case>{
           {"a text into an integer", [&] { nodes.at("Width").set_value(Value(std::string("wide"))); },
            "Width"},
           {"a number into an enumeration", [&] { nodes.at("PixelFormat").set_value(Value(1)); },
            "PixelFormat"},
           {"a command has no value", [&] { nodes.at("AcquisitionStart").value(); }, "AcquisitionStart"}}) {
    SCOPED_TRACE(c.what);
    try {
      c.fn();
      ADD_FAILURE() << "no error";
    } catch (const OSError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("MYLO42"), std::string::npos) << what;
      EXPECT_NE(what.find("feature '" + c.feature + "'"), std::string::npos) << what;
    }
  }
  arena::system().destroy_device();
}

TEST_F(GigeTest, DestroyDeviceEndsAWaitAtOnce) {
  Simulator sim;
  const auto devices = arena::system().create_device();
  ASSERT_EQ(devices.size(), 1u);
  arena::Device& dev = *devices[0];
  const auto nodes = dev.nodemap().get_node({"AcquisitionFrameRate"});
  nodes.at("AcquisitionFrameRate").set_value(Value(0.2));  // a frame every 5 s
  EXPECT_THROW(dev.nodemap().get_node({"NoSuchFeature"}), KeyError);
  dev.start_stream(1);
  std::thread stopper([] {
    std::this_thread::sleep_for(300ms);
    arena::system().destroy_device();
  });
  const auto t0 = Clock::now();
  try {
    // The first frame may come at once; the next one not within 2 s.
    for (int i = 0; i < 2; ++i) dev.requeue_buffer(dev.get_buffer());
    ADD_FAILURE() << "two frames within the wait";
  } catch (const OSError& e) {
    EXPECT_NE(std::string(e.what()).find("destroyed"), std::string::npos) << e.what();
  }
  EXPECT_LT(Clock::now() - t0, 1500ms);
  stopper.join();
  EXPECT_THROW(dev.get_buffer(), OSError);
}

TEST_F(GigeTest, LostPacketsNeverMakeAFrame) {
  // 50 packets in a thousand lost: nearly every buffer misses some.
  Simulator sim({"-r", "50"});
  auto s = sensor("Mono8");
  int frames = 0, incomplete = 0;
  const auto attempt = [&](auto&& fn) {
    try {
      fn();
      return true;
    } catch (const OSError& e) {
      EXPECT_NE(std::string(e.what()).find("incomplete, with missing packets"), std::string::npos)
          << e.what();
      ++incomplete;
      return false;
    }
  };
  if (attempt([&] { console([&] { s->start(); }); })) {
    for (int i = 0; i < 3; ++i) {
      std::shared_ptr<RGBD> f;
      if (attempt([&] { f = s->get_rgbd(); })) {
        ++frames;
        expect_whole_ramp(*f->rgb);
      }
    }
  }
  EXPECT_GT(frames + incomplete, 0);
  console([&] { s->stop(); });
}

}  // namespace
}  // namespace mylo::lumbra
