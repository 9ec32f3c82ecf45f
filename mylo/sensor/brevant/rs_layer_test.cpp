/*
 * Exercises the layer's device listing, stream checks, pipeline life cycle and depth-to-colour
 * alignment against fake back-ends. Each test installs its own back-end with set_backend or
 * FakeBackend::from_text, because the back-end is chosen once per process and would otherwise
 * carry over between tests. A test then builds a config naming one camera and its streams, starts
 * a pipeline, pulls framesets with wait_for_frames and stops. The fake cameras' flags and setters
 * (paced, busy, stalled, listed_only) drive the error paths. The death tests run in fresh
 * processes to check that the environment variable chooses the back-end.
 */
#include "mylo/sensor/brevant/rs_layer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <thread>
#include <vector>

#include "mylo/testing/test_util.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace {

namespace rs = mylo::brevant::rs;
using mylo::IndexError;
using mylo::OSError;
using mylo::ValueError;

// Installs a FakeBackend over `cams` as the process-wide back-end and returns it, so a test can
// later change a camera's state with set_busy or set_stalled.
std::shared_ptr<rs::FakeBackend> use(std::vector<rs::FakeCamera> cams) {
  auto b = std::make_shared<rs::FakeBackend>(std::move(cams));
  rs::set_backend(b);
  return b;
}

// Depth is always asked at 848x480 z16 and 15 fps; only the colour size varies. The tests below
// rely on depth staying 848x480 whatever colour size is asked.
rs::config camera_config(const std::string& serial, int w = 640, int h = 480) {
  rs::config cfg;
  cfg.enable_device(serial);
  cfg.enable_stream(rs::stream::depth, 848, 480, rs::format::z16, 15);
  cfg.enable_stream(rs::stream::color, w, h, rs::format::bgr8, 15);
  return cfg;
}

bool equal(const cv::Mat& a, const cv::Mat& b) {
  // reshape(1) folds the channels into columns, so the element-wise comparison yields a
  // one-channel mask that countNonZero accepts even for BGR images.
  return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a.reshape(1) != b.reshape(1)) == 0;
}

TEST(RsLayer, DeviceListBySerial) {
  // The second camera is listed_only: query_devices reports it, but it cannot be enabled.
  use({{.serial = "111"}, {.serial = "222", .listed_only = true}});
  rs::context ctx;
  rs::device_list list = ctx.query_devices();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].get_info(rs::camera_info::serial_number), "111");
  EXPECT_EQ(list[1].get_info(rs::camera_info::serial_number), "222");
  // Indexing past the end throws IndexError, while 0 and 1 are valid.
  EXPECT_THROW(list[2], IndexError);

  rs::config cfg;
  cfg.enable_device("111");
  EXPECT_THROW(cfg.enable_device("999"), OSError);  // not connected
  EXPECT_THROW(cfg.enable_device("222"), OSError);  // gone since it was listed
}

TEST(RsLayer, NoDeviceBackendFindsNothing) {
  // Null installs the back-end that finds no camera, so listing, enabling and starting all fail.
  rs::set_backend(nullptr);
  EXPECT_EQ(rs::context().query_devices().size(), 0u);
  rs::config cfg;
  EXPECT_THROW(cfg.enable_device("111"), OSError);
  cfg.enable_stream(rs::stream::color, 640, 480, rs::format::bgr8, 15);
  rs::pipeline pipe;
  EXPECT_THROW(pipe.start(cfg), OSError);
}

TEST(RsLayer, StreamsAreChecked) {
  use({{.serial = "1"}});
  struct Case {
    rs::stream s;
    int w, h, fps;
    rs::format f;
  };
  // Each case has one fault: zero width, negative height, zero fps, a colour format on depth, or
  // z16 on colour.
  for (const Case& c : std::vector<Case>{{rs::stream::color, 0, 480, 15, rs::format::bgr8},
                                         {rs::stream::color, 640, -1, 15, rs::format::bgr8},
                                         {rs::stream::depth, 848, 480, 0, rs::format::z16},
                                         {rs::stream::depth, 848, 480, 15, rs::format::bgr8},
                                         {rs::stream::color, 640, 480, 15, rs::format::z16}}) {
    rs::config cfg;
    EXPECT_THROW(cfg.enable_stream(c.s, c.w, c.h, c.f, c.fps), ValueError) << c.w << " " << c.h;
  }
  rs::config none;
  none.enable_device("1");
  rs::pipeline pipe;
  // The device is set but no stream is enabled, so the failure comes from start and not from
  // enable_device.
  EXPECT_THROW(pipe.start(none), ValueError);  // no stream enabled
}

