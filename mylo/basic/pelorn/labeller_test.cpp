/*
 * Checks the labeller end to end against scripted windows. Real image files are written into a
 * temporary root, the labeller is built from a full configuration, and key and mouse steps are
 * queued before each run. The checks then read back the written crops, the moved source files, the
 * captured console output, the pictures shown in "viewer", and what each start hook returned. The
 * exit hook throws, so an escape ends the run with status 0 instead of ending the test process.
 */
#include "mylo/basic/pelorn/labeller.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "mylo/basic/pelorn/pelorn_test_util.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace {

using mylo::Value;
using mylo::pelorn::BasSeqImOnMouseLabel;
using mylo::pelorn::CFG;
using mylo::testing::capture_stdout;
using namespace mylo::pelorn::testing;
namespace ostrel = mylo::ostrel;
namespace fs = std::filesystem;

// Raw key codes queued into the scripted windows for escape, backspace and enter.
const int kEsc = 27, kBackspace = 8, kEnter = 13;
// The menu exactly as start_on_mouse prints it, ending with the newline of std::endl. Each test
// looks for it whole in the captured output.
const std::string kMenu =
    "Annotation already existed ...\n"
    "ESC: \t\texit \nBACKSPACE: \tlabel new annotation\nENTER: \t\t next image  \n"
    "ANY KEY: \tcontinue adding anntation\n";
// One cup triangle in crop coordinates. Its side from (25, 3) to (25, 15) is the one the prompt
// check samples at row 12, column 25.
const std::string kAnnotation =
    R"({"Info": {"filename": "0001.png", "width": "30", "height": "20", "depth": "3"}, )"
    R"("Classes": ["cup"], "Polygons": [[[3, 3], [25, 3], [25, 15]]]})";

// A colour picture (blue-green-red, as in the file) and a 16-bit depth map
// of 40 x 30 whose pixels differ, so crops can be told apart.
cv::Mat colour_file(int seed) {
  // Blue grows with x and green with y, and the seed shifts blue and red, so pixels and images
  // differ. For seed 3 at x = 39, blue is 198, still below 256.
  cv::Mat m(30, 40, CV_8UC3);
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x) m.at<cv::Vec3b>(y, x) = cv::Vec3b(x * 5 + seed, y * 7, 100 + seed);
  return m;
}
cv::Mat depth_file(int seed) {
  cv::Mat m(30, 40, CV_16UC1);
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x)
      m.at<std::uint16_t>(y, x) = static_cast<std::uint16_t>(400 + 10 * x + y + seed);
  return m;
}

// The work space: columns 5 .. 35, rows 4 .. 24.
const cv::Rect kCrop(5, 4, 30, 20);

// Records what the start hook returned.
class RecLabel : public BasSeqImOnMouseLabel {
 public:
  // Holds one entry per completed start hook. An escape exits inside the base call, so nothing is
  // pushed.
  std::vector<Value> started;
  Value start_on_mouse(const cv::Mat& im, const std::string& filename) override {
    started.push_back(BasSeqImOnMouseLabel::start_on_mouse(im, filename));
    return started.back();
  }
};

