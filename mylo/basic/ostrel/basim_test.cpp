/*
 * Exercises the image component BasIm end to end. load_params reads a flat configuration, adds
 * missing options, derives a work space from a crop box or polygon, and loads background images.
 * get_rgbd packs a colour and/or depth frame with the depth window and the backgrounds, and
 * save_rgbd writes that frame under root_dir in a dated capture folder. Helpers build small
 * synthetic images with distinct channels and values, so colour-order mistakes or value changes
 * show up under exact comparison. Printed lines are captured and compared as part of the
 * behaviour, and the last test drives one BasImObj from several threads at once.
 */
#include "mylo/basic/ostrel/basim.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mylo/testing/test_util.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace {

using mylo::testing::names_in;

using mylo::Value;
using mylo::ostrel::CFG;
using mylo::testing::capture_stdout;
using mylo::testing::TempDir;
namespace ostrel = mylo::ostrel;
namespace fs = std::filesystem;

// Exact lines printed after a successful load and after a save; whole captured output is compared
// against them, so any change of wording fails every case that checks it.
const std::string kLoaded = "BasIm params loaded ...\n";
const std::string kSaved = "image saved ...\n";

// Equal only when size, element type and every element match: NORM_INF of the difference is the
// largest absolute per-element gap, so zero means identical, and the size and type checks come
// first so norm is never given mismatched matrices.
bool same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// A colour image whose three channels differ, so an exchange shows.
cv::Mat rgb_image(int rows = 6, int cols = 8) {
  cv::Mat m(rows, cols, CV_8UC3);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) m.at<cv::Vec3b>(r, c) = cv::Vec3b(200, uchar(10 * r), uchar(5 * c));
  return m;
}

// A 16-bit single-channel depth map whose values run from 1000 at (0,0) to 1000+300*5+7 = 2507 at
// (5,7), all above 255, so an 8-bit conversion anywhere would alter them.
cv::Mat depth_image(int rows = 6, int cols = 8) {
  cv::Mat m(rows, cols, CV_16UC1);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) m.at<std::uint16_t>(r, c) = std::uint16_t(1000 + 300 * r + c);
  return m;
}

// Only the depth window 300..1200; get_rgbd throws AttributeError without it, so every
// frame-building test starts from this configuration.
std::shared_ptr<CFG> window_cfg() {
  auto cfg = std::make_shared<CFG>();
  cfg->set("depth_min", Value(300));
  cfg->set("depth_max", Value(1200));
  return cfg;
}

// Every file below `dir`, relative to it.
std::set<std::string> files_below(const std::string& dir) {
  std::set<std::string> out;
  // A missing folder yields an empty set instead of letting the directory iterator throw.
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.insert(fs::relative(e.path(), dir).string());
  return out;
}

// Month and day digits of the current time (%m%d); captures are expected under cam_data/ followed
// by this text.
std::string today() { return mylo::omnivel::Tramble().get_current_time_str("%m%d"); }

