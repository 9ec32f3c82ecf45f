/*
 * Checks how Mavren writes arrays and copies files: the folder and name rules of the three
 * save_array variants, their printed messages and the errors they raise. Each case works in a
 * fresh TempDir. Cases that save by relative path also enter it with ChangeDir, so names_in can
 * list what was written. Files are read back with cv::imread and compared pixel by pixel, so one
 * check covers both the path chosen and the bytes the encoder received.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>

#include "mylo/testing/test_util.hpp"
#include "mylo/utils/tramble/arrays/mavren.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo::tramble {
namespace {

using mylo::testing::names_in;

using testing::capture_stdout;
using testing::ChangeDir;
using testing::TempDir;

using mylo::testing::same_pixels;

// A generated name is checked by its shape only, exactly 20 characters that are all decimal
// digits, because its value depends on when the save ran.
bool is_time_name(const std::string& s) {
  return s.size() == 20 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

TEST(SaveArray, FoldersAndNames) {
  TempDir tmp;
  ChangeDir cd(tmp.path());
  Mavren m;
  cv::Mat grey(4, 5, CV_8U, cv::Scalar(7));
  // No folds: the working directory, no folder made.
  EXPECT_EQ(m.save_array(grey, std::nullopt, "plain"), "plain");
  EXPECT_EQ(names_in("."), (std::vector<std::string>{"plain.png"}));
  // An empty list of folds: the same.
  EXPECT_EQ(m.save_array(grey, std::vector<std::string>{}, "empty", ".bmp"), "empty");
  EXPECT_TRUE(path_isfile("empty.bmp"));
  // Missing folders are made; the generated name is shared by a second save.
  const std::string name = m.save_array(grey, std::vector<std::string>{"data", "cam", "image"});
  EXPECT_TRUE(is_time_name(name)) << name;
  EXPECT_EQ(m.save_array(grey, std::vector<std::string>{"data", "cam", "depth"}, name), name);
  EXPECT_TRUE(path_isfile("data/cam/image/" + name + ".png"));
  EXPECT_TRUE(path_isfile("data/cam/depth/" + name + ".png"));
  EXPECT_TRUE(same_pixels(cv::imread("data/cam/depth/" + name + ".png", cv::IMREAD_UNCHANGED), grey));
}

TEST(SaveArray, ArrayReachesTheEncoderUnchanged) {
  TempDir tmp;
  Mavren m;
  cv::Mat depth(6, 7, CV_16U);
  // Random values across the full 16-bit range show that the encoder gets the depth unscaled,
  // because any 8-bit conversion would fail the round trip.
  cv::randu(depth, 0, 65535);
  m.save_array_v2(depth, tmp.path(), "depth");
  EXPECT_TRUE(same_pixels(cv::imread(tmp / "depth.png", cv::IMREAD_UNCHANGED), depth));
  // Channels are taken as blue-green-red: an RGB array comes back swapped.
  cv::Mat rgb(2, 2, CV_8UC3, cv::Scalar(10, 20, 30));
  m.save_array_v2(rgb, tmp / "new/fold", "rgb");
  EXPECT_EQ(cv::imread(tmp / "new/fold/rgb.png").at<cv::Vec3b>(0, 0), cv::Vec3b(10, 20, 30));
  cv::Mat bgr_read;
  // Swapping the read-back to RGB reverses the order, as any reader that takes the first channel
  // as blue would show it.
  cv::cvtColor(cv::imread(tmp / "new/fold/rgb.png", cv::IMREAD_UNCHANGED), bgr_read, cv::COLOR_BGR2RGB);
  EXPECT_EQ(bgr_read.at<cv::Vec3b>(0, 0), cv::Vec3b(30, 20, 10));
  // An existing file is replaced.
  m.save_array_v2(cv::Mat(3, 3, CV_8U, cv::Scalar(1)), tmp.path(), "depth");
  // An 8-bit array saved over the 16-bit depth.png leaves an 8-bit file.
  EXPECT_EQ(cv::imread(tmp / "depth.png", cv::IMREAD_UNCHANGED).type(), CV_8UC1);
}

TEST(SaveArrayV2, WorkingDirectoryWithoutFold) {
  TempDir tmp;
  ChangeDir cd(tmp.path());
  const std::string name = Mavren().save_array_v2(cv::Mat(2, 2, CV_8U, cv::Scalar(0)));
  EXPECT_TRUE(is_time_name(name));
  EXPECT_EQ(names_in("."), (std::vector<std::string>{name + ".png"}));
}

TEST(SaveArrayV3, PathsMessagesAndNoArray) {
  TempDir tmp;
  ChangeDir cd(tmp.path());
  Mavren m;
  cv::Mat im(3, 4, CV_8UC3, cv::Scalar(1, 2, 3));
  // With no array, nothing is printed or created, even with the third argument true.
  EXPECT_EQ(capture_stdout([&] { m.save_array_v3(std::nullopt, "x/y.png", true); }), "");
  EXPECT_TRUE(names_in(".").empty());

  const std::string deep = "a/b/c/roi.png";
  EXPECT_EQ(capture_stdout([&] { m.save_array_v3(im, deep); }), "image saved at a/b/c/roi.png\n");
  EXPECT_TRUE(same_pixels(cv::imread(deep), im));

  const std::string out = capture_stdout([&] { m.save_array_v3(im); });
  const auto files = names_in(".");
  ASSERT_EQ(files.size(), 2u);  // "a" and the time-named file
  const std::string& file = files[0] == "a" ? files[1] : files[0];
  // The last four characters are ".png"; what remains must be a generated name.
  EXPECT_TRUE(is_time_name(file.substr(0, file.size() - 4))) << file;
  EXPECT_EQ(out, "image saved at " + file + "\n");
}

TEST(SaveArrayV3, OpensTheFolderThroughTheLauncher) {
  TempDir tmp;
  const std::string log = arg_logging_program(tmp, "nautilus");
  testing::PrependPath path(tmp / "bin");
  // The folder name holds a semicolon and a second command. The log must show the whole name as
  // one argument and no pwned file may appear, so the path is not run through a shell.
  const std::string fold = tmp / "crops; touch pwned";
  const std::string out = capture_stdout(
      [&] { Mavren().save_array_v3(cv::Mat(2, 2, CV_8U, cv::Scalar(0)), fold + "/1.png", true); });
  EXPECT_EQ(out, "image saved at " + fold + "/1.png\n");
  EXPECT_EQ(testing::read_file(log), fold + "\n");
  EXPECT_FALSE(path_exists(tmp / "pwned"));
}

TEST(SaveArray, FailedWritesRaiseOSErrorNamingThePath) {
  TempDir tmp;
  Mavren m;
  cv::Mat im(2, 2, CV_8U, cv::Scalar(0));
  // No encoder for the extension.
  try {
    // No encoder exists for .nope, so the write fails, and the error text must contain the full
    // path.
    m.save_array_v3(im, tmp / "x.nope");
    FAIL() << "no error";
  } catch (const OSError& e) {
    EXPECT_NE(std::string(e.what()).find(tmp / "x.nope"), std::string::npos) << e.what();
  }
  // The encoder reports failure (a folder is in the way of the file).
  std::filesystem::create_directory(tmp / "taken.png");
  std::string printed;
  EXPECT_THROW(printed = capture_stdout([&] { m.save_array_v3(im, tmp / "taken.png"); }), OSError);
  EXPECT_EQ(printed, "");
  // The temp folder as the only fold, with the name taken, aims at the same taken.png folder and
  // fails the same way.
  EXPECT_THROW(m.save_array(im, std::vector<std::string>{tmp.path()}, "taken"), OSError);
  EXPECT_THROW(m.save_array_v2(cv::Mat(), tmp.path(), "empty"), OSError);
  // A file in the way of a folder: the folder error passes unchanged.
  tmp.write("file", "");
  EXPECT_THROW(m.save_array_v2(im, tmp / "file/sub", "x"), OSError);
  // The explicit length keeps the NUL inside the string; a path with an embedded NUL raises
  // ValueError, not OSError.
  EXPECT_THROW(m.save_array_v3(im, std::string("a\0b.png", 7)), ValueError);
}

TEST(CopyFile, CopiesBytesIntoNewFolders) {
  TempDir tmp;
  Mavren m;
  // The source holds a NUL byte, so the comparison below shows that bytes are copied and not a C
  // string.
  const std::string src = tmp.write("src.bin", std::string("ab\0cd", 5), 0600);
  m.copyfile(src, tmp / "new/deeper/dst.bin");
  EXPECT_EQ(testing::read_file(tmp / "new/deeper/dst.bin"), std::string("ab\0cd", 5));
  m.copyfile(src, tmp / "new/deeper/dst.bin");  // replaced, folder already there
  // Equal texts: nothing happens, even for a missing file.
  EXPECT_NO_THROW(m.copyfile(tmp / "none", tmp / "none"));
  EXPECT_FALSE(path_exists(tmp / "none"));
  // Different texts for one file.
  EXPECT_THROW(m.copyfile(src, tmp / "./src.bin"), OSError);
  EXPECT_EQ(testing::read_file(src), std::string("ab\0cd", 5));
  // A missing source raises the narrower FileNotFoundError; a folder as the source raises a plain
  // OSError.
  EXPECT_THROW(m.copyfile(tmp / "none", tmp / "x"), FileNotFoundError);
  EXPECT_THROW(m.copyfile(tmp.path(), tmp / "x"), OSError);
}

}  // namespace
}  // namespace mylo::tramble