// Adds image files, the configuration, labeller construction and output capture on top of the
// scripted windows and temporary root of SequenceToolTest.
class Labeller : public SequenceToolTest {
 protected:
  // Images `stems` with colour and/or depth under root/image and root/depth.
  void make_images(const std::vector<std::string>& stems, bool colour = true, bool depth = true) {
    // Seeds count from 1 in stem order; the checks rebuild the expected pictures with the same
    // seeds.
    int seed = 0;
    for (const std::string& s : stems) {
      ++seed;
      fs::create_directories(tmp / "image");
      fs::create_directories(tmp / "depth");
      if (colour) {
        ASSERT_TRUE(cv::imwrite(tmp / ("image/" + s + ".png"), colour_file(seed)));
      }
      if (depth) {
        // A 16-bit single-channel PNG keeps the raw values, so reading it with IMREAD_UNCHANGED
        // gives back depth_file(seed).
        ASSERT_TRUE(cv::imwrite(tmp / ("depth/" + s + ".png"), depth_file(seed)));
      }
    }
  }
  // Leaving out colour or depth drops that kind's suffix option, so frames carry only the other
  // kind.
  std::shared_ptr<CFG> cfg(bool colour = true, bool depth = true) {
    auto c = std::make_shared<CFG>();
    c->set("root_dir", Value(tmp.path()));
    if (colour) c->set("im_suffixes", Value("image/*"));
    if (depth) c->set("depth_suffixes", Value("depth/*"));
    c->set("depth_min", Value(300));
    c->set("depth_max", Value(1200));
    c->set("wait_key", Value(true));
    c->set("window_size", Value::tuple({300, 500}));
    // Corners 5,4 and 35,24, the same region as kCrop's x, y, width and height.
    c->set("crop_rect", Value::list({5, 4, 35, 24}));
    c->set("bound_margin", Value(0));
    c->set("classes", Value::list({Value("cup"), Value("box")}));
    c->set("ann_poly", Value("ann_poly"));
    c->set("ann_rgb", Value("ann_rgb"));
    c->set("ann_depth", Value("ann_depth"));
    c->set("line_thick", Value(1));
    // False on purpose: the Load test shows load_params overrides it.
    c->set("move_file", Value(false));
    c->set("text_scale", Value(0.3));
    c->set("text_thick", Value(1));
    c->set("text_rect", Value::list({0, 0, 10, 20}));
    c->set("text_space", Value(8));
    c->set("text_alpha", Value(0.5));
    c->set("up2down", Value(true));
    return c;
  }
  std::shared_ptr<RecLabel> make_labeller(std::shared_ptr<CFG> c) {
    std::shared_ptr<RecLabel> l;
    // Output of construction is captured and dropped, so run's capture holds only the run.
    capture_stdout([&] { l = ostrel::make<RecLabel>({.args = std::move(c)}); });
    return l;
  }
  // Runs the labeller; its console output. The exit code (or -100) in `code`.
  std::string run(RecLabel& l, int& code) {
    ::testing::internal::CaptureStdout();
    // Gives the status passed to the exit hook, or -100 when run returned normally.
    code = exit_code([&] { l.run(); });
    return ::testing::internal::GetCapturedStdout();
  }
  // The pictures shown in "viewer", in order.
  std::vector<cv::Mat> shown_in_viewer() const {
    std::vector<cv::Mat> out;
    for (const auto& [title, im] : windows->shown)
      if (title == "viewer") out.push_back(im);
    return out;
  }
  static std::string contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos ? "yes" : "no";
  }
};

TEST_F(Labeller, Load) {
  make_images({"0001"});
  auto l = make_labeller(cfg());
  EXPECT_EQ(l->args->get("move_file"), Value(true)) << "set true whatever the configuration says";
  // No num_click is configured, so this is BasOnMouse's default.
  EXPECT_EQ(l->args->get("num_click"), Value(-1));
  // Keys are numbered from 1 in the order of `classes`. Key 0 has no class.
  EXPECT_EQ(l->key_dict["1"]["cls"], Value("cup"));
  EXPECT_EQ(l->key_dict["2"]["cls"], Value("box"));
  EXPECT_TRUE(l->key_dict["0"]["cls"].is_none());
  EXPECT_EQ(l->num_im, 1);
  // Same configuration without `classes`. load_params reads it, so construction throws
  // AttributeError.
  auto no_classes = std::make_shared<CFG>();
  const auto full = cfg();
  for (const auto& [name, value] : full->attrs())
    if (name != "classes") no_classes->set(name, value);
  EXPECT_THROW(make_labeller(no_classes), mylo::AttributeError);
}

