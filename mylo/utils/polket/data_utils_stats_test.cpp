/*
 * Tests get_db_mean_var on scratch folders of PNG files: per-channel means and population standard
 * deviations, averaged with equal weight per image and returned in red-green-blue order. Hidden
 * entries are skipped, and ValueError follows when nothing is left to measure or an entry cannot
 * be read as an image.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>

#include "mylo/testing/test_util.hpp"
#include "mylo/utils/polket/data_utils.hpp"

namespace mylo::polket {
namespace {

using mylo::testing::TempDir;

void expect_near(const cv::Vec3d& got, const cv::Vec3d& want) {
  // Values derived from 8-bit pixels come out exact up to rounding, so a tight 1e-9 tolerance is
  // used.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 1e-9) << "channel " << c;
}

void write_png(const TempDir& dir, const std::string& name, const cv::Mat& im) {
  // ASSERT inside a helper stops only the helper, not the calling test.
  ASSERT_TRUE(cv::imwrite(dir / name, im));
}

TEST(DbMeanVar, UniformColourInRedGreenBlueOrder) {
  TempDir dir;
  // Scalar(10, 20, 30) is blue-green-red, so the mean comes back as (30, 20, 10).
  write_png(dir, "a.png", cv::Mat(4, 6, CV_8UC3, cv::Scalar(10, 20, 30)));
  const auto [mean, std] = DataUtils().get_db_mean_var(dir.path());
  expect_near(mean, {30, 20, 10});
  expect_near(std, {0, 0, 0});
  // The empty path is the working folder.
  mylo::testing::ChangeDir cd(dir.path());
  expect_near(DataUtils().get_db_mean_var("").first, {30, 20, 10});
}

TEST(DbMeanVar, EveryImageWeighsTheSame) {
  // Grey files read as three equal channels.
  TempDir dir;
  // One image of 4 pixels at 0 and one of 100 pixels at 100 average to 50, not to the
  // pixel-weighted 96.2.
  write_png(dir, "small.png", cv::Mat(2, 2, CV_8U, cv::Scalar(0)));
  write_png(dir, "large.png", cv::Mat(10, 10, CV_8U, cv::Scalar(100)));
  const auto [mean, std] = DataUtils().get_db_mean_var(dir.path());
  expect_near(mean, {50, 50, 50});
  expect_near(std, {0, 0, 0});
}

TEST(DbMeanVar, PopulationStandardDeviation) {
  TempDir dir;
  cv::Mat im = cv::Mat::zeros(4, 4, CV_8UC3);
  // Half the 16 pixels are 255, so each pixel lies 127.5 from the mean of 127.5. Dividing by the
  // pixel count gives 127.5; dividing by one less would give about 131.7.
  im.rowRange(0, 2).setTo(cv::Scalar::all(255));
  write_png(dir, "half.png", im);
  dir.write(".hidden", "not an image");  // skipped
  const auto [mean, std] = DataUtils().get_db_mean_var(dir.path());
  expect_near(mean, {127.5, 127.5, 127.5});
  expect_near(std, {127.5, 127.5, 127.5});
}

// An empty folder, one holding only hidden entries, and a missing folder each give ValueError.
TEST(DbMeanVar, FailsWithoutImagesOrOnEntriesThatAreNotImages) {
  TempDir dir;
  EXPECT_THROW(DataUtils().get_db_mean_var(dir.path()), ValueError);  // empty
  dir.write(".only_hidden", "x");
  EXPECT_THROW(DataUtils().get_db_mean_var(dir.path()), ValueError);
  EXPECT_THROW(DataUtils().get_db_mean_var(dir / "missing"), ValueError);

  write_png(dir, "a.png", cv::Mat(3, 3, CV_8UC3, cv::Scalar(1, 2, 3)));
  // A visible sub-folder is listed like a file and cannot be read as an image, so it fails the
  // whole call.
  std::filesystem::create_directory(dir / "sub");
  EXPECT_THROW(DataUtils().get_db_mean_var(dir.path()), ValueError);
  std::filesystem::remove(dir / "sub");
  dir.write("notes.txt", "plain text");
  EXPECT_THROW(DataUtils().get_db_mean_var(dir.path()), ValueError);
}

}  // namespace
}  // namespace mylo::polket
