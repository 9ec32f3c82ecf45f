/*
 * Tests the RealSense driver RSSensor and camera discovery against the fake back-end of the rs
 * layer, with no hardware. Each test first installs a new FakeBackend through use(), because a
 * pipeline takes whatever back-end is in force when it is made. What start and stop print goes
 * through capture_stdout, both to check it and to keep it out of the test log. Expected pixels
 * come from fake_color_image and fake_depth_image, recomputed at the size the driver asked for.
 * Most tests end with stop so the fake camera's claim is released before the next test's back-end
 * replaces it.
 */
#include "mylo/sensor/brevant/brevant.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <exception>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "mylo/testing/test_util.hpp"
#include "mylo/utils/brindle/rgbd.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace {

namespace rs = mylo::brevant::rs;
using mylo::OSError;
using mylo::brevant::RSSensor;
using mylo::testing::capture_stdout;
using ::testing::HasSubstr;

// Makes the given cameras the source for every context and pipeline made after this call. The
// back-end that set_backend replaces is dropped, and the new one is returned so a test can still
// reach it.
std::shared_ptr<rs::FakeBackend> use(std::vector<rs::FakeCamera> cams) {
  auto b = std::make_shared<rs::FakeBackend>(std::move(cams));
  rs::set_backend(b);
  return b;
}

// reshape(1) folds the channels into columns, so the comparison mask is single-channel, as
// countNonZero needs. Every differing channel value counts, so one changed byte in a 3-channel
// image fails the check.
bool equal(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a.reshape(1) != b.reshape(1)) == 0;
}

TEST(RSSensor, StartPrintsThreeLines) {
  use({{.serial = "111", .paced = false}});
  RSSensor s;
  std::string out = capture_stdout([&] { s.start("111"); });
  std::vector<std::string> lines;
  // Collects only the text that ends in a newline. A last line without a newline would be dropped
  // and show up as a wrong line count.
  for (std::size_t p = 0, q; (q = out.find('\n', p)) != std::string::npos; p = q + 1)
    lines.push_back(out.substr(p, q - p));
  ASSERT_EQ(lines.size(), 3u) << out;
  EXPECT_EQ(lines[0], "intrinsic params:");
  // fx is printed with {:g} from a tangent, so only the exact fields before it are compared. ppx
  // and ppy are half the default 1280 x 720.
  EXPECT_THAT(lines[1], ::testing::StartsWith("width 1280, height 720, ppx 640, ppy 360, fx "));
  EXPECT_EQ(lines[2], "sensor initialized ... ");
  EXPECT_EQ(capture_stdout([&] { s.stop(); }), "sensor terminated ... \n");
}

TEST(RSSensor, FrameIsRgbAtDefaultSize) {
  use({{.serial = "111", .paced = false}});
  RSSensor s;
  capture_stdout([&] { s.start("111"); });
  std::shared_ptr<mylo::brindle::RGBD> f = s.get_rgbd();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->width, 1280);
  EXPECT_EQ(f->height, 720);
  ASSERT_TRUE(f->rgb && f->depth);
  EXPECT_EQ(f->depth->size(), cv::Size(1280, 720));
  EXPECT_EQ(f->depth->type(), CV_16U);
  // The camera's pixel (b, g, r) is (r, g, b) in the frame.
  cv::Mat bgr = rs::fake_color_image(1280, 720, 0);
  // The only camera is index 0 of the list, so red is 60. At row 100, column 1000, blue is 255 *
  // 1000 / 1279 = 199 and green is 255 * 100 / 719 = 35. The camera gives (199, 35, 60) and the
  // frame must hold (60, 35, 199).
  const cv::Vec3b cam = bgr.at<cv::Vec3b>(100, 1000);
  EXPECT_EQ(f->rgb->at<cv::Vec3b>(100, 1000), cv::Vec3b(cam[2], cam[1], cam[0]));
  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  EXPECT_TRUE(equal(*f->rgb, rgb));
  // With no range passed to get_rgbd, the frame is expected to carry 300 and 1200.
  EXPECT_EQ(f->depth_min, 300);
  EXPECT_EQ(f->depth_max, 1200);
  capture_stdout([&] { s.stop(); });
}