// Two images without annotation: each is clicked, its crops written and its
// sources moved.
TEST_F(Labeller, LabelsAFolder) {
  make_images({"0001", "0002"});
  auto l = make_labeller(cfg());
  for (int i = 0; i < 2; ++i)
    push_script(*windows, {click(2, 2), click(20, 2), key(' '), key(' '), key(kEnter)});
  int code = 0;
  const std::string out = run(*l, code);
  EXPECT_EQ(code, -100);
  // Without an annotation file, start_on_mouse returns before printing the menu.
  EXPECT_EQ(contains(out, "Annotation already existed"), "no") << "no prompt without an annotation file";
  for (const std::string s : {"0001", "0002"}) {
    SCOPED_TRACE(s);
    const int seed = s == "0001" ? 1 : 2;
    const cv::Mat rgb = cv::imread(tmp / ("ann_rgb/" + s + ".png"), cv::IMREAD_UNCHANGED);
    const cv::Mat depth = cv::imread(tmp / ("ann_depth/" + s + ".png"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(rgb.type(), CV_8UC3);
    ASSERT_EQ(depth.type(), CV_16UC1);
    // The written crop equals the source region pixel for pixel, so nothing was converted or
    // scaled.
    EXPECT_EQ(cv::norm(rgb, colour_file(seed)(kCrop), cv::NORM_INF), 0)
        << "blue-green-red, as the source file";
    EXPECT_EQ(cv::norm(depth, depth_file(seed)(kCrop), cv::NORM_INF), 0) << "raw 16-bit depth";
    // The saving step prints each written path.
    EXPECT_EQ(contains(out, "image saved at " + tmp / ("ann_rgb/" + s + ".png")), "yes");
    EXPECT_TRUE(fs::exists(tmp / ("image_processed/" + s + ".png")));
    EXPECT_TRUE(fs::exists(tmp / ("depth_processed/" + s + ".png")));
    EXPECT_FALSE(fs::exists(tmp / ("image/" + s + ".png")));
  }
  // No image had an annotation file, so every start hook returned none.
  EXPECT_EQ(l->started, std::vector<Value>(2, Value()));
  // The loop ran on the crop: its picture is the crop's size.
  EXPECT_EQ(l->im.size(), kCrop.size());
  // A second run finds nothing left: the empty-folder prompt (escape).
  auto again = make_labeller(cfg());
  // Both images were moved, so the second labeller lists none.
  EXPECT_EQ(again->num_im, 0);
}

// The annotation prompt's keys on an image with an annotation file.
TEST_F(Labeller, AnnotationPrompt) {
  struct Row {
    const char* what;
    int key;
    std::vector<Step> then;  // the clicking after the prompt
    // Status 0 means the exit hook ran; -100 means the run returned normally.
    int exit;                // -100: the run ended normally
    bool clicking;           // the clicking loop ran
    bool drawn;              // the loop showed the old polygons
    bool returned;           // the start hook returned the annotation
  };
  const std::vector<Step> clicking{click(8, 8), key(' '), key(' '), key(kEnter)};
  const std::vector<Row> rows{
      {"escape ends the process", kEsc, {}, 0, false, false, false},
      {"backspace labels afresh", kBackspace, clicking, -100, true, false, false},
      {"enter skips the clicking", kEnter, {}, -100, false, true, true},
      {"another key adds to the annotation", 'a', clicking, -100, true, true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // ann_poly is not removed here; the annotation file is rewritten just below.
    for (const char* d : {"image", "depth", "image_processed", "depth_processed", "ann_rgb", "ann_depth"})
      fs::remove_all(tmp / d);
    make_images({"0001"});
    const std::string ann = tmp.write("ann_poly/0001.json", kAnnotation);
    // Fresh windows for each row, so shown_in_viewer sees only this row's pictures.
    windows = std::make_shared<RecordingWindows>();
    mylo::tramble::set_image_windows(windows);
    auto l = make_labeller(cfg());
    // The first key answers the prompt; the row's steps then drive the loop, if it runs.
    push_script(*windows, {key(r.key)});
    push_script(*windows, r.then);
    int code = 0;
    const std::string out = run(*l, code);
    EXPECT_EQ(code, r.exit);
    EXPECT_EQ(contains(out, kMenu), "yes");
    EXPECT_EQ(contains(out, "Click points"), r.clicking ? "yes" : "no");
    EXPECT_EQ(mylo::testing::read_file(ann), kAnnotation) << "the annotation file is never written";
    // Every answer except escape lets the image finish, so its crops are written and its sources
    // moved.
    const bool written = r.exit != 0;
    EXPECT_EQ(fs::exists(tmp / "ann_rgb/0001.png"), written);
    EXPECT_EQ(fs::exists(tmp / "ann_depth/0001.png"), written);
    EXPECT_EQ(fs::exists(tmp / "image_processed/0001.png"), written);
    EXPECT_EQ(fs::exists(tmp / "image/0001.png"), !written);
    ASSERT_EQ(l->started.size(), written ? 1u : 0u) << "escape ends the process inside the start hook";
    if (written) {
      EXPECT_EQ(l->started[0].is_dict(), r.returned);
    }
    if (r.returned) {
      EXPECT_EQ(l->started[0]["Classes"][0], Value("cup"));
    }

    // Shown in "viewer": the annotation picture at the prompt, then (when
    // clicking) the loop's picture.
    const std::vector<cv::Mat> shown = shown_in_viewer();
    ASSERT_GE(shown.size(), 1u);
    const cv::Mat& prompt = shown[0];
    cv::Mat plain = colour_file(1)(kCrop).clone();
    ASSERT_EQ(prompt.size(), plain.size());
    // The old polygon is drawn in pure red in blue-green-red order on the prompt picture.
    EXPECT_EQ(prompt.at<cv::Vec3b>(12, 25), cv::Vec3b(0, 0, 255)) << "the prompt shows the old polygon";
    if (r.clicking) {
      ASSERT_GE(shown.size(), 2u);
      const cv::Mat& loop = shown[1];
      if (r.drawn) {
        EXPECT_EQ(cv::norm(loop, prompt, cv::NORM_INF), 0) << "the loop starts on the annotated picture";
      } else {
        // The plain crop (the frame's picture has the work-space outline at
        // its border: compare inside).
        const cv::Rect inner(3, 3, plain.cols - 6, plain.rows - 6);
        EXPECT_EQ(cv::norm(loop(inner), plain(inner), cv::NORM_INF), 0)
            << "the loop starts on the plain crop";
      }
    }
    if (r.drawn) {
      // Any answer that keeps the annotation also replaces `im` with the annotated picture.
      EXPECT_EQ(cv::norm(l->im, prompt, cv::NORM_INF), 0);
    }
  }
}

// Escape ends a run in the middle; a second run lists only the images left
// and carries on.
TEST_F(Labeller, SecondRunContinues) {
  make_images({"0001", "0002", "0003"});
  tmp.write("ann_poly/0002.json", kAnnotation);
  auto first = make_labeller(cfg());
  // Image 0001 is clicked and finished. The escape then answers 0002's prompt and exits with
  // status 0.
  push_script(*windows, {click(2, 2), key(' '), key(' '), key(kEnter), key(kEsc)});
  int code = 0;
  run(*first, code);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(fs::exists(tmp / "ann_rgb/0001.png"));
  // Image 0002 was left before its crops were written, so its source stays in place.
  EXPECT_FALSE(fs::exists(tmp / "ann_rgb/0002.png"));
  EXPECT_TRUE(fs::exists(tmp / "image/0002.png"));

  auto second = make_labeller(cfg());
  // Only 0002 and 0003 remain, listed in name order with their depth partners.
  ASSERT_EQ(second->num_im, 2);
  EXPECT_EQ(second->paths[0], (ostrel::ImEntry{tmp / "image/0002.png", tmp / "depth/0002.png"}));
  EXPECT_EQ(second->paths[1], (ostrel::ImEntry{tmp / "image/0003.png", tmp / "depth/0003.png"}));
  // Enter at 0002's prompt skips its clicking; 0003 has no annotation and is clicked.
  push_script(*windows, {key(kEnter), click(2, 2), key(' '), key(' '), key(kEnter)});
  run(*second, code);
  EXPECT_EQ(code, -100);
  for (const char* s : {"0001", "0002", "0003"}) {
    EXPECT_TRUE(fs::exists(tmp / (std::string("ann_depth/") + s + ".png"))) << s;
    EXPECT_TRUE(fs::exists(tmp / (std::string("depth_processed/") + s + ".png"))) << s;
  }
}

// A frame with only depth writes only the depth crop; only colour, only the
// colour crop.
TEST_F(Labeller, OneKindOfImage) {
  // One pass per kind, with the folders cleared between passes.
  for (const bool colour : {true, false}) {
    SCOPED_TRACE(colour ? "colour only" : "depth only");
    for (const char* d : {"image", "depth", "image_processed", "depth_processed", "ann_rgb", "ann_depth"})
      fs::remove_all(tmp / d);
    make_images({"0001"}, colour, !colour);
    auto l = make_labeller(cfg(colour, !colour));
    // The same one-image script as LabelsAFolder.
    push_script(*windows, {click(2, 2), key(' '), key(' '), key(kEnter)});
    int code = 0;
    run(*l, code);
    EXPECT_EQ(code, -100);
    EXPECT_EQ(fs::exists(tmp / "ann_rgb/0001.png"), colour);
    EXPECT_EQ(fs::exists(tmp / "ann_depth/0001.png"), !colour);
    // Only the source kind that exists is moved to its processed folder.
    EXPECT_TRUE(fs::exists(tmp / (colour ? "image_processed/0001.png" : "depth_processed/0001.png")));
  }
}

}  // namespace
