/*
 * Tests SeqAccumulator and Seq2VidObj end to end on temporary image folders made by the
 * SeqToolTest fixture. Each test builds the tool through ostrel::make with a configuration and
 * runs it with stdout captured. It then compares the summary text, the NPY files against
 * npy_bytes, or the video read back through OpenCV. The cases cover the initial entries, a
 * subclass adding its own entries, a second run after reload_params(), and failures that must
 * leave earlier files and kept frames untouched.
 */
#include "mylo/basic/sarnet/accumulator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <opencv2/videoio.hpp>
#include <regex>
#include <string>
#include <vector>

#include "mylo/basic/sarnet/internal/test_support.hpp"
#include "mylo/basic/sarnet/npy.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/ndarray.hpp"

namespace {

using namespace mylo::sarnet::testing;
using mylo::Value;
using mylo::testing::read_file;
namespace ostrel = mylo::ostrel;
namespace sarnet = mylo::sarnet;
namespace fs = std::filesystem;

// The summary right after init_acc() when no image changes a value: floats show one fractional
// digit, integers plain decimals, in init_acc()'s insertion order.
const std::string kInitial = "mean:\t0.0\nstd:\t0.0\nnum_train:\t0\nnum_test:\t0\ntotal:\t0\n";

class AccumulatorTest : public SeqToolTest {
 protected:
  // folder_cfg(false) has no traindb_dir, which acc_sum() needs; "db/train" sits two levels below
  // root_dir, so the missing parents must be created.
  std::shared_ptr<CFG> acc_cfg() const {
    auto cfg = folder_cfg(false);
    cfg->set("traindb_dir", Value("db/train"));
    return cfg;
  }
};

TEST_F(AccumulatorTest, InitialSummary) {
  make_images(2);
  std::shared_ptr<sarnet::SeqAccumulator> acc;
  capture_stdout([&] { acc = ostrel::make<sarnet::SeqAccumulator>({.args = acc_cfg()}); });
  // SeqAccumulator keeps the inherited per-image step, so each image prints its progress lines and
  // "processing single ... ", and nothing else.
  const std::string out = capture_stdout([&] { acc->run(); });
  EXPECT_EQ(out, "Image 0 out of 2\n" + tmp / "image/00.png\nprocessing single ... \nImage 1 out of 2\n" +
                     tmp / "image/01.png\nprocessing single ... \n");
  EXPECT_EQ(read_file(tmp / "about_this_db"), kInitial);
  // files_below returns sorted relative paths, so the names are alphabetical here even though
  // acc_sum() writes them in insertion order.
  EXPECT_EQ(mylo::testing::files_below(tmp / "db"),
            (std::vector<std::string>{"train/mean.npy", "train/num_test.npy", "train/num_train.npy",
                                      "train/std.npy", "train/total.npy"}));
  EXPECT_EQ(read_file(tmp / "db/train/mean.npy"), sarnet::npy_bytes(0.0));
  EXPECT_EQ(read_file(tmp / "db/train/std.npy"), sarnet::npy_bytes(0.0));
  EXPECT_EQ(read_file(tmp / "db/train/total.npy"), sarnet::npy_bytes(std::int64_t{0}));
  // The zero-dimensional float file, byte for byte.
  const std::string mean = read_file(tmp / "db/train/mean.npy");
  EXPECT_EQ(mean.substr(0, 10), std::string("\x93NUMPY\x01\x00\x76\x00", 10));
  EXPECT_EQ(mean.substr(10, 56), "{'descr': '<f8', 'fortran_order': False, 'shape': (), } ");
  // The header is padded to 128 bytes and one float64 adds 8, giving 136 bytes.
  EXPECT_EQ(mean.size(), 128u + 8);
  // Byte 127 is the newline that ends the padded header, and the eight data bytes of 0.0 are all
  // zero.
  EXPECT_EQ(mean.substr(127), std::string("\n\0\0\0\0\0\0\0\0", 9));
}

// Counts images, keeps an array, a value that is not written and a name
// that is never inserted.
class Counting : public sarnet::SeqAccumulator {
 public:
  // The base runs first so the five standard entries lead acc; hist, hidden and share follow in
  // that order, and the summary lines keep it.
  void init_acc() override {
    SeqAccumulator::init_acc();
    auto& d = acc.as_dict();
    d.set("hist", Value(cv::Mat((cv::Mat_<std::int32_t>(1, 3) << 0, 0, 0))));
    d.set("hidden", Value(7));
    d.set("share", Value(0.0));
    // Inserting at the front changes nothing in the output order, which follows acc; "never" has
    // no entry in acc and "hidden" is not listed, so neither is written.
    list_to_write.insert(list_to_write.begin(), {"hist", "never", "share"});
  }
  void process_single() override {
    acc["total"] = Value(acc["total"].as_int() + 1);
    acc["mean"] = Value(acc["mean"].as_float() + 0.25);
    // at<int32_t> edits the matrix held in acc in place, so no reassignment is needed.
    acc["hist"].as_array().at<std::int32_t>(0, 2) += 5;
    // Uses total after this frame's increment: for 2 frames, 2 / 1e5 prints as 2e-05.
    acc["share"] = Value(static_cast<double>(acc["total"].as_int()) / 1e5);
  }
};

TEST_F(AccumulatorTest, WrittenEntriesInInsertionOrder) {
  make_images(2);
  std::shared_ptr<Counting> acc;
  capture_stdout([&] { acc = ostrel::make<Counting>({.args = acc_cfg()}); });
  capture_stdout([&] { acc->run(); });
  // Traced for two images: mean 0.25 + 0.25 = 0.5, total 2, the last hist cell 5 + 5 = 10, share
  // 2e-05; std and both counts keep their initial values.
  EXPECT_EQ(
      read_file(tmp / "about_this_db"),
      "mean:\t0.5\nstd:\t0.0\nnum_train:\t0\nnum_test:\t0\ntotal:\t2\nhist:\t[[0, 0, 10]]\nshare:\t2e-05\n");
  EXPECT_EQ(mylo::testing::files_below(tmp / "db/train"),
            (std::vector<std::string>{"hist.npy", "mean.npy", "num_test.npy", "num_train.npy", "share.npy",
                                      "std.npy", "total.npy"}))
      << "neither hidden (not listed) nor never (not in acc)";
  EXPECT_EQ(read_file(tmp / "db/train/hist.npy"),
            sarnet::npy_bytes(mylo::NdArray::from_mat(cv::Mat((cv::Mat_<std::int32_t>(1, 3) << 0, 0, 10)))));
  EXPECT_EQ(read_file(tmp / "db/train/total.npy"), sarnet::npy_bytes(std::int64_t{2}));

  // A second run starts from the initial values and replaces the files.
  make_images(3);
  capture_stdout([&] {
    // The reload lists the third image; run() calls init_acc() again, so the values restart
    // instead of continuing from 2: mean 3 × 0.25 = 0.75, hist 15, share 3e-05.
    acc->reload_params();  // lists the folder again
    acc->run();
  });
  EXPECT_EQ(
      read_file(tmp / "about_this_db"),
      "mean:\t0.75\nstd:\t0.0\nnum_train:\t0\nnum_test:\t0\ntotal:\t3\nhist:\t[[0, 0, 15]]\nshare:\t3e-05\n");
  EXPECT_EQ(read_file(tmp / "db/train/total.npy"), sarnet::npy_bytes(std::int64_t{3}));
}

TEST_F(AccumulatorTest, FailuresWriteNothing) {
  make_images(1);
  // A missing option: after the whole folder, nothing written.
  auto cfg = folder_cfg(false);
  std::shared_ptr<sarnet::SeqAccumulator> acc;
  capture_stdout([&] { acc = ostrel::make<sarnet::SeqAccumulator>({.args = cfg}); });
  std::string out;
  // The whole folder is processed first, and then acc_sum() throws for the missing traindb_dir
  // before any file exists.
  EXPECT_THROW(out = capture_stdout([&] { acc->run(); }), mylo::AttributeError);
  EXPECT_FALSE(fs::exists(tmp / "about_this_db"));

  // A value without a written form: the earlier summary stays as it was.
  capture_stdout([&] { acc = ostrel::make<sarnet::SeqAccumulator>({.args = acc_cfg()}); });
  capture_stdout([&] { acc->run(); });
  // A string has no written form, and every value is converted before anything is written, so the
  // TypeError leaves the previous run's files as they were.
  acc->acc["total"] = Value("many");
  EXPECT_THROW(acc->acc_sum(), mylo::TypeError);
  EXPECT_EQ(read_file(tmp / "about_this_db"), kInitial);
  EXPECT_EQ(read_file(tmp / "db/train/total.npy"), sarnet::npy_bytes(std::int64_t{0}));
}

TEST_F(AccumulatorTest, EmptyRootIsTheWorkingDirectory) {
  make_images(1);
  mylo::testing::ChangeDir cd(tmp.path());
  auto cfg = acc_cfg();
  // An empty root_dir resolves against the working directory, which ChangeDir points at tmp, so
  // the files land where root_dir = tmp would put them.
  cfg->set("root_dir", Value(""));
  std::shared_ptr<sarnet::SeqAccumulator> acc;
  capture_stdout([&] { acc = ostrel::make<sarnet::SeqAccumulator>({.args = cfg}); });
  capture_stdout([&] { acc->run(); });
  EXPECT_EQ(read_file(tmp / "about_this_db"), kInitial);
  EXPECT_TRUE(fs::exists(tmp / "db/train/mean.npy"));
}

// ---- Seq2VidObj ------------------------------------------------------------------

class VideoTest : public AccumulatorTest {
 protected:
  // Image i: 64 x 48 (or `size`), blue 200, green 100, red 20 * i.
  void make_frames(int first, int n, cv::Size size = {64, 48}) {
    // Frame i has red 20 * i, so the frames can be told apart by their centre pixel after
    // encoding.
    for (int i = first; i < first + n; ++i)
      write_png(tmp / ("image/" + stem(i) + ".png"), cv::Mat(size, CV_8UC3, cv::Scalar(200, 100, 20 * i)));
  }
  std::shared_ptr<CFG> vid_cfg() const {
    auto cfg = folder_cfg(false);
    cfg->set("vid_fps", Value(5));
    return cfg;
  }
  std::vector<std::string> videos() const {
    std::vector<std::string> out;
    // Only the top level of tmp is scanned, where the videos go; sorting orders the time-string
    // names, so the later video comes last.
    for (const auto& e : fs::directory_iterator(tmp.path()))
      if (e.path().extension() == ".avi") out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  struct Read {
    int frames = 0;
    cv::Size size;
    double fps = 0;
    int fourcc = 0;
    std::vector<cv::Vec3b> centre;  // the centre pixel of every frame
  };
  // Reads frames until read() fails, keeping the last frame's size and each centre pixel; fps and
  // fourcc come from the capture properties.
  static Read read_video(const std::string& path) {
    cv::VideoCapture cap(path);
    EXPECT_TRUE(cap.isOpened()) << path;
    Read r;
    r.fps = cap.get(cv::CAP_PROP_FPS);
    r.fourcc = static_cast<int>(cap.get(cv::CAP_PROP_FOURCC));
    cv::Mat f;
    while (cap.read(f)) {
      ++r.frames;
      r.size = f.size();
      r.centre.push_back(f.at<cv::Vec3b>(f.rows / 2, f.cols / 2));
    }
    return r;
  }
};

TEST_F(VideoTest, WritesOneVideoPerRun) {
  make_frames(0, 3);
  std::shared_ptr<sarnet::Seq2VidObj> vid;
  capture_stdout([&] { vid = ostrel::make<sarnet::Seq2VidObj>({.args = vid_cfg()}); });
  const std::string out = capture_stdout([&] { vid->run(); });
  // Seq2VidObj's process_single() does not print, so the base's per-image line is absent.
  EXPECT_EQ(out.find("processing single"), std::string::npos);
  auto files = videos();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(fs::path(files[0]).filename().string(), std::regex("[0-9]{20}\\.avi")));
  Read r = read_video(files[0]);
  EXPECT_EQ(r.frames, 3);
  EXPECT_EQ(r.size, cv::Size(64, 48));
  EXPECT_DOUBLE_EQ(r.fps, 5);
  EXPECT_EQ(r.fourcc, cv::VideoWriter::fourcc('X', 'V', 'I', 'D'));
  for (int i = 0; i < 3; ++i) {
    const cv::Vec3b px = r.centre[static_cast<std::size_t>(i)];
    // A tolerance of 12 absorbs XVID compression loss; 200 in channel 0 shows the frames went in
    // blue-green-red.
    EXPECT_NEAR(px[0], 200, 12) << "blue first, frame " << i;
    EXPECT_NEAR(px[1], 100, 12) << "frame " << i;
    EXPECT_NEAR(px[2], 20 * i, 12) << "frame " << i;
  }
  // The list is emptied after writing, which is why the next video holds four frames, not seven.
  EXPECT_TRUE(vid->rgbds.empty());

