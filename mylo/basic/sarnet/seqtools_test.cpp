/*
 * Tests the two folder tools through the shared fixture. For the detection video writer it checks
 * the printed sequence around a two-image loop and that no file is written. For the renamer it
 * checks that each kept image's colour and depth files move into new_dir under flattened names,
 * that ignored images stay, and that nothing moves when new_dir is missing.
 */
#include "mylo/basic/sarnet/seqtools.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "mylo/basic/sarnet/internal/test_support.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace {

using namespace mylo::sarnet::testing;
using mylo::Value;
namespace ostrel = mylo::ostrel;
namespace sarnet = mylo::sarnet;
namespace fs = std::filesystem;

class SeqToolsTest : public SeqToolTest {};

TEST_F(SeqToolsTest, DetectionVideoWriterFrame) {
  make_images(2);
  std::shared_ptr<sarnet::BasSeqImDetectVideoWriter> w;
  EXPECT_EQ(capture_stdout(
                [&] { w = ostrel::make<sarnet::BasSeqImDetectVideoWriter>({.args = folder_cfg(false)}); }),
            "BasIm params loaded ...\nBasIm params loaded ...\nModel loaded ...\n");
  // The output shows the bracket: the init line first, then for each image its index, its path and
  // the base step's line, and the release line last.
  const std::string out = capture_stdout([&] { w->run(); });
  EXPECT_EQ(out, "initializing videos ...\nImage 0 out of 2\n" +
                     tmp / "image/00.png\nprocessing single ... \n" + "Image 1 out of 2\n" +
                     tmp / "image/01.png\nprocessing single ... \nreleasing videos ...\n");
  // The temporary folder still holds only the image folder, because the base hooks open no writer.
  EXPECT_EQ(fs::directory_iterator(tmp.path())->path().filename(), "image") << "no file written";
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
  // Further arguments are ignored.
  const Value kwargs = Value::dict({{"fps", 30}, {"name", "x.avi"}});
  // A kwargs dict with fps and name changes nothing, and each hook prints its usual line.
  EXPECT_EQ(capture_stdout([&] { w->init_vid(kwargs); }), "initializing videos ...\n");
  EXPECT_EQ(capture_stdout([&] { w->release_vid(kwargs); }), "releasing videos ...\n");
}

class RenameTest : public SeqToolTest {
 protected:
  // Colour and depth files "<n>.png" for each name.
  void make_pairs(const std::vector<std::string>& names) {
    // Each name gets a colour PNG and a 16-bit depth PNG filled with 800, under data/image and
    // data/depth.
    for (const std::string& n : names) {
      write_png(tmp / ("data/image/" + n + ".png"), colour(50));
      write_png(tmp / ("data/depth/" + n + ".png"), cv::Mat(4, 6, CV_16UC1, cv::Scalar(800)));
    }
  }
  // Points the folder configuration at data, pairs depth files through depth_suffixes and sets the
  // target folder out/flat.
  std::shared_ptr<CFG> rename_cfg() const {
    auto cfg = folder_cfg(false);
    cfg->set("root_dir", Value(tmp / "data"));
    cfg->set("depth_suffixes", Value("depth/*"));
    cfg->set("new_dir", Value(tmp / "out/flat"));
    return cfg;
  }
};

TEST_F(RenameTest, MovesEveryFileUnderItsFlattenedName) {
  make_pairs({"0001", "0002", "0003"});
  auto cfg = rename_cfg();
  // ignores lists 0002, so that image's colour and depth files are skipped and must stay in place.
  cfg->set("ignores", Value::list({Value("0002")}));
  std::shared_ptr<sarnet::BasSeqImRename> ren;
  capture_stdout([&] { ren = ostrel::make<sarnet::BasSeqImRename>({.args = cfg}); });
  const std::string out = capture_stdout([&] { ren->run(); });
  const std::string d = tmp / "data", o = tmp / "out/flat";
  // For one image, the colour file's move line comes right after the base step's line and before
  // the depth file's.
  EXPECT_NE(out.find("processing single ... \nmoving " + d + "/image/0001.png to " + o + " ...\nmoving " + d +
                     "/depth/0001.png to " + o + " ...\n"),
            std::string::npos)
      << out;
  std::vector<std::string> moved;
  for (const auto& e : fs::directory_iterator(o)) moved.push_back(e.path().filename().string());
  std::sort(moved.begin(), moved.end());
  // A moved name is the file's sub-folder path under root_dir joined with underscores:
  // data/image/0001.png becomes _image_0001.png.
  EXPECT_EQ(moved, (std::vector<std::string>{"_depth_0001.png", "_depth_0003.png", "_image_0001.png",
                                             "_image_0003.png"}));
  EXPECT_TRUE(fs::exists(d + "/image/0002.png")) << "a skipped image stays";
  EXPECT_TRUE(fs::exists(d + "/depth/0002.png"));
  EXPECT_FALSE(fs::exists(d + "/image/0001.png"));

  // A file directly in the root gets "_" and its name.
  write_png(tmp / "data/loose.png", colour(60));
  // A second renamer lists loose.png with im_suffixes *.png directly under root_dir. With no
  // sub-folder, its moved name is an underscore and the file name.
  auto flat = folder_cfg(false);
  flat->set("root_dir", Value(d));
  flat->set("im_suffixes", Value("*.png"));
  flat->set("new_dir", Value(o));
  capture_stdout([&] { ren = ostrel::make<sarnet::BasSeqImRename>({.args = flat}); });
  capture_stdout([&] { ren->run(); });
  EXPECT_TRUE(fs::exists(o + "/_loose.png"));
}

TEST_F(RenameTest, MissingNewDirMovesNothing) {
  make_pairs({"0001", "0002"});
  auto cfg = folder_cfg(false);
  cfg->set("root_dir", Value(tmp / "data"));
  cfg->set("depth_suffixes", Value("depth/*"));
  std::shared_ptr<sarnet::BasSeqImRename> ren;
  capture_stdout([&] { ren = ostrel::make<sarnet::BasSeqImRename>({.args = cfg}); });
  ::testing::internal::CaptureStdout();
  // run throws AttributeError when the first image's step reads the missing new_dir, after the
  // base step has printed its line.
  EXPECT_THROW(ren->run(), mylo::AttributeError);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The last 23 characters are exactly the base step's line, so nothing was printed after it.
  EXPECT_EQ(out.substr(out.size() - 23), "processing single ... \n");
  EXPECT_EQ(out.find("moving"), std::string::npos);
  // Both pairs stay in data, since the throw came before any move.
  for (const char* f : {"image/0001.png", "depth/0001.png", "image/0002.png", "depth/0002.png"})
    EXPECT_TRUE(fs::exists(tmp / (std::string("data/") + f))) << f;
}

}  // namespace