// A crop_rect alone gives a box and its four corners clockwise from the top-left; a crop_poly
// takes precedence, the box becomes its extremes (x 5..50, y 6..40) and the points are kept as
// given.
TEST(BasImLoad, OptionsAndWorkSpace) {
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, Value>> options;
    bool has_ws;
    mylo::tramble::Box bbox;
    mylo::tramble::Poly pts;
  };
  const std::vector<Case> cases{
      {"nothing set", {}, false, {}, {}},
      {"box",
       {{"crop_rect", Value::tuple({10, 20, 110, 220})}, {"bound_margin", Value(20)}},
       true,
       {10, 20, 110, 220},
       {{10, 20}, {110, 20}, {110, 220}, {10, 220}}},
      {"polygon decides the box",
       {{"crop_rect", Value::tuple({10, 20, 110, 220})},
        {"crop_poly", Value::list({Value::tuple({5, 6}), Value::tuple({50, 7}), Value::tuple({30, 40})})},
        {"bound_margin", Value(3)}},
       true,
       {5, 6, 50, 40},
       {{5, 6}, {50, 7}, {30, 40}}},
  };
  for (const Case& c : cases) {
    auto cfg = std::make_shared<CFG>();
    for (const auto& [k, v] : c.options) cfg->set(k, v);
    ostrel::BasIm im;
    EXPECT_EQ(capture_stdout([&] { im.load_params(cfg); }), kLoaded) << c.what;
    // The same configuration object is held, not a copy, so the options added below are visible to
    // the caller.
    EXPECT_EQ(im.args, cfg) << c.what;
    // load_params writes these options into the caller's configuration when absent;
    // depth_inpaint_rad is added with no value.
    for (const char* o : {"depth_inpaint_rad", "depth_denoise_ksize", "crop_rect", "crop_poly"})
      EXPECT_TRUE(cfg->has(o)) << c.what << " " << o;
    EXPECT_TRUE(cfg->get("depth_inpaint_rad").is_none());
    EXPECT_EQ(im.workspace.has_value(), c.has_ws) << c.what;
    if (c.has_ws) {
      EXPECT_EQ(im.workspace->bbox, c.bbox) << c.what;
      EXPECT_EQ(im.workspace->pts, c.pts) << c.what;
    }
    // Without bg_dir no background is loaded.
    EXPECT_FALSE(im.bg_rgb.has_value());
    EXPECT_FALSE(im.bg_depth.has_value());
  }

  // No configuration: only args is set, nothing printed.
  ostrel::BasIm none;
  // A null configuration is stored and the load returns before printing, so the output is empty.
  EXPECT_EQ(capture_stdout([&] { none.load_params(nullptr); }), "");
  EXPECT_EQ(none.args, nullptr);
}

// A failing load keeps what earlier steps set: the two-point polygon fails after the options are
// added but before the old work space is replaced, while the bg_dir without root_dir fails after
// the new configuration has already cleared the work space.
TEST(BasImLoad, FailuresLeaveTheMembers) {
  ostrel::BasIm im;
  auto good = std::make_shared<CFG>();
  good->set("crop_rect", Value::tuple({1, 2, 30, 40}));
  good->set("bound_margin", Value(5));
  capture_stdout([&] { im.load_params(good); });
  ASSERT_TRUE(im.workspace);

  auto bad = std::make_shared<CFG>();
  bad->set("crop_poly", Value::list({Value::tuple({0, 0}), Value::tuple({9, 9})}));
  std::string out;
  EXPECT_THROW(out = capture_stdout([&] { im.load_params(bad); }), mylo::AttributeError);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(bad->has("depth_denoise_ksize")) << "the options are added before the work space";
  ASSERT_TRUE(im.workspace);
  EXPECT_EQ(im.workspace->bbox, (mylo::tramble::Box{1, 2, 30, 40}));

  auto no_root = std::make_shared<CFG>();
  no_root->set("bg_dir", Value("bg"));
  EXPECT_THROW(capture_stdout([&] { im.load_params(no_root); }), mylo::AttributeError);
  EXPECT_FALSE(im.workspace) << "the work space was set before the backgrounds";
}

