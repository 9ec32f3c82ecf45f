/*
 * Checks the back-end seam the camera layers share: the order in which BackendChoice picks a
 * back-end, how FakeSpec parses the fake-camera environment text, and how FolderFrames pairs and
 * loads image/depth files. BackendChoice is driven through a stub back-end that records only which
 * of the three makers produced it. The tests set and unset a dedicated environment variable and
 * unset it again at the end.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <string>

#include "mylo/sensor/camera_layer/backend_choice.hpp"
#include "mylo/sensor/camera_layer/fake_spec.hpp"
#include "mylo/sensor/camera_layer/folder_frames.hpp"
#include "mylo/testing/test_util.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::camera_layer {
namespace {

// The stub back-end's `kind` tells which maker built it, so a test can see which step of the
// choice won.
struct Backend {
  std::string kind;
};

constexpr char kVar[] = "MYLO_FAKE_CAMERA_LAYER_TEST";

BackendChoice<Backend> make_choice() {
  return BackendChoice<Backend>(
      kVar,
      [](std::string_view text) {
        // "bad" stands for a malformed variable. Any other text becomes a back-end of kind "fake
        // <text>".
        if (text == "bad") throw ValueError("bad text");
        return std::make_shared<Backend>(Backend{"fake " + std::string(text)});
      },
      [] { return std::make_shared<Backend>(Backend{"fallback"}); },
      [] { return std::make_shared<Backend>(Backend{"none"}); });
}

TEST(BackendChoice, SetInCodeThenEnvironmentThenFallback) {
  struct Case {
    const char* env;  // null: unset
    bool set_in_code;
    std::string want;
  };
  // An empty variable counts as unset. A back-end set in code wins over the environment, which is
  // only read on get.
  for (const Case& c : {Case{nullptr, false, "fallback"}, Case{"", false, "fallback"},
                        Case{"2", false, "fake 2"}, Case{"2", true, "code"}}) {
    SCOPED_TRACE(c.want);
    if (c.env)
      ::setenv(kVar, c.env, 1);
    else
      ::unsetenv(kVar);
    auto choice = make_choice();
    if (c.set_in_code) {
      // set returns null because nothing was chosen yet.
      EXPECT_EQ(choice.set(std::make_shared<Backend>(Backend{"code"})), nullptr);
    }
    EXPECT_EQ(choice.get()->kind, c.want);
    // Chosen once: the variable is not read again.
    ::setenv(kVar, "7", 1);
    EXPECT_EQ(choice.get()->kind, c.want);
  }
  ::unsetenv(kVar);
}

// Only pointer identity is compared, so the test does not depend on which step built `first`.
TEST(BackendChoice, NullIsNoCameraAndSetGivesTheOldOne) {
  auto choice = make_choice();
  const auto first = choice.get();
  const auto old = choice.set(nullptr);
  EXPECT_EQ(old, first);
  EXPECT_EQ(choice.get()->kind, "none");
  // Restoring `old` hands back the no-camera back-end it replaces.
  EXPECT_EQ(choice.set(old)->kind, "none");
  EXPECT_EQ(choice.get(), first);
}

TEST(BackendChoice, AMalformedVariableFailsEachTimeUntilFixed) {
  ::setenv(kVar, "bad", 1);
  auto choice = make_choice();
  // A failed from_text leaves nothing chosen, so the second get reads the variable and fails
  // again.
  EXPECT_THROW(choice.get(), ValueError);
  EXPECT_THROW(choice.get(), ValueError);
  ::setenv(kVar, "1", 1);
  EXPECT_EQ(choice.get()->kind, "fake 1");
  ::unsetenv(kVar);
}

TEST(FakeSpec, Texts) {
  EXPECT_EQ(parse_fake_spec("V", "0").count, 0);
  EXPECT_EQ(parse_fake_spec("V", "64").count, 64);
  // Only the first colon splits the text, so later colons stay in the folder.
  const FakeSpec f = parse_fake_spec("V", "2:/data/x:y");
  EXPECT_EQ(f.count, 2);
  EXPECT_EQ(f.folder, "/data/x:y");
  for (const char* bad : {"", "x", "-1", "65", "2x", "1:", " 2", "123", ":a"}) {
    try {
      parse_fake_spec("MYLO_FAKE_X", bad);
      ADD_FAILURE() << bad;
    } catch (const ValueError& e) {
      // Each error message starts with the variable's name.
      EXPECT_EQ(std::string(e.what()).rfind("MYLO_FAKE_X: expected", 0), 0u) << e.what();
    }
  }
  // The embedded NUL in the folder text is refused by the path check, not by the count rules.
  EXPECT_THROW(parse_fake_spec("V", std::string_view("1:a\0b", 5)), ValueError);
}

TEST(FolderFrames, PairsByNameInALoop) {
  mylo::testing::TempDir tmp;
  std::filesystem::create_directories(tmp / "image");
  std::filesystem::create_directories(tmp / "depth");
  ASSERT_TRUE(cv::imwrite(tmp / "image/a.png", cv::Mat(4, 6, CV_8UC3, cv::Scalar(1, 2, 3))));
  ASSERT_TRUE(cv::imwrite(tmp / "depth/a.png", cv::Mat(2, 3, CV_16UC1, cv::Scalar(1234))));
  ASSERT_TRUE(cv::imwrite(tmp / "image/b.png", cv::Mat(4, 6, CV_8UC3, cv::Scalar(4, 5, 6))));
  ASSERT_TRUE(cv::imwrite(tmp / "depth/b.png", cv::Mat(4, 6, CV_8UC1, cv::Scalar(200))));
  ASSERT_TRUE(cv::imwrite(tmp / "image/c.png", cv::Mat(4, 6, CV_8UC3, cv::Scalar(7, 8, 9))));  // no depth
  const FolderFrames frames(tmp.path());
  // The count is of colour images, including c, which has no depth.
  ASSERT_EQ(frames.size(), 3u);
  // Index 3 wraps to index 0 (a).
  const auto a = frames.frame(3);  // the loop starts over
  EXPECT_EQ(a.bgr.at<cv::Vec3b>(1, 1), cv::Vec3b(1, 2, 3));
  EXPECT_EQ(a.depth.type(), CV_16UC1);
  // Depth keeps its file size (3x2); it is not resized to the colour size.
  EXPECT_EQ(a.depth.size(), cv::Size(3, 2));
  EXPECT_EQ(a.depth.at<std::uint16_t>(1, 1), 1234);
  const auto b = frames.frame(1);
  // The 8-bit depth file is widened to 16 bits with its values kept: 200 stays 200.
  EXPECT_EQ(b.depth.type(), CV_16UC1);  // widened
  EXPECT_EQ(b.depth.at<std::uint16_t>(0, 0), 200);
  EXPECT_TRUE(frames.frame(2).depth.empty());

  tmp.write("image/d.png", "not an image");
  tmp.write("image/e.png", "");
  ASSERT_TRUE(cv::imwrite(tmp / "image/f.png", cv::Mat(4, 6, CV_8UC3)));
  ASSERT_TRUE(cv::imwrite(tmp / "depth/f.png", cv::Mat(4, 6, CV_8UC3)));  // three channels
  const FolderFrames broken(tmp.path());
  // The files are taken in name order, so indices 3, 4 and 5 are d, e and f. Each error must name
  // the bad file.
  for (std::size_t i : {3, 4, 5}) {
    try {
      broken.frame(i);
      ADD_FAILURE() << i;
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find("/" + std::string(1, static_cast<char>('d' + i - 3)) + ".png"),
                std::string::npos)
          << e.what();
    }
  }
  EXPECT_THROW(FolderFrames(tmp / "none"), FileNotFoundError);
  // A file path is not a folder.
  EXPECT_THROW(FolderFrames(tmp / "depth/a.png"), FileNotFoundError);
  EXPECT_THROW(FolderFrames(tmp / "depth"), FileNotFoundError);  // no image/ below
}

}  // namespace
}  // namespace mylo::camera_layer
