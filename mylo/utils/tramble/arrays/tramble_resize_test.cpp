/*
 * Tests Tramble's resizing helpers through the pixel layout they produce: fix_size letterboxing,
 * crop_im views, unresize_im undoing a letterbox or padding, and resize_im's scale and signed
 * margins. Most images are uniform, so each border band can be counted against its fill value with
 * count_not, and the picture is checked at a few pixels. resize_im's margins are fed back into
 * unresize_im to close the round trip.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "mylo/utils/tramble/tramble.hpp"

namespace mylo::tramble {
namespace {

using Margins = std::array<std::int64_t, 4>;

// Number of elements of `m` that differ from `v` (all channels).
int count_not(const cv::Mat& m, double v) {
  cv::Mat diff;
  // reshape(1) lays the channels out as separate elements, so every channel value is compared and
  // counted.
  cv::compare(m.reshape(1), v, diff, cv::CMP_NE);
  return cv::countNonZero(diff);
}

// Column and row views over the half-open range a .. b.
cv::Mat cols(const cv::Mat& m, int a, int b) { return m.colRange(a, b); }
cv::Mat rows(const cv::Mat& m, int a, int b) { return m.rowRange(a, b); }

TEST(FixSize, LetterboxesTheShortSide) {
  Tramble tr;
  // 200 rows, 100 columns: fx = 1.05, fy = 0.525 -> 105 x 52, 26 + 27 columns.
  cv::Mat tall(200, 100, CV_8UC3, cv::Scalar(10, 20, 30));
  // The default call gives 105 x 105 with a border of 255, as the checks below assume.
  cv::Mat out = tr.fix_size(tall);
  ASSERT_EQ(out.size(), cv::Size(105, 105));
  EXPECT_EQ(out.type(), CV_8UC3);
  // The border bands are columns 0 .. 25 and 78 .. 104, and the picture fills columns 26 .. 77.
  EXPECT_EQ(count_not(cols(out, 0, 26), 255), 0);
  EXPECT_EQ(count_not(cols(out, 78, 105), 255), 0);
  EXPECT_EQ(out.at<cv::Vec3b>(50, 26), cv::Vec3b(10, 20, 30));
  EXPECT_EQ(out.at<cv::Vec3b>(0, 77), cv::Vec3b(10, 20, 30));

  // 100 rows, 200 columns: 52 rows, 26 above and 27 below.
  cv::Mat wide(100, 200, CV_8UC3, cv::Scalar(1, 2, 3));
  out = tr.fix_size(wide);
  ASSERT_EQ(out.size(), cv::Size(105, 105));
  EXPECT_EQ(count_not(rows(out, 0, 26), 255), 0);
  EXPECT_EQ(count_not(rows(out, 78, 105), 255), 0);
  EXPECT_EQ(out.at<cv::Vec3b>(26, 0), cv::Vec3b(1, 2, 3));
  EXPECT_EQ(out.at<cv::Vec3b>(77, 104), cv::Vec3b(1, 2, 3));

  // Without fill, only the scaled 52-column picture comes back.
  out = tr.fix_size(tall, {105, 105}, false);
  EXPECT_EQ(out.size(), cv::Size(52, 105));

  // Non-square output and a border value of its own.
  out = tr.fix_size(wide, {60, 100}, true, 7);  // fx = 0.5 = fy * 5/6: 50 rows, 5 + 5
  // fix_size takes (height, width), so {60, 100} means 60 rows and 100 columns.
  ASSERT_EQ(out.size(), cv::Size(100, 60));
  EXPECT_EQ(count_not(rows(out, 0, 5), 7), 0);
  EXPECT_EQ(count_not(rows(out, 55, 60), 7), 0);
}

TEST(FixSize, PlainResizeAndSameArray) {
  Tramble tr;
  cv::Mat sq(50, 50, CV_8UC3, cv::Scalar(4, 5, 6));
  // Equal factors for a square image: a plain bicubic resize.
  cv::Mat out = tr.fix_size(sq, {105, 105});
  EXPECT_EQ(out.size(), cv::Size(105, 105));
  cv::Mat expect;
  cv::resize(sq, expect, cv::Size(105, 105), 0, 0, cv::INTER_CUBIC);
  EXPECT_EQ(cv::norm(out, expect, cv::NORM_INF), 0);

  cv::Mat im(30, 40, CV_8UC1, cv::Scalar(9));
  // No copy is made for {0, 0} or for an already matching {rows, cols}.
  EXPECT_EQ(tr.fix_size(im, {0, 0}).data, im.data);
  EXPECT_EQ(tr.fix_size(im, {30, 40}).data, im.data);
}

TEST(FixSize, GreyBorderAndBadSizes) {
  Tramble tr;
  cv::Mat grey(200, 100, CV_8UC1, cv::Scalar(0));
  // A single-channel image gets a single-value border. Columns 0 and 104 are border, and column 50
  // lies inside the picture.
  cv::Mat out = tr.fix_size(grey, {105, 105}, true, 99);
  ASSERT_EQ(out.type(), CV_8UC1);
  EXPECT_EQ(out.at<std::uint8_t>(0, 0), 99);
  EXPECT_EQ(out.at<std::uint8_t>(0, 104), 99);
  EXPECT_EQ(out.at<std::uint8_t>(0, 50), 0);

  cv::Mat line(1, 400, CV_8UC1, cv::Scalar(0));
  EXPECT_THROW(tr.fix_size(line), ValueError);  // scaled height truncates to 0
  // A negative height is refused.
  EXPECT_THROW(tr.fix_size(grey, {-5, 10}), ValueError);
  // An empty image with a real target size fails in need_pixels.
  EXPECT_THROW(tr.fix_size(cv::Mat(), {10, 10}), ZeroDivisionError);
}

TEST(CropIm, ViewOfTheInnerRegion) {
  Tramble tr;
  cv::Mat im(105, 105, CV_8UC3, cv::Scalar(0, 0, 0));
  cv::Mat all = tr.crop_im(im, {0, 0, 0, 0});
  EXPECT_EQ(all.size(), im.size());
  EXPECT_EQ(all.data, im.data);

  // 105 - 26 - 27 = 52 columns. The write through the view lands at column 26 of im.
  cv::Mat inner = tr.crop_im(im, {26, 0, 27, 0});
  EXPECT_EQ(inner.size(), cv::Size(52, 105));
  inner.at<cv::Vec3b>(3, 0) = cv::Vec3b(1, 2, 3);
  EXPECT_EQ(im.at<cv::Vec3b>(3, 26), cv::Vec3b(1, 2, 3));

  // 105 - 1 - 3 = 101 columns wide and 105 - 2 - 4 = 99 rows high.
  inner = tr.crop_im(im, {1, 2, 3, 4});
  EXPECT_EQ(inner.size(), cv::Size(101, 99));
  // Margins that meet or cross leave nothing.
  EXPECT_TRUE(tr.crop_im(im, {60, 0, 60, 0}).empty());
}

TEST(UnresizeIm, UndoesFixSize) {
  Tramble tr;
  cv::Mat tall(200, 100, CV_8UC3, cv::Scalar(10, 20, 30));
  cv::Mat boxed = tr.fix_size(tall);
  // {100, 200} is (width, height). The crop drops fix_size's 26 and 27 border columns before the
  // 52 x 105 picture is resized back.
  cv::Mat back = tr.unresize_im(boxed, {100, 200}, {26, 0, 27, 0});
  ASSERT_EQ(back.size(), cv::Size(100, 200));
  EXPECT_EQ(cv::norm(back, tall, cv::NORM_INF), 0);  // the white columns are gone
}

TEST(UnresizeIm, NegativeMarginsPadFirst) {
  Tramble tr;
  cv::Mat im(20, 30, CV_8UC1, cv::Scalar(0));
  // 10 columns of pad_val on each side, then a resize to the padded size.
  cv::Mat out = tr.unresize_im(im, {50, 20}, {-10, 0, -10, 0}, 77);
  ASSERT_EQ(out.size(), cv::Size(50, 20));
  // Padding 30 columns by 10 on each side already gives 50 x 20, so the bands keep their exact
  // values.
  EXPECT_EQ(count_not(cols(out, 0, 10), 77), 0);
  EXPECT_EQ(count_not(cols(out, 40, 50), 77), 0);
  EXPECT_EQ(count_not(cols(out, 10, 40), 0), 0);

  cv::Mat colour(20, 30, CV_8UC3, cv::Scalar(0, 0, 0));
  // Without pad_val the two added rows above and below are white on all three channels.
  out = tr.unresize_im(colour, {30, 24}, {0, -2, 0, -2});
  EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(out.at<cv::Vec3b>(23, 29), cv::Vec3b(255, 255, 255));

  // Default margins: a plain bicubic resize into a new image.
  cv::Mat expect;
  cv::resize(colour, expect, cv::Size(60, 40), 0, 0, cv::INTER_CUBIC);
  // Default margins all go through the padding branch with zero widths.
  out = tr.unresize_im(colour, {60, 40});
  EXPECT_EQ(cv::norm(out, expect, cv::NORM_INF), 0);
  out = tr.unresize_im(colour, {30, 20});
  // Even at the image's own size the result is a new buffer, unlike fix_size and resize_im.
  EXPECT_NE(out.data, colour.data);

  // A zero target width is refused, and so is a crop whose 15 + 15 margins leave no columns.
  EXPECT_THROW(tr.unresize_im(colour, {0, 20}), ValueError);
  EXPECT_THROW(tr.unresize_im(colour, {30, 20}, {15, 0, 15, 0}), ValueError);
}

// unresize_im crops through the instance.
struct CountingCrop : Tramble {
  // Mutable because crop_im is const.
  mutable int calls = 0;
  cv::Mat crop_im(const cv::Mat& im, std::array<std::int64_t, 4> crop_size) const override {
    ++calls;
    return Tramble::crop_im(im, crop_size);
  }
};

TEST(UnresizeIm, CropsThroughTheInstance) {
  CountingCrop tr;
  cv::Mat im(20, 30, CV_8UC1, cv::Scalar(0));
  // One positive margin takes the crop path; the all-zero margins on the next call go to padding,
  // so exactly one call is counted.
  tr.unresize_im(im, {10, 10}, {1, 0, 0, 0});
  tr.unresize_im(im, {10, 10}, {0, 0, 0, 0});
  EXPECT_EQ(tr.calls, 1);
}

TEST(ResizeIm, SameSizeAndEqualRatios) {
  Tramble tr;
  // resize_im takes (width, height), the reverse of fix_size.
  cv::Mat im(100, 200, CV_8UC3, cv::Scalar(1, 2, 3));  // 200 wide, 100 high
  auto r = tr.resize_im(im, {200, 100});
  EXPECT_EQ(r.im.data, im.data);
  EXPECT_EQ(r.scale, 1.0);
  EXPECT_EQ(r.pad, (Margins{0, 0, 0, 0}));

  // Ratios are equal at half size, so even an unknown mode passes.
  for (const char* mode : {"fit_pad", "fit_crop", "other"}) {
    r = tr.resize_im(im, {100, 50}, mode);
    EXPECT_EQ(r.im.size(), cv::Size(100, 50));
    EXPECT_EQ(r.scale, 0.5);
    EXPECT_EQ(r.pad, (Margins{0, 0, 0, 0}));
  }
}

TEST(ResizeIm, PadsAndCrops) {
  Tramble tr;
  // Column c holds the value c: the crop shows which columns survive.
  cv::Mat im(100, 200, CV_8UC1);
  // Column c holds the value c.
  for (int c = 0; c < 200; ++c) im.col(c).setTo(c);

  // fit_pad takes the smaller factor, 0.5, giving 100 x 50 with dh = 50 split 25 above and 25
  // below.
  auto r = tr.resize_im(im, {100, 100});
  EXPECT_EQ(r.scale, 0.5);
  EXPECT_EQ(r.pad, (Margins{0, 25, 0, 25}));
  ASSERT_EQ(r.im.size(), cv::Size(100, 100));
  EXPECT_EQ(count_not(rows(r.im, 0, 25), 255), 0);
  EXPECT_EQ(count_not(rows(r.im, 75, 100), 255), 0);

  // fit_crop takes the larger factor, 1.0, so the width stays 200 and 50 columns are cut from each
  // side.
  r = tr.resize_im(im, {100, 100}, "fit_crop");
  EXPECT_EQ(r.scale, 1.0);
  EXPECT_EQ(r.pad, (Margins{-50, 0, -50, 0}));
  ASSERT_EQ(r.im.size(), cv::Size(100, 100));
  EXPECT_EQ(cv::norm(r.im, im.colRange(50, 150), cv::NORM_INF), 0);
  EXPECT_EQ(r.im.type(), CV_8UC1);

  cv::Mat tall(200, 100, CV_8UC3, cv::Scalar(0, 0, 0));
  // A tall image is padded at the sides instead: 25 white columns on each.
  r = tr.resize_im(tall, {100, 100});
  EXPECT_EQ(r.pad, (Margins{25, 0, 25, 0}));
  EXPECT_EQ(r.im.at<cv::Vec3b>(50, 0), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(r.im.at<cv::Vec3b>(50, 99), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(r.im.at<cv::Vec3b>(50, 50), cv::Vec3b(0, 0, 0));
}

TEST(ResizeIm, OddDifferences) {
  Tramble tr;
  cv::Mat im(10, 10, CV_8UC1);
  cv::randu(im, 0, 200);
  // fit_pad, dh = 5: 2 rows above, 3 below; dw = 5: 2 left, 3 right.
  EXPECT_EQ(tr.resize_im(im, {15, 20}).pad, (Margins{0, 2, 0, 3}));
  EXPECT_EQ(tr.resize_im(im, {20, 15}).pad, (Margins{2, 0, 3, 0}));
  // fit_crop, dw = -5: 3 columns cut on the left, 2 on the right.
  auto r = tr.resize_im(im, {15, 20}, "fit_crop");
  EXPECT_EQ(r.pad, (Margins{-3, 0, -2, 0}));
  cv::Mat scaled;
  cv::resize(im, scaled, cv::Size(20, 20), 0, 0, cv::INTER_CUBIC);
  ASSERT_EQ(r.im.size(), cv::Size(15, 20));
  EXPECT_EQ(cv::norm(r.im, scaled.colRange(3, 18), cv::NORM_INF), 0);
  // And unresize_im takes the pad back as its crop.
  EXPECT_EQ(tr.unresize_im(r.im, {10, 10}, r.pad).size(), cv::Size(10, 10));
}

TEST(ResizeIm, Failures) {
  Tramble tr;
  cv::Mat im(10, 20, CV_8UC1, cv::Scalar(0));
  // fx = 0.75 and fy = 1.5 differ, so the mode is checked and refused.
  EXPECT_THROW(tr.resize_im(im, {15, 15}, "stretch"), ValueError);
  EXPECT_THROW(tr.resize_im(im, {0, 15}), ValueError);
  EXPECT_THROW(tr.resize_im(cv::Mat(), {15, 15}), ZeroDivisionError);
  // {0, 0} matches the empty image's own size and returns it before need_pixels runs.
  EXPECT_EQ(tr.resize_im(cv::Mat(), {0, 0}).im.empty(), true);
}

}  // namespace
}  // namespace mylo::tramble