TEST(BasImLoad, Backgrounds) {
  TempDir tmp;
  const cv::Mat bgr = rgb_image();
  const cv::Mat depth = depth_image();
  fs::create_directories(tmp / "only_depth");
  ASSERT_TRUE(cv::imwrite(tmp / "only_depth/depth.png", depth));
  fs::create_directories(tmp / "both");
  ASSERT_TRUE(cv::imwrite(tmp / "both/rgb.png", bgr));
  ASSERT_TRUE(cv::imwrite(tmp / "both/depth.png", depth));
  // A hidden file with different size and content; the colour background must equal the 6x8 image,
  // so this file must not be picked.
  ASSERT_TRUE(cv::imwrite(tmp / "both/.rgb.png", cv::Mat(2, 2, CV_8UC3, cv::Scalar(1, 2, 3))));
  fs::create_directories(tmp / "folders/rgb.d");  // a folder matching the pattern is no image
  fs::create_directories(tmp / "empty");

  struct Case {
    std::string bg_dir;
    bool has_rgb, has_depth;
  };
  for (const Case& c : std::vector<Case>{{"only_depth", false, true},
                                         {"both", true, true},
                                         {"folders", false, false},
                                         {"empty", false, false},
                                         {tmp / "both", true, true}}) {  // absolute: replaces root_dir
    auto cfg = std::make_shared<CFG>();
    // In the absolute case root_dir points nowhere, so a successful load shows the absolute bg_dir
    // is used as it stands.
    cfg->set("root_dir", Value(c.bg_dir.front() == '/' ? "/nowhere" : tmp.path()));
    cfg->set("bg_dir", Value(c.bg_dir));
    ostrel::BasIm im;
    EXPECT_EQ(capture_stdout([&] { im.load_params(cfg); }), kLoaded) << c.bg_dir;
    ASSERT_EQ(im.bg_rgb.has_value(), c.has_rgb) << c.bg_dir;
    ASSERT_EQ(im.bg_depth.has_value(), c.has_depth) << c.bg_dir;
    if (c.has_depth) {
      EXPECT_TRUE(same(*im.bg_depth, depth)) << "16-bit stays 16-bit";
    }
    if (c.has_rgb) {
      // imwrite stored blue-green-red, so the expected background is the file's colour converted
      // to red-green-blue.
      cv::Mat rgb;
      cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
      EXPECT_TRUE(same(*im.bg_rgb, rgb)) << "held in the frame's own order";
    }
  }
}

// Every test starts from a BasIm with the 300..1200 window, a crop box 1,1..5,4, and a uniform
// depth background of 900 sized like depth_image.
class BasImFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    auto cfg = window_cfg();
    cfg->set("crop_rect", Value::tuple({1, 1, 5, 4}));
    cfg->set("bound_margin", Value(1));
    capture_stdout([&] { im.load_params(cfg); });
    // Set directly after loading, without bg_dir, so frames carry a depth background with no file
    // involved.
    im.bg_depth = cv::Mat(6, 8, CV_16UC1, cv::Scalar(900));
  }
  ostrel::BasIm im;
};

TEST_F(BasImFrames, GetRgbd) {
  const cv::Mat rgb = rgb_image();
  const cv::Mat depth = depth_image();

  // Depth alone gives a depth-only frame whose unit is the 0.5 passed and whose window comes from
  // args; the member background is attached as depth_bg.
  auto d = im.get_rgbd({.depth = depth, .depth_uint = 0.5});
  EXPECT_FALSE(d->hasRgb);
  ASSERT_TRUE(d->hasDepth);
  EXPECT_TRUE(same(*d->depth, depth));
  EXPECT_EQ(d->depth_unit, 0.5);
  EXPECT_EQ(d->depth_min, 300);
  EXPECT_EQ(d->depth_max, 1200);
  ASSERT_TRUE(d->depth_bg.has_value());

  const cv::Mat bg(6, 8, CV_8UC3, cv::Scalar(7, 8, 9));
  // With no unit given the frame's unit is 1; the bg_rgb passed becomes the colour background,
  // while the depth background still comes from the member.
  auto f = im.get_rgbd({.rgb = rgb, .depth = depth, .bg_rgb = bg});
  ASSERT_TRUE(f->hasRgb && f->hasDepth);
  EXPECT_TRUE(same(*f->rgb, rgb));
  EXPECT_EQ(f->depth_unit, 1);
  ASSERT_TRUE(f->rgb_bg && f->depth_bg);
  EXPECT_TRUE(same(*f->rgb_bg, bg));
  EXPECT_TRUE(same(*f->depth_bg, *im.bg_depth));
  ASSERT_TRUE(f->workspace);
  EXPECT_EQ(f->workspace->bbox, (mylo::tramble::Box{1, 1, 5, 4}));

  // A frame with neither image fails an assertion.
  EXPECT_THROW(im.get_rgbd(), mylo::AssertionError);
  // depth_denoise_ksize is added again when it went missing.
  auto cfg = window_cfg();
  // Replacing args directly skips load_params, so only get_rgbd can have added the option.
  im.args = cfg;
  im.get_rgbd({.rgb = rgb});
  EXPECT_TRUE(cfg->has("depth_denoise_ksize"));
  // The depth window is required; without a configuration nothing can be read.
  im.args = std::make_shared<CFG>();
  EXPECT_THROW(im.get_rgbd({.rgb = rgb}), mylo::AttributeError);
  im.args = nullptr;
  EXPECT_THROW(im.get_rgbd({.rgb = rgb}), mylo::AttributeError);
}

