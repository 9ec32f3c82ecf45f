// The committed sample is what make_sample_data writes: a fresh run into a
// temporary folder decodes to the same pixels, file for file.
#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "mylo/testing/test_util.hpp"
#include "mylo/utils/tramble/values/process.hpp"

namespace {

namespace fs = std::filesystem;

// Runs the generator into a temporary folder and checks that it reproduces data/sample file for
// file.
TEST(SampleData, RegeneratedPixelsMatchTheCommittedOnes) {
  const fs::path committed = fs::path(MYLO_SOURCE_DIR) / "data" / "sample";
  mylo::testing::TempDir tmp;
  const std::string fresh = tmp / "sample";
  // A nonzero exit stops the test here, before the comparisons read a folder that may be missing.
  ASSERT_EQ(mylo::run_program({MYLO_MAKE_SAMPLE_DATA, fresh}), 0);

  const std::vector<std::string> names = mylo::testing::files_below(committed);
  EXPECT_EQ(names, mylo::testing::files_below(fresh));
  // 18 is six frames times the three folders image, depth and instances.
  EXPECT_EQ(names.size(), 18u);
  std::uintmax_t total = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    total += fs::file_size(committed / name);
    // IMREAD_UNCHANGED keeps depth and instance pixels at 16 bits instead of converting them to
    // 8-bit colour.
    const cv::Mat want = cv::imread((committed / name).string(), cv::IMREAD_UNCHANGED);
    const cv::Mat got = cv::imread((fs::path(fresh) / name).string(), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(want.empty());
    ASSERT_EQ(got.size(), cv::Size(640, 480));
    ASSERT_EQ(got.type(), want.type());
    EXPECT_EQ(got.type(), name.rfind("image/", 0) == 0 ? CV_8UC3 : CV_16UC1);
    // The infinity norm is the largest absolute pixel difference, so 0 means every pixel matches,
    // even if the PNG bytes differ.
    EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0);
  }
  // 2u << 20 is 2 MiB, a ceiling on the committed sample's total size.
  EXPECT_LT(total, 2u << 20);
}

// Depth has a few holes (0) but mostly data; the instance masks hold the
// scene's four objects, each 1000 x class + instance.
TEST(SampleData, DepthHolesAndInstanceLabels) {
  const fs::path root = fs::path(MYLO_SOURCE_DIR) / "data" / "sample";
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(k);
    const std::string name = "00000" + std::to_string(k) + ".png";
    const cv::Mat depth = cv::imread((root / "depth" / name).string(), cv::IMREAD_UNCHANGED);
    const cv::Mat inst = cv::imread((root / "instances" / name).string(), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(depth.empty());
    ASSERT_FALSE(inst.empty());
    const int holes = depth.total() - cv::countNonZero(depth);
    EXPECT_GT(holes, 100);
    // Holes are zero-depth pixels: more than 100, but fewer than 640 x 480 / 50 = 6144.
    EXPECT_LT(holes, static_cast<int>(depth.total() / 50));
    std::set<int> labels;
    for (auto it = inst.begin<std::uint16_t>(); it != inst.end<std::uint16_t>(); ++it) labels.insert(*it);
    // A set only records which labels occur, not how many pixels each covers.
    EXPECT_EQ(labels, (std::set<int>{0, 1001, 1002, 2001, 3001}));
  }
}

}  // namespace