TEST(RsLayer, PipelineDeliversAskedSizesAndIntrinsics) {
  // Unpaced cameras hand out frames at once, so the test does not wait on the 15 fps pacing.
  use({{.serial = "1", .paced = false}, {.serial = "2", .paced = false}});
  rs::pipeline pipe;
  rs::pipeline_profile profile = pipe.start(camera_config("2", 320, 240));
  rs::video_stream_profile color = profile.get_stream(rs::stream::color);
  EXPECT_EQ(color.width(), 320);
  EXPECT_EQ(color.height(), 240);
  EXPECT_EQ(color.fps(), 15);
  rs::intrinsics in = color.get_intrinsics();
  EXPECT_EQ(in.width, 320);
  EXPECT_EQ(in.height, 240);
  // The principal point sits at the image centre: 320 / 2 = 160.
  EXPECT_FLOAT_EQ(in.ppx, 160);
  EXPECT_GT(in.fx, 0);
  EXPECT_EQ(rs::to_string(in).substr(0, 22), "width 320, height 240,");

  rs::frameset set = pipe.wait_for_frames();
  // Frame numbers start at 1 and rise by one for each wait_for_frames.
  EXPECT_EQ(set.get_frame_number(), 1u);
  EXPECT_TRUE(equal(set.get_color_frame().get_mat(), rs::fake_color_image(320, 240, 1)));
  // Depth keeps its own 848x480 size even though colour was asked at 320x240.
  EXPECT_TRUE(equal(set.get_depth_frame().get_mat(), rs::fake_depth_image(848, 480)));
  EXPECT_EQ(pipe.wait_for_frames().get_frame_number(), 2u);
  // The frame hands out its buffer, not a copy.
  rs::frame f = set.get_color_frame();
  EXPECT_EQ(f.get_data(), static_cast<const void*>(f.get_mat().data));
  pipe.stop();
}

TEST(RsLayer, StopAndWaitNeedAStartedPipeline) {
  use({{.serial = "1", .paced = false}});
  rs::pipeline pipe;
  // Before start, stop and wait both fail; after stop they fail again, so a pipeline is not left
  // half-running.
  EXPECT_THROW(pipe.stop(), OSError);
  EXPECT_THROW(pipe.wait_for_frames(), OSError);
  pipe.start(camera_config("1"));
  EXPECT_THROW(pipe.start(camera_config("1")), OSError);  // already started
  pipe.stop();
  EXPECT_THROW(pipe.stop(), OSError);
  EXPECT_THROW(pipe.wait_for_frames(), OSError);
}

TEST(RsLayer, BusyCameraRefusesToStart) {
  auto backend = use({{.serial = "1", .paced = false, .busy = true}, {.serial = "2", .paced = false}});
  rs::pipeline a;
  EXPECT_THROW(a.start(camera_config("1")), OSError);
  // The busy flag lives in the returned back-end, so clearing it lets the same pipeline start.
  backend->set_busy("1", false);
  a.start(camera_config("1"));
  // One pipeline per camera: a second one finds it busy until the first stops.
  rs::pipeline b;
  EXPECT_THROW(b.start(camera_config("1")), OSError);
  a.stop();
  b.start(camera_config("1"));
  b.stop();
}

TEST(RsLayer, StalledCameraTimesOut) {
  auto backend = use({{.serial = "1", .stalled = true}});
  rs::pipeline pipe;
  pipe.start(camera_config("1"));
  try {
    // The camera is stalled, so the short time-out expires with no frame. The error text must
    // mention "in time".
    pipe.wait_for_frames(50);
    ADD_FAILURE() << "no time-out";
  } catch (const OSError& e) {
    EXPECT_NE(std::string(e.what()).find("in time"), std::string::npos) << e.what();
  }
  backend->set_stalled("1", false);
  // The timed-out wait used up no frame number: the first delivered frame is still 1.
  EXPECT_EQ(pipe.wait_for_frames().get_frame_number(), 1u);
  pipe.stop();
}

