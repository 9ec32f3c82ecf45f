#include "mylo/utils/tramble/display/video_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <regex>
#include <string>
#include <vector>

#include "mylo/testing/file_limits.hpp"
#include "mylo/testing/test_util.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace {

using mylo::testing::folder_names;
using mylo::testing::read_file;
using mylo::testing::TempDir;
using mylo::tramble::VideoFile;

const cv::Size kSize(320, 240);

// Frame i: noise, so that no frame compresses into the one before.
cv::Mat noise(int i) {
  cv::Mat im(kSize, CV_8UC3);
  cv::RNG rng(static_cast<std::uint64_t>(i) + 1);
  rng.fill(im, cv::RNG::UNIFORM, 0, 256);
  return im;
}

int frames_of(const std::string& path) {
  cv::VideoCapture cap(path);
  int n = 0;
  for (cv::Mat f; cap.read(f);) ++n;
  return n;
}

// A video replaces its target only once it is whole: the old file keeps its
// permission bits, no temporary file stays, and a second close does nothing.
TEST(VideoFile, ReplacesTheTargetWhole) {
  TempDir tmp;
  const std::string target = tmp.write("v.avi", "an older video", 0640);
  VideoFile vid(kSize, tmp.path(), "v.avi", 10);
  EXPECT_EQ(vid.path(), target);
  for (int i = 0; i < 5; ++i) vid.write(noise(i));
  // Until it is closed, the target is the old file.
  EXPECT_EQ(read_file(target), "an older video");
  vid.close();
  vid.close();
  EXPECT_EQ(vid.frames(), 5);
  EXPECT_EQ(frames_of(target), 5);
  EXPECT_EQ(folder_names(tmp.path()), std::vector<std::string>{"v.avi"});
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_THROW(vid.write(noise(6)), mylo::OSError);

  // No name: a time string; a missing folder is made.
  VideoFile named(kSize, tmp / "a/b", std::nullopt, 10);
  named.write(noise(0));
  named.close();
  const auto names = folder_names(tmp / "a/b");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(std::regex_match(names[0], std::regex("[0-9]{20}\\.avi")));
}

// A video cut off by a file-size limit (the video library reports nothing)
// is refused: OSError naming the target, the old file unchanged, no
// temporary file. One dropped without close() leaves nothing either.
TEST(VideoFile, CutOffVideoIsRefused) {
  TempDir tmp;
  const std::string target = tmp.write("v.avi", "an older video");
  std::string what;
  const auto end = mylo::testing::run_with_file_size_limit(
      [&] {
        VideoFile vid(kSize, tmp.path(), "v.avi", 10);
        for (int i = 0; i < 40; ++i) vid.write(noise(i));
        try {
          vid.close();
        } catch (const mylo::OSError& e) {
          // The child tells through its exit: only the right error counts.
          if (std::string(e.what()).find("'" + target + "'") != std::string::npos) throw;
          throw std::runtime_error(e.what());
        }
      },
      64 * 1024);
  EXPECT_EQ(end, mylo::testing::ChildEnd::threw_library_error);
  EXPECT_TRUE(read_file(target) == "an older video");
  EXPECT_EQ(folder_names(tmp.path()), std::vector<std::string>{"v.avi"});

  {
    VideoFile dropped(kSize, tmp.path(), "w.avi", 10);
    dropped.write(noise(0));
  }
  EXPECT_EQ(folder_names(tmp.path()), std::vector<std::string>{"v.avi"});
}

}  // namespace