TEST(RSSensor, QuarterTurnPutsTheRightEdgeOnTop) {
  use({{.serial = "111", .paced = false}});
  RSSensor s;
  capture_stdout([&] { s.start("111"); });
  // The same camera is read twice with an explicit range of 400 to 600, once flat and once turned.
  auto flat = s.get_rgbd(std::nullopt, false, 400, 600);
  auto turned = s.get_rgbd(std::nullopt, true, 400, 600);
  EXPECT_EQ(turned->width, 720);
  EXPECT_EQ(turned->height, 1280);
  EXPECT_EQ(turned->depth->size(), cv::Size(720, 1280));
  EXPECT_EQ(turned->depth_min, 400);
  EXPECT_EQ(turned->depth_max, 600);
  // Row i, column j of the turned frame is row j, column W - 1 - i.
  cv::Mat right_edge = flat->rgb->col(1279).clone().reshape(3, 1);
  // col() is a 1280 x 1 view with a stride. clone() makes it continuous so reshape can make a 1 x
  // 1280, 3-channel row, which matches row 0 of the turned frame in size and type.
  EXPECT_TRUE(equal(turned->rgb->row(0), right_edge));
  // With W = 1280, turned (row 5, column 7) must equal flat (row 7, column 1274).
  EXPECT_EQ(turned->rgb->at<cv::Vec3b>(5, 7), flat->rgb->at<cv::Vec3b>(7, 1279 - 5));
  // The depth image turns the same way: turned (500, 300) must equal flat (300, 779).
  EXPECT_EQ(turned->depth->at<std::uint16_t>(500, 300), flat->depth->at<std::uint16_t>(300, 1279 - 500));
  capture_stdout([&] { s.stop(); });
}

TEST(RSSensor, WorkSpaceGoesToTheFrame) {
  use({{.serial = "111", .paced = false}});
  RSSensor s;
  capture_stdout([&] { s.start("111", {640, 480}); });
  // The workspace's box is expected to reach the frame unchanged.
  mylo::tramble::WorkSpace ws(std::nullopt, mylo::tramble::Box{10, 20, 300, 200});
  auto f = s.get_rgbd(ws);
  ASSERT_TRUE(f->workspace);
  EXPECT_EQ(f->workspace->bbox, (mylo::tramble::Box{10, 20, 300, 200}));
  capture_stdout([&] { s.stop(); });
}

TEST(RSSensor, SizeIsTheColourSize) {
  // Runs once with a serial and once without. Both paths must honour the asked 640 x 480 size for
  // colour and depth alike.
  for (bool with_serial : {true, false}) {
    use({{.serial = "111", .paced = false}});
    RSSensor s;
    capture_stdout([&] { with_serial ? s.start("111", {640, 480}) : s.start(std::nullopt, {640, 480}); });
    auto f = s.get_rgbd();
    EXPECT_EQ(f->rgb->size(), cv::Size(640, 480)) << with_serial;
    EXPECT_EQ(f->depth->size(), cv::Size(640, 480)) << with_serial;
    capture_stdout([&] { s.stop(); });
  }
}

TEST(RSSensor, WithoutSerialSkipsABusyCameraSilently) {
  // Camera "111" is busy and first in the list, so a start without a serial has to move on to
  // "222".
  use({{.serial = "111", .paced = false, .busy = true}, {.serial = "222", .paced = false}});
  RSSensor s;
  std::string out = capture_stdout([&] { s.start(); });
  EXPECT_THAT(out, ::testing::StartsWith("intrinsic params:\n"));
  // Skipping the busy camera must leave no trace of its serial in the output.
  EXPECT_THAT(out, ::testing::Not(HasSubstr("111")));
  EXPECT_THAT(out, ::testing::EndsWith("sensor initialized ... \n"));
  EXPECT_TRUE(s.get_rgbd());
  capture_stdout([&] { s.stop(); });
}

