/*
 * Checks the joining of images and arrays. The second image is resized to fit the first with a
 * truncated side, grey is expanded beside colour, differing element types are rescaled or
 * promoted, and joins along the channel axis add channels. The tests also pin the errors for
 * misfits, zero sizes and missing axes, and confirm that inputs stay unchanged.
 */
#include <gtest/gtest.h>

#include "mylo/testing/test_util.hpp"
#include "mylo/utils/tramble/arrays/mavren.hpp"
#include "mylo/utils/tramble/values/dtype.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::tramble {
namespace {

using mylo::testing::same_pixels;

TEST(ConcatFixsize, SecondImageScaledWithTruncatedSide) {
  // 23 / 5 * 100 is just below 460 in double precision.
  cv::Mat out =
      Mavren().concat_fixsize(cv::Mat(10, 100, CV_8U, cv::Scalar(1)), cv::Mat(23, 5, CV_8U, cv::Scalar(2)));
  // With the default axis 0 the 23 x 5 image is scaled to width 100. Rows 0..9 hold the first
  // image and row 10 starts the second.
  EXPECT_EQ(out.size(), cv::Size(100, 10 + 459));
  EXPECT_EQ(out.at<std::uint8_t>(9, 0), 1);
  EXPECT_EQ(out.at<std::uint8_t>(10, 0), 2);
}

TEST(ConcatFixsize, ColourBesideGrey) {
  const cv::Mat colour(480, 640, CV_8UC3, cv::Scalar(1, 2, 3));
  const cv::Mat grey(240, 320, CV_8U, cv::Scalar(50));
  const cv::Mat colour_before = colour.clone(), grey_before = grey.clone();
  // The grey image becomes BGR and is scaled to height 480 with width trunc(320 / 240 * 480) =
  // 640, so the result is 480 x 1280.
  cv::Mat out = Mavren().concat_fixsize(colour, grey, "uint8", 1);
  ASSERT_EQ(out.type(), CV_8UC3);
  EXPECT_EQ(out.size(), cv::Size(1280, 480));
  EXPECT_EQ(out.at<cv::Vec3b>(0, 639), cv::Vec3b(1, 2, 3));
  EXPECT_EQ(out.at<cv::Vec3b>(479, 1279), cv::Vec3b(50, 50, 50));
  EXPECT_TRUE(same_pixels(colour, colour_before));
  EXPECT_TRUE(same_pixels(grey, grey_before));
}

TEST(ConcatFixsize, EqualWidthsAndGreyPairs) {
  cv::Mat a(3, 4, CV_16U, cv::Scalar(1000)), b(2, 4, CV_16U, cv::Scalar(7));
  // Equal widths with the default axis 0 need no resize, so the result has 3 + 2 rows.
  cv::Mat out = Mavren().concat_fixsize(a, b);
  // Same types: nothing converted although data_type is uint8.
  ASSERT_EQ(out.type(), CV_16UC1);
  EXPECT_EQ(out.size(), cv::Size(4, 5));
  EXPECT_EQ(out.at<std::uint16_t>(0, 0), 1000);
  EXPECT_EQ(out.at<std::uint16_t>(4, 3), 7);
  // Even with nothing resized or converted, the result is in new storage.
  EXPECT_NE(out.data, a.data);
}

TEST(ConcatFixsize, MixedElementTypes) {
  Mavren m;
  cv::Mat u8(2, 3, CV_8U, cv::Scalar(200)), u16(2, 3, CV_16U, cv::Scalar(1000));
  cv::Mat out = m.concat_fixsize(u8, u16);
  // The depths differ, so the uint16 image is rescaled into uint8, while the uint8 image, already
  // of that type, is skipped.
  ASSERT_EQ(out.type(), CV_8UC1);
  EXPECT_EQ(out.at<std::uint8_t>(0, 0), 200);
  EXPECT_EQ(out.at<std::uint8_t>(3, 0), 3);  // 1000 / 65535 * 255 truncated

  cv::Mat f32(2, 3, CV_32F, cv::Scalar(0.5));
  // A float32 image against the default uint8 is expected to raise ValueError. Naming float32
  // instead converts the uint8 image (200 stays 200) and keeps the float's 0.5 in row 2.
  EXPECT_THROW(m.concat_fixsize(u8, f32), ValueError);
  cv::Mat f = m.concat_fixsize(u8, f32, "float32");
  ASSERT_EQ(f.type(), CV_32FC1);
  EXPECT_FLOAT_EQ(f.at<float>(0, 0), 200.0f);
  EXPECT_FLOAT_EQ(f.at<float>(2, 0), 0.5f);
}

TEST(ConcatFixsize, ChannelAxisAndMisfits) {
  Mavren m;
  cv::Mat a(4, 5, CV_8UC3, cv::Scalar(1, 2, 3)), b(4, 5, CV_8UC3, cv::Scalar(4, 5, 6));
  // Axis 2, or -1, joins channels: 3 + 3 = 6, with the pixel grid unchanged.
  cv::Mat six = m.concat_fixsize(a, b, "uint8", 2);
  ASSERT_EQ(six.channels(), 6);
  EXPECT_EQ(six.size(), cv::Size(5, 4));
  EXPECT_EQ((six.at<cv::Vec<std::uint8_t, 6>>(3, 4)), (cv::Vec<std::uint8_t, 6>(1, 2, 3, 4, 5, 6)));
  EXPECT_EQ(m.concat_fixsize(a, b, "uint8", -1).channels(), 6);

  cv::Mat four(4, 5, CV_8UC4);
  EXPECT_THROW(m.concat_fixsize(a, four), ValueError);  // channel counts differ
  // Along the channel axis nothing is resized, so differing heights fail. Axis 3 lies outside the
  // three axes.
  EXPECT_THROW(m.concat_fixsize(a, cv::Mat(3, 5, CV_8UC3), "uint8", 2), ValueError);
  EXPECT_THROW(m.concat_fixsize(a, b, "uint8", 3), IndexError);
  // A width of 0 stacked below a 5-wide image divides by zero in the scaled side. For the second
  // pair, 1 / 500 * 100 truncates to a height of 0.
  EXPECT_THROW(m.concat_fixsize(cv::Mat(4, 5, CV_8U), cv::Mat(4, 0, CV_8U)), ZeroDivisionError);
  EXPECT_THROW(m.concat_fixsize(cv::Mat(4, 100, CV_8U), cv::Mat(1, 500, CV_8U)), ValueError);  // height 0
}

TEST(ConcatFixsizeList, JoinsInOrder) {
  Mavren m;
  const cv::Mat A(10, 20, CV_8U, cv::Scalar(1)), B(5, 5, CV_8U, cv::Scalar(2)), C(4, 2, CV_8U, cv::Scalar(3));
  cv::Mat out = m.concat_fixsize_list({A, B, C}, "uint8", std::vector<int>{0, 1, 0});
  // B scaled to 10 x 10 beside A (30 wide), then C scaled to 30 x 60 below.
  EXPECT_EQ(out.size(), cv::Size(30, 70));
  // Pixel (0, 25) lies in the scaled B and pixel (69, 0) in the scaled C.
  EXPECT_EQ(out.at<std::uint8_t>(0, 25), 2);
  EXPECT_EQ(out.at<std::uint8_t>(69, 0), 3);
  // The first list entry is never read, so a 7 there changes nothing. A list with no entry for
  // image 2 raises IndexError, as does an empty list of images.
  EXPECT_TRUE(same_pixels(m.concat_fixsize_list({A, B, C}, "uint8", std::vector<int>{7, 1, 0}), out));
  EXPECT_THROW(m.concat_fixsize_list({A, B, C}, "uint8", std::vector<int>{0, 1}), IndexError);
  EXPECT_THROW(m.concat_fixsize_list({}), IndexError);
  // A single int axis applies to every join.
  EXPECT_EQ(m.concat_fixsize_list({A, B}, "uint8", 1).size(), cv::Size(30, 10));

  // One image: a copy, not converted.
  const cv::Mat f(2, 2, CV_32F, cv::Scalar(0.25));
  cv::Mat single = m.concat_fixsize_list({f});
  EXPECT_TRUE(same_pixels(single, f));
  EXPECT_NE(single.data, f.data);
}

TEST(AppendArray, ContainerFirst) {
  Mavren m;
  cv::Mat row = (cv::Mat_<int>(1, 3) << 7, 8, 9);
  // Without a container the array comes back as it is, with the same data.
  EXPECT_EQ(m.append_array(row).data, row.data);
  cv::Mat box = (cv::Mat_<int>(2, 3) << 1, 2, 3, 4, 5, 6);
  cv::Mat out = m.append_array(row, box);
  EXPECT_TRUE(same_pixels(out, (cv::Mat_<int>(3, 3) << 1, 2, 3, 4, 5, 6, 7, 8, 9)));
  EXPECT_EQ(box.rows, 2);
  cv::Mat col = (cv::Mat_<int>(2, 1) << 10, 11);
  EXPECT_TRUE(same_pixels(m.append_array(col, box, 1), (cv::Mat_<int>(2, 4) << 1, 2, 3, 10, 4, 5, 6, 11)));
  // A column of width 1 cannot be joined below rows of width 3.
  EXPECT_THROW(m.append_array(col, box, 0), ValueError);
  // Mixed element types are promoted: uint8 with int8 gives int16.
  cv::Mat mixed = m.append_array(cv::Mat(1, 3, CV_8S, cv::Scalar(-1)), cv::Mat(1, 3, CV_8U, cv::Scalar(200)));
  ASSERT_EQ(dtype_name(mixed), "int16");
  EXPECT_EQ(mixed.at<std::int16_t>(0, 0), 200);
  EXPECT_EQ(mixed.at<std::int16_t>(1, 0), -1);
  // A view as container.
  cv::Mat big = (cv::Mat_<int>(3, 4) << 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11);
  // A non-continuous view used as the container is copied before joining, and its window values
  // come first.
  cv::Mat joined = m.append_array(row, big(cv::Rect(1, 1, 3, 2)));
  EXPECT_TRUE(same_pixels(joined, (cv::Mat_<int>(3, 3) << 5, 6, 7, 9, 10, 11, 7, 8, 9)));
}

}  // namespace
}  // namespace mylo::tramble