  // A second run writes only its own frames; one of another size is
  // resized to the first one's.
  make_frames(3, 1, {32, 40});
  capture_stdout([&] {
    vid->reload_params();  // lists the folder again
    vid->run();
  });
  files = videos();
  ASSERT_EQ(files.size(), 2u);
  r = read_video(files[1]);
  // The reload lists images 00..03, so the second video has four frames; frame 3 was 32 x 40, is
  // resized to 64 x 48, and keeps red 20 × 3 = 60.
  ASSERT_EQ(r.frames, 4);
  EXPECT_EQ(r.size, cv::Size(64, 48));
  EXPECT_NEAR(r.centre[3][2], 60, 12);
}

TEST_F(VideoTest, FailuresWriteNoVideoAndKeepTheFrames) {
  make_frames(0, 2);
  // Every image skipped: no frame, no video.
  auto cfg = vid_cfg();
  // An images list that matches nothing skips every image, so acc_sum() finds no kept frame and
  // throws AttributeError.
  cfg->set("images", Value::list({Value("none")}));
  std::shared_ptr<sarnet::Seq2VidObj> vid;
  capture_stdout([&] { vid = ostrel::make<sarnet::Seq2VidObj>({.args = cfg}); });
  EXPECT_THROW(capture_stdout([&] { vid->run(); }), mylo::AttributeError);
  EXPECT_TRUE(videos().empty());

  // A writer that cannot open: OSError naming the path, frames kept.
  capture_stdout([&] { vid = ostrel::make<sarnet::Seq2VidObj>({.args = vid_cfg()}); });
  // These calls gather the frames without the acc_sum() that Seq2VidObj::run() adds, so acc_sum()
  // can then be called by hand under different root_dir values.
  vid->init_acc();
  capture_stdout([&] { vid->BasSeqImObj::run(); });
  ASSERT_EQ(vid->rgbds.size(), 2u);
  const std::string not_a_folder = tmp.write("plain_file", "x");
  // A plain file as root_dir makes opening the writer fail; the message must contain that path
  // followed by a slash, the start of the video path.
  vid->args->set("root_dir", Value(not_a_folder));
  try {
    vid->acc_sum();
    ADD_FAILURE() << "no error";
  } catch (const mylo::OSError& e) {
    EXPECT_NE(std::string(e.what()).find(not_a_folder + "/"), std::string::npos) << e.what();
  }
  // The failed write kept both frames, so the next acc_sum() with a real folder writes them.
  EXPECT_EQ(vid->rgbds.size(), 2u);
  // With a folder again, the kept frames are written.
  vid->args->set("root_dir", Value(tmp.path()));
  vid->acc_sum();
  ASSERT_EQ(videos().size(), 1u);
  EXPECT_EQ(read_video(videos()[0]).frames, 2);

  // A missing frame rate.
  capture_stdout([&] { vid = ostrel::make<sarnet::Seq2VidObj>({.args = folder_cfg(false)}); });
  // Without vid_fps the run throws, and the earlier video stays the only one.
  EXPECT_THROW(capture_stdout([&] { vid->run(); }), mylo::AttributeError);
  EXPECT_EQ(videos().size(), 1u);
}

}  // namespace