TEST(RSSensor, WithoutSerialFailsWhenNoCameraStarts) {
  use({});
  RSSensor none;
  try {
    capture_stdout([&] { none.start(); });
    ADD_FAILURE() << "no error";
  } catch (const OSError& e) {
    EXPECT_THAT(e.what(), HasSubstr("no RealSense camera is connected"));
  }
  EXPECT_THROW(none.get_rgbd(), OSError);

  // Both cameras are busy, so every attempt fails.
  use({{.serial = "111", .busy = true}, {.serial = "222", .busy = true}});
  RSSensor busy;
  try {
    capture_stdout([&] { busy.start(); });
    ADD_FAILURE() << "no error";
  } catch (const OSError& e) {
    // The error must come from the last camera tried, "222", and not from the first one.
    EXPECT_THAT(e.what(), HasSubstr("222"));  // the last failure
    EXPECT_THAT(e.what(), HasSubstr("busy"));
  }
  EXPECT_THROW(busy.get_rgbd(), OSError);
  // A failed start leaves nothing to stop, so stop throws.
  EXPECT_THROW(busy.stop(), OSError);
}

TEST(RSSensor, WithSerialPassesErrorsOn) {
  use({{.serial = "111", .busy = true}});
  RSSensor s;
  EXPECT_THROW(s.start("111"), OSError);
  // "999" is not connected, so choosing the device already fails.
  EXPECT_THROW(s.start("999"), OSError);
  EXPECT_TRUE(s.pipeline().has_value());  // the last attempt's pipeline, not started
}