TEST(RsLayer, StopEndsAPendingWait) {
  use({{.serial = "1", .stalled = true}});
  rs::pipeline pipe;
  pipe.start(camera_config("1"));
  std::string error;
  std::thread waiter([&] {
    try {
      // The long time-out makes sure it is stop, not the time-out, that ends this wait.
      pipe.wait_for_frames(60'000);
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
      error = "unknown";
    }
  });
  // The sleep gives the waiter time to block in wait_for_frames, so stop meets a pending wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  pipe.stop();
  waiter.join();
  EXPECT_NE(error.find("stopped"), std::string::npos) << error;
}

TEST(RsLayer, AlignResamplesDepthToColour) {
  use({{.serial = "1", .paced = false}});
  rs::pipeline pipe;
  // Colour at 1280x720 against the fixed 848x480 depth forces a resample to a different size.
  pipe.start(camera_config("1", 1280, 720));
  rs::frameset set = pipe.wait_for_frames();
  rs::frameset aligned = rs::align(rs::stream::color).process(set);
  cv::Mat d = aligned.get_depth_frame().get_mat();
  ASSERT_EQ(d.size(), cv::Size(1280, 720));
  EXPECT_EQ(d.type(), CV_16U);
  // Nearest pixel: corners keep their counts, and no count is blended.
  cv::Mat src = set.get_depth_frame().get_mat();
  // The bottom-right corner of the colour grid maps to the bottom-right depth pixel (479, 847).
  EXPECT_EQ(d.at<std::uint16_t>(719, 1279), src.at<std::uint16_t>(479, 847));
  EXPECT_EQ(d.at<std::uint16_t>(360, 640), 600);
  // Align passes the colour frame through: the same buffer, not a copy.
  EXPECT_EQ(aligned.get_color_frame().get_data(), set.get_color_frame().get_data());
  // A frameset whose depth part is empty cannot be aligned.
  EXPECT_THROW(rs::align(rs::stream::color).process(rs::frameset(1, set.get_color_frame(), {})), ValueError);
  pipe.stop();
}

// A mapped depth that a caller still holds is never written again; one
// that nobody holds is reused.
TEST(RsLayer, AlignNeverWritesAHeldFrame) {
  mylo::testing::TempDir tmp;
  const std::string root = tmp.path();
  mylo::path_makedirs(mylo::path_join(root, "image"));
  mylo::path_makedirs(mylo::path_join(root, "depth"));
  for (int i = 0; i < 2; ++i) {
    // Two pairs with depth 100 and 101 make consecutive frames tell apart; the third wait loops
    // back to pair 0.
    cv::imwrite(mylo::path_join(root, "image/" + std::to_string(i) + ".png"), cv::Mat(48, 64, CV_8UC3));
    cv::imwrite(mylo::path_join(root, "depth/" + std::to_string(i) + ".png"),
                cv::Mat(48, 64, CV_16U, cv::Scalar(100 + i)));
  }
  // "1:<root>" gives one camera, fake0, streaming this folder.
  rs::set_backend(rs::FakeBackend::from_text("1:" + root));
  rs::pipeline pipe;
  // Colour is asked at the files' own 64x48 size.
  rs::config cfg = camera_config("fake0", 64, 48);
  pipe.start(cfg);
  rs::align al(rs::stream::color);
  rs::frame held = al.process(pipe.wait_for_frames()).get_depth_frame();  // depth 100
  const void* first = held.get_data();
  rs::frame second = al.process(pipe.wait_for_frames()).get_depth_frame();  // depth 101
  EXPECT_NE(second.get_data(), first);
  EXPECT_EQ(held.get_mat().at<std::uint16_t>(10, 10), 100);
  EXPECT_EQ(second.get_mat().at<std::uint16_t>(10, 10), 101);
  // Dropping the last handle to the first mapped depth lets align reuse that buffer.
  held = rs::frame();
  rs::frame third = al.process(pipe.wait_for_frames()).get_depth_frame();  // depth 100 again
  // The third frame reuses the first buffer; `second` is still held, so its values are untouched.
  EXPECT_EQ(third.get_data(), first);
  EXPECT_EQ(third.get_mat().at<std::uint16_t>(10, 10), 100);
  EXPECT_EQ(second.get_mat().at<std::uint16_t>(10, 10), 101);
  pipe.stop();
}

TEST(RsLayer, FolderStreamLoops) {
  mylo::testing::TempDir tmp;
  const std::string root = tmp.path();
  mylo::path_makedirs(mylo::path_join(root, "image"));
  mylo::path_makedirs(mylo::path_join(root, "depth"));
  cv::imwrite(mylo::path_join(root, "image/a.png"), cv::Mat(60, 80, CV_8UC3, cv::Scalar(10, 20, 30)));
  cv::imwrite(mylo::path_join(root, "depth/a.png"), cv::Mat(60, 80, CV_16U, cv::Scalar(777)));
  cv::imwrite(mylo::path_join(root, "image/b.png"), cv::Mat(60, 80, CV_8UC3, cv::Scalar(40, 50, 60)));
  // The folder spec names one camera; its serial is fake0.
  auto backend = rs::FakeBackend::from_text("1:" + root);
  rs::set_backend(backend);
  ASSERT_EQ(backend->serials(), std::vector<std::string>{"fake0"});
  rs::pipeline pipe;
  // Colour is asked at 160x120, twice the files' 80x60, and depth is still delivered at 848x480.
  pipe.start(camera_config("fake0", 160, 120));
  struct Want {
    cv::Vec3b bgr;
    std::uint16_t depth;
  };
  // The frames are a, then b, whose missing depth file reads as 0 depth, then a again as the
  // folder loops.
  for (const Want& w : std::vector<Want>{{{10, 20, 30}, 777}, {{40, 50, 60}, 0}, {{10, 20, 30}, 777}}) {
    rs::frameset set = pipe.wait_for_frames();
    cv::Mat c = set.get_color_frame().get_mat();
    cv::Mat d = set.get_depth_frame().get_mat();
    ASSERT_EQ(c.size(), cv::Size(160, 120));
    ASSERT_EQ(d.size(), cv::Size(848, 480));
    EXPECT_EQ(c.at<cv::Vec3b>(5, 7), w.bgr);
    EXPECT_EQ(d.at<std::uint16_t>(5, 7), w.depth);
  }
  pipe.stop();

  // A folder without colour images cannot stream.
  rs::set_backend(rs::FakeBackend::from_text("1:" + mylo::path_join(root, "depth")));
  rs::pipeline empty;
  // The failure is FileNotFoundError, not the busy-camera OSError.
  EXPECT_THROW(empty.start(camera_config("fake0")), mylo::FileNotFoundError);
  // The camera is free again after the failed start.
  EXPECT_THROW(empty.start(camera_config("fake0")), mylo::FileNotFoundError);
}

TEST(RsLayer, EnvironmentText) {
  auto two = rs::FakeBackend::from_text("2");
  // The cameras get serials fake0, fake1 … in order.
  EXPECT_EQ(two->serials(), (std::vector<std::string>{"fake0", "fake1"}));
  EXPECT_EQ(rs::FakeBackend::from_text("0")->serials().size(), 0u);
  // from_text applies the same rules as the environment text: one or two digits from 0 to 64, and
  // a non-empty folder after a colon.
  for (const char* bad : {"", "x", "-1", "65", "2x", "1:", " 2", "123"})
    EXPECT_THROW(rs::FakeBackend::from_text(bad), ValueError) << bad;
}

}  // namespace

namespace {

// The environment chooses the back-end on first use: checked in fresh
// processes, where no back-end was chosen yet.
TEST(RsLayerDeathTest, EnvironmentChoosesTheBackend) {
  // The threadsafe style re-executes the test binary for each child. Each child therefore chooses
  // its back-end from the variable it just set, not from a choice the parent already made.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("MYLO_FAKE_REALSENSE", "3", 1);
        std::exit(rs::context().query_devices().size() == 3 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // With the variable unset, the layer's default back-end finds no camera in the test process.
  EXPECT_EXIT(
      {
        ::unsetenv("MYLO_FAKE_REALSENSE");
        std::exit(rs::context().query_devices().size() == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // A malformed variable surfaces as ValueError the first time the back-end is needed.
  EXPECT_EXIT(
      {
        ::setenv("MYLO_FAKE_REALSENSE", "two", 1);
        try {
          // Constructing a context is enough to trigger the choice.
          rs::context ctx;
        } catch (const ValueError&) {
          std::exit(0);
        }
        std::exit(1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