TEST(BasImSave, CapturesReadBack) {
  TempDir tmp;
  ostrel::BasIm im;
  auto cfg = window_cfg();
  cfg->set("root_dir", Value(tmp.path()));
  capture_stdout([&] { im.load_params(cfg); });
  const cv::Mat rgb = rgb_image();
  const cv::Mat depth = depth_image();
  // Captures go to root_dir/cam_data/<month-day>/, colour under image/ and depth under depth/, and
  // each pair shares one file name.
  const std::string day = tmp / ("cam_data/" + today());

  // Colour and depth, no name: one 20-digit name in image/ and depth/.
  auto both = im.get_rgbd({.rgb = rgb, .depth = depth});
  EXPECT_EQ(capture_stdout([&] { im.save_rgbd(*both); }), kSaved);
  const auto image_names = names_in(day + "/image");
  ASSERT_EQ(image_names.size(), 1u);
  // The generated name is twenty digits followed by .png.
  EXPECT_TRUE(std::regex_match(image_names[0], std::regex("[0-9]{20}\\.png")));
  EXPECT_EQ(names_in(day + "/depth"), image_names);
  cv::Mat back = cv::imread(day + "/image/" + image_names[0], cv::IMREAD_UNCHANGED);
  cv::Mat bgr;
  // The file on disk is blue-green-red, so the expected image is the frame converted;
  // IMREAD_UNCHANGED keeps both that order and the 16-bit depth.
  cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
  EXPECT_TRUE(same(back, bgr)) << "colour is written blue-green-red";
  EXPECT_TRUE(same(cv::imread(day + "/depth/" + image_names[0], cv::IMREAD_UNCHANGED), depth));

  // A name ending in ".png" gets ".png" once more; another capture folder.
  capture_stdout([&] { im.save_rgbd(*both, "shot.png", "other"); });
  // The third argument replaces cam_data as the capture folder.
  const std::string other = tmp / ("other/" + today());
  EXPECT_EQ(names_in(other + "/image"), std::vector<std::string>{"shot.png.png"});
  EXPECT_EQ(names_in(other + "/depth"), std::vector<std::string>{"shot.png.png"});

  // Depth only: only the depth file.
  TempDir tmp2;
  // Changing root_dir on the held configuration takes effect without reloading, since the save
  // reads it on each call.
  cfg->set("root_dir", Value(tmp2.path()));
  auto d = im.get_rgbd({.depth = depth});
  EXPECT_EQ(capture_stdout([&] { im.save_rgbd(*d, "d"); }), kSaved);
  // A depth-only frame creates no image folder at all.
  EXPECT_EQ(files_below(tmp2.path()), (std::set<std::string>{"cam_data/" + today() + "/depth/d.png"}));

  // Neither image: nothing written, root_dir not read, the line printed.
  ostrel::BasIm bare;
  // An empty frame on a never-loaded object: with nothing to write the null args is never read,
  // yet the saved line still prints.
  EXPECT_EQ(capture_stdout([&] { bare.save_rgbd(mylo::omnivel::RGBD()); }), kSaved);
}