TEST(RSSensor, StopBeforeStartFailsSilently) {
  use({{.serial = "111"}});
  RSSensor s;
  ::testing::internal::CaptureStdout();
  // stop before any start throws and writes nothing to stdout.
  EXPECT_THROW(s.stop(), OSError);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(RSSensor, StopEndsAPendingGetRgbd) {
  // A stalled camera starts but never delivers, so get_rgbd blocks until its time-out or until the
  // pipeline is closed.
  use({{.serial = "111", .stalled = true}});
  RSSensor s;
  capture_stdout([&] { s.start("111"); });
  std::string error;
  std::thread loop([&] {
    try {
      s.get_rgbd();
      error = "no error";
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
      error = "unknown";
    }
  });
  // Gives the reading thread time to enter the wait before stop runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  capture_stdout([&] { s.stop(); });
  loop.join();
  EXPECT_THAT(error, HasSubstr("stopped"));
  // Once stopped, the driver no longer serves frames.
  EXPECT_THROW(s.get_rgbd(), OSError);
}

TEST(RSSensor, PacedAtFifteenFramesASecond) {
  // Two paced frames take at least one period between them (no upper bound).
  use({{.serial = "111"}});
  RSSensor s;
  // A small size keeps the frames cheap, so the measured gap is mostly the pacing.
  capture_stdout([&] { s.start("111", {64, 48}); });
  s.get_rgbd();
  auto t0 = std::chrono::steady_clock::now();
  s.get_rgbd();
  // At 15 frames a second the fake stream's period is 1'000'000'000 / 15 = 66'666'666 ns, counted
  // from the previous set, so 60 ms leaves some slack.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(60));
  capture_stdout([&] { s.stop(); });
}

TEST(RSSensor, OneOverrideServesBaseAndContract) {
  use({{.serial = "111", .paced = false}});
  auto s = std::make_shared<RSSensor>();
  // One object is used through both interfaces, the Sensor base and the SensorWorker contract.
  mylo::sensor::Sensor& base = *s;
  mylo::vistrel::SensorWorker& worker = *s;
  capture_stdout([&] { base.start("111", {320, 240}); });
  auto a = worker.get_rgbd(std::nullopt, true, 300, 1200);
  auto b = base.get_rgbd(std::nullopt, false);
  // A turned 320 x 240 frame is 240 wide, and the flat one is 320 wide.
  EXPECT_EQ(a->width, 240);
  EXPECT_EQ(b->width, 320);
  EXPECT_EQ(capture_stdout([&] { worker.stop(); }), "sensor terminated ... \n");
}

// ---- discovery and entries ----------------------------------------------------------------

TEST(Discovery, PrintsTheValidSerials) {
  // Each case has its cameras, the exact line printed, and the serials returned.
  struct Case {
    std::vector<rs::FakeCamera> cams;
    std::string line;
    std::vector<std::string> serials;
  };
  // A listed_only camera appears in neither the count nor the list, and the order of the others is
  // kept.
  const std::vector<Case> cases = {
      {{}, "++++++++++ 0 realsense detected: []\n", {}},
      {{{.serial = "222"}}, "++++++++++ 1 realsense detected: ['222']\n", {"222"}},
      {{{.serial = "a"}, {.serial = "b"}}, "++++++++++ 2 realsense detected: ['a', 'b']\n", {"a", "b"}},
      {{{.serial = "a"}, {.serial = "b", .listed_only = true}, {.serial = "c"}},
       "++++++++++ 2 realsense detected: ['a', 'c']\n",
       {"a", "c"}},
  };
  for (const Case& c : cases) {
    use(c.cams);
    std::vector<std::string> got;
    EXPECT_EQ(capture_stdout([&] { got = mylo::brevant::get_valid_realsenses(); }), c.line);
    EXPECT_EQ(got, c.serials);
  }
}

// Camera "b" is listed but cannot be selected, so the entries take "a" and "c" and number them 0
// and 1.
TEST(Discovery, EntriesFollowTheValidList) {
  use({{.serial = "a"}, {.serial = "b", .listed_only = true}, {.serial = "c", .paced = false}});
  std::vector<std::shared_ptr<mylo::vistrel::GuiModule>> mods;
  std::string out = capture_stdout([&] { mods = mylo::brevant::get_realsense_modules(); });
  EXPECT_EQ(out, "++++++++++ 2 realsense detected: ['a', 'c']\n");
  ASSERT_EQ(mods.size(), 2u);
  const std::vector<std::string> names = {"Realsense0", "Realsense1"}, shorts = {"RS0", "RS1"},
                                 serials = {"a", "c"};
  for (std::size_t j = 0; j < 2; ++j) {
    const auto& m = *mods[j];
    EXPECT_EQ(m.type, "realsense");
    EXPECT_EQ(m.name, names[j]);
    EXPECT_EQ(m.short_name, shorts[j]);
    EXPECT_EQ(m.category, "vision_sensor");
    EXPECT_TRUE(m.is_sensor());
    EXPECT_EQ(m.num_method, 1);
    EXPECT_TRUE(m.run_thread);
    // Entries carry no arguments; the serial travels in attrs.
    EXPECT_EQ(m.args.get(), nullptr);
    EXPECT_EQ(m.attrs.get("serial").as_str(), serials[j]);
  }
  // The entry's factory makes an unstarted driver that runs its camera.
  auto worker = std::get<mylo::vistrel::SensorFactory>(mods[1]->module)();
  // std::get throws if the entry's module is not a SensorFactory. The cast checks that the factory
  // builds an RSSensor.
  ASSERT_NE(dynamic_cast<RSSensor*>(worker.get()), nullptr);
  capture_stdout([&] { worker->start(mods[1]->attrs.get("serial").as_str()); });
  // Camera "c" is unpaced and started with no size, so the frame has the default width of 1280.
  EXPECT_EQ(worker->get_rgbd()->width, 1280);
  capture_stdout([&] { worker->stop(); });
  // Every call lists the cameras anew.
  EXPECT_EQ(capture_stdout([&] { mylo::brevant::get_realsense_modules(); }), out);
}

}  // namespace