// Each case makes a write fail at a different point; save_rgbd must raise OSError and print
// nothing.
TEST(BasImSave, FailedWritesRaiseAndPrintNothing) {
  const cv::Mat rgb = rgb_image();
  const cv::Mat depth = depth_image();
  // Each case prepares a temporary folder and returns the root folder to use.
  struct Case {
    std::string what;
    std::function<std::string(const TempDir&)> prepare;
    bool needs_non_root;
  };
  const std::string day = "cam_data/" + today();
  const std::vector<Case> cases{
      {"read-only root folder",
       [](const TempDir& t) {
         ::chmod(t.path().c_str(), 0555);
         // Mode 0555 removes write permission, so creating folders below the root fails.
         return t.path();
       },
       true},
      {"a file where the root folder goes", [](const TempDir& t) { return t.write("root", "a file"); },
       false},
      {"a folder where the colour file goes",
       [&](const TempDir& t) {
         // A folder with the colour file's name blocks writing that file.
         fs::create_directories(t / (day + "/image/x.png"));
         return t.path();
       },
       false},
      {"a file where the depth folder goes",
       [&](const TempDir& t) {
         // A regular file at the depth folder's path blocks creating that folder.
         t.write(day + "/depth", "not a folder");
         return t.path();
       },
       false},
  };
  for (const Case& c : cases) {
    if (c.needs_non_root && ::geteuid() == 0) continue;  // the superuser writes anywhere
    TempDir tmp;
    const std::string root = c.prepare(tmp);
    ostrel::BasIm im;
    auto cfg = window_cfg();
    cfg->set("root_dir", Value(root));
    capture_stdout([&] { im.load_params(cfg); });
    auto frame = im.get_rgbd({.rgb = rgb, .depth = depth});
    // The sentinel changes only if capture_stdout returns.
    std::string out = "unset";
    EXPECT_THROW(out = capture_stdout([&] { im.save_rgbd(*frame, "x"); }), mylo::OSError) << c.what;
    EXPECT_EQ(out, "unset") << c.what;
    ::chmod(tmp.path().c_str(), 0755);
    if (c.what == "a folder where the colour file goes") {
      // The colour file is written first, and a failure there stops the save before the depth
      // folder is made.
      EXPECT_FALSE(fs::exists(tmp / (day + "/depth"))) << "no depth after a failed colour write";
    }
  }
}

// Eight threads each save their frame four times through one object: all 32 generated names must
// differ, each must have its depth partner, and each save prints its line once, so the output is
// 32 lines long.
TEST(BasImSave, ThreadsSavingAtOnceKeepEveryFile) {
  TempDir tmp;
  auto cfg = window_cfg();
  cfg->set("root_dir", Value(tmp.path()));
  std::shared_ptr<ostrel::BasImObj> obj;
  // make runs construct, which loads cfg and prints the load line once.
  EXPECT_EQ(capture_stdout([&] { obj = ostrel::make<ostrel::BasImObj>({.args = cfg}); }), kLoaded);
  constexpr int kThreads = 8, kEach = 4;
  std::string out = capture_stdout([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        auto frame =
            obj->get_rgbd({.rgb = cv::Mat(rgb_image(4, 4) + cv::Scalar::all(t)), .depth = depth_image(4, 4)});
        for (int i = 0; i < kEach; ++i) obj->save_rgbd(*frame);
      });
    for (auto& th : threads) th.join();
  });
  const std::string day = tmp / ("cam_data/" + today());
  const auto images = names_in(day + "/image");
  EXPECT_EQ(images.size(), std::size_t(kThreads * kEach));
  EXPECT_EQ(names_in(day + "/depth"), images);
  EXPECT_EQ(out.size(), kSaved.size() * kThreads * kEach);
}

}  // namespace
