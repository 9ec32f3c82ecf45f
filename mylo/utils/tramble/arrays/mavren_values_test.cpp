/*
 * Pins down by exact values the element arithmetic of Mavren's reval, truncate, scale_val and
 * convert_dtype, and of the dtype helpers they use. A window is given as {in_min, in_max, out_min,
 * out_max}, and expected values are worked by hand from (v - in_min) / (in_max - in_min) *
 * (out_max - out_min) + out_min. Edge cases cover crossed and empty windows, NaN, results beyond
 * the target type, views, channels and invalid locations. One test checks that arrays large enough
 * for the lookup-table path agree with small pieces mapped element by element.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mylo/utils/tramble/arrays/mavren.hpp"
#include "mylo/utils/tramble/values/dtype.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::tramble {
namespace {

// A one-row array of the given values and element type.
template <class T>
cv::Mat row_of(std::initializer_list<T> values) {
  // The vector constructor with copy true gives an owning N x 1 column, and reshape(1, 1) views it
  // as one row of N elements.
  return cv::Mat(std::vector<T>(values), true).reshape(1, 1);
}

TEST(Reval, DepthWindowToUint8) {
  const cv::Mat depth = row_of<std::uint16_t>({0, 299, 300, 301, 480, 750, 1199, 1200, 65535});
  const cv::Mat before = depth.clone();
  // Worked example: 480 gives (480-300)/900*245+5 = 54, and 750 gives 127.5, held as 127. Values 0
  // and 65535 are clamped to 300 and 1200 first, giving 5 and 250.
  cv::Mat out = Mavren().reval(depth, {300, 1200, 5, 250}, {}, "uint8");
  ASSERT_EQ(out.type(), CV_8UC1);
  const std::vector<int> want = {5, 5, 5, 5, 54, 127, 249, 250, 250};
  for (int i = 0; i < out.cols; ++i)
    EXPECT_EQ(out.at<std::uint8_t>(0, i), want[i]) << depth.at<std::uint16_t>(0, i);
  EXPECT_EQ(cv::norm(depth, before, cv::NORM_INF), 0);  // input untouched
}

TEST(Reval, DefaultWindowWithoutType) {
  const cv::Mat depth = row_of<std::uint16_t>({0, 300, 650, 1000, 5000});
  // The expected values put 300 at 0, 650 at 0.5 and 1000 at 1, clamping the rest. With no type
  // given, an integer input comes back as float64.
  cv::Mat out = Mavren().reval(depth);
  ASSERT_EQ(out.type(), CV_64FC1);
  const std::vector<double> want = {0.0, 0.0, 0.5, 1.0, 1.0};
  for (int i = 0; i < out.cols; ++i) EXPECT_DOUBLE_EQ(out.at<double>(0, i), want[i]);
  // A floating-point map keeps its own type.
  EXPECT_EQ(Mavren().reval(cv::Mat(2, 2, CV_32F, cv::Scalar(650))).type(), CV_32FC1);
}

TEST(Reval, InvalidLocationsBecomeZeroAfterMapping) {
  cv::Mat depth(3, 3, CV_16U, cv::Scalar(750));
  cv::Mat mask = cv::Mat::zeros(3, 3, CV_8U);
  mask.at<std::uint8_t>(1, 2) = 1;
  cv::Mat out = Mavren().reval(depth, {300, 1200, 5, 250}, mask, "uint8");
  EXPECT_EQ(out.at<std::uint8_t>(1, 2), 0);
  EXPECT_EQ(out.at<std::uint8_t>(0, 0), 127);
  EXPECT_EQ(cv::countNonZero(out == 0), 1);

  // Positions per axis, a negative one counting from the end.
  out = Mavren().reval(depth, {300, 1200, 5, 250}, Mavren::Positions{{0, -1}, {0, 1}}, "uint8");
  EXPECT_EQ(out.at<std::uint8_t>(0, 0), 0);
  EXPECT_EQ(out.at<std::uint8_t>(2, 1), 0);
  EXPECT_EQ(cv::countNonZero(out == 0), 2);
  // One list only: whole rows.
  out = Mavren().reval(depth, {300, 1200, 5, 250}, Mavren::Positions{{1}}, "uint8");
  EXPECT_EQ(cv::countNonZero(out.row(1)), 0);
  EXPECT_EQ(cv::countNonZero(out), 6);

  // In order: row 3 is past the end, the lists differ in length, there are more lists than axes,
  // the mask has the wrong shape, and the mask is not uint8.
  EXPECT_THROW(Mavren().reval(depth, {300, 1200, 5, 250}, Mavren::Positions{{3}, {0}}), IndexError);
  EXPECT_THROW(Mavren().reval(depth, {300, 1200, 5, 250}, Mavren::Positions{{0, 1}, {0}}), IndexError);
  EXPECT_THROW(Mavren().reval(depth, {300, 1200, 5, 250}, Mavren::Positions{{0}, {0}, {0}}), IndexError);
  EXPECT_THROW(Mavren().reval(depth, {300, 1200, 5, 250}, cv::Mat(cv::Mat::zeros(3, 4, CV_8U))), IndexError);
  EXPECT_THROW(Mavren().reval(depth, {300, 1200, 5, 250}, cv::Mat(cv::Mat::zeros(3, 3, CV_32F))), TypeError);
}

TEST(Reval, WindowEdgeCases) {
  const cv::Mat v = row_of<std::int16_t>({-5, 0, 7, 100});
  // Crossed window: every element becomes out_max.
  cv::Mat out = Mavren().reval(v, {50, 10, 5, 250});
  for (int i = 0; i < out.cols; ++i) EXPECT_EQ(out.at<double>(0, i), 250.0);
  // Empty window: out_min, not NaN.
  out = Mavren().reval(v, {7, 7, 5, 250});
  for (int i = 0; i < out.cols; ++i) EXPECT_EQ(out.at<double>(0, i), 5.0);
  out = Mavren().reval(v, {7, 7, 5, 250}, {}, "uint8");
  for (int i = 0; i < out.cols; ++i) EXPECT_EQ(out.at<std::uint8_t>(0, i), 5);
  // An 8-bit signed element minus -128 does not wrap.
  out = Mavren().reval(row_of<std::int8_t>({127, -128}), {-128, 127, 0, 255}, {}, "uint8");
  EXPECT_EQ(out.at<std::uint8_t>(0, 0), 255);
  EXPECT_EQ(out.at<std::uint8_t>(0, 1), 0);
  // A fractional bound stored into an integer array loses its fraction:
  // 10 is clamped to 20 (not 20.5), which maps below out_min.
  out = Mavren().reval(row_of<std::uint8_t>({10}), {20.5, 30.5, 0, 10});
  EXPECT_DOUBLE_EQ(out.at<double>(0, 0), ((20 - 20.5) / 10.0) * 10 + 0);
}

TEST(Reval, NonFiniteAndOutOfRangeResults) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  cv::Mat v = row_of<double>({nan, 1e6, -1e6});
  // 1e6 is clamped to 10, while NaN fails both clamp comparisons and passes the map unchanged.
  cv::Mat f = Mavren().reval(v, {0, 10, 0, 10});
  EXPECT_TRUE(std::isnan(f.at<double>(0, 0)));  // NaN is neither clamped nor mapped away
  // Stored into an integer type: NaN gives 0, values outside the range are
  // held at its ends.
  cv::Mat u = Mavren().reval(v, {-1e6, 1e6, -1000, 1000}, {}, "uint8");
  EXPECT_EQ(u.at<std::uint8_t>(0, 0), 0);
  EXPECT_EQ(u.at<std::uint8_t>(0, 1), 255);
  EXPECT_EQ(u.at<std::uint8_t>(0, 2), 0);
  EXPECT_THROW(Mavren().reval(v, {0, 1, 0, 1}, {}, "int64"), ValueError);
  EXPECT_THROW(Mavren().reval(v, {0, 1, 0, 1}, {}, "pixel"), TypeError);
}

TEST(Reval, ViewsAndMultiChannelArrays) {
  cv::Mat big(6, 8, CV_16UC3, cv::Scalar(300, 750, 1200));
  // A 4 x 3 view into an 8-column array is not continuous, yet the result is a new array of the
  // view's size.
  cv::Mat view = big(cv::Rect(1, 1, 4, 3));
  cv::Mat out = Mavren().reval(view, {300, 1200, 5, 250}, {}, "uint8");
  ASSERT_EQ(out.type(), CV_8UC3);
  ASSERT_EQ(out.size(), cv::Size(4, 3));
  // Each channel maps on its own: 300, 750 and 1200 give 5, 127 and 250.
  EXPECT_EQ(out.at<cv::Vec3b>(2, 3), cv::Vec3b(5, 127, 250));
  EXPECT_TRUE(Mavren().reval(cv::Mat(), {0, 1, 0, 1}).empty());
}

// Arrays of 8- and 16-bit integers large enough to go through a table of
// every input value give what the element-wise path gives on small pieces.
TEST(Reval, LargeSmallIntegerArraysMatchTheElementWisePath) {
  struct Case {
    int depth;
    Mavren::ScaleParams window;
    std::optional<std::string_view> type;
  };
  // The cases cover a uint8 target, fractional bounds into float64, int16 into uint16, an empty
  // window into int8, a crossed fractional window into float32, and the full int8 range.
  const Case cases[] = {
      {CV_16U, {300, 1200, 5, 250}, "uint8"},    {CV_16U, {300.5, 1200.25, -3, 7}, std::nullopt},
      {CV_16S, {-100, 900, 0, 65535}, "uint16"}, {CV_16S, {7, 7, 5, 250}, "int8"},
      {CV_8U, {20.5, 10, 0, 1}, "float32"},      {CV_8S, {-128, 127, 0, 255}, "uint8"},
  };
  for (const auto& c : cases) {
    // Each row holds every bit pattern once; writing through unsigned pointers also fills signed
    // depths with their negative values.
    const int values = CV_ELEM_SIZE1(c.depth) == 1 ? 256 : 65536;
    cv::Mat all(4, values, CV_MAKETYPE(c.depth, 1));
    for (int r = 0; r < all.rows; ++r)
      for (int i = 0; i < values; ++i) {
        if (CV_ELEM_SIZE1(c.depth) == 1)
          all.ptr<std::uint8_t>(r)[i] = static_cast<std::uint8_t>(i);
        else
          all.ptr<std::uint16_t>(r)[i] = static_cast<std::uint16_t>(i);
      }
    cv::Mat mask = cv::Mat::zeros(all.size(), CV_8U);
    mask.at<std::uint8_t>(3, 17) = 1;
    // 4 rows of 256 or 65536 values is at least twice the count of possible values, which sends
    // the whole array through the table. Each 64-element piece stays below that size and is mapped
    // element by element.
    const cv::Mat whole = Mavren().reval(all, c.window, mask, c.type);
    for (int r = 0; r < all.rows; ++r)
      for (int i = 0; i < values; i += 64) {
        cv::Mat piece = Mavren().reval(all.row(r).colRange(i, i + 64), c.window, {}, c.type);
        cv::Mat got = whole.row(r).colRange(i, i + 64).clone();
        // The whole array had element (3,17) zeroed, so the matching piece is zeroed there before
        // comparing.
        if (r == 3 && i == 0) piece.setTo(0, cv::Mat(mask.row(3).colRange(0, 64)));
        ASSERT_EQ(got.type(), piece.type());
        ASSERT_EQ(cv::norm(got, piece, cv::NORM_INF), 0) << "depth " << c.depth << " at " << r << "," << i;
      }
  }
}

TEST(Truncate, Numbers) {
  Mavren m;
  // Below vmin gives vmin, above vmax gives vmax, and crossed bounds leave the value alone.
  EXPECT_EQ(m.truncate(-3, 0, 640), 0);
  EXPECT_EQ(m.truncate(700, 0, 640), 640);
  EXPECT_EQ(m.truncate(12, 0, 640), 12);
  EXPECT_EQ(m.truncate(12, 10, 5), 12);  // crossed bounds: unchanged
  EXPECT_EQ(m.truncate(7), 7);
  EXPECT_EQ(m.truncate(7, std::nullopt, 5), 5);
  EXPECT_EQ(m.truncate(3.5, 4.0), 4.0);
  EXPECT_TRUE(std::isnan(m.truncate(std::nan(""), 0.0, 1.0)));
}

TEST(Truncate, Arrays) {
  Mavren m;
  const cv::Mat a = row_of<std::int32_t>({1, 5, 9});
  auto values = [](const cv::Mat& x) { return std::vector<int>(x.begin<int>(), x.end<int>()); };
  EXPECT_EQ(values(m.truncate(a, 3)), (std::vector<int>{3, 5, 9}));
  EXPECT_EQ(values(m.truncate(a, std::nullopt, 6)), (std::vector<int>{1, 5, 6}));
  EXPECT_EQ(values(m.truncate(a, 3, 6)), (std::vector<int>{3, 5, 6}));
  // With vmin above vmax, a copy comes back with nothing clamped; the input itself stays
  // unchanged.
  EXPECT_EQ(values(m.truncate(a, 6, 3)), (std::vector<int>{1, 5, 9}));
  EXPECT_EQ(values(m.truncate(a)), (std::vector<int>{1, 5, 9}));
  EXPECT_EQ(values(a), (std::vector<int>{1, 5, 9}));
  // Only an upper bound; a fractional bound loses its fraction in an integer array.
  cv::Mat u = m.truncate(row_of<std::uint16_t>({100, 300, 65535}), std::nullopt, 255.7);
  EXPECT_EQ(u.type(), CV_16UC1);
  EXPECT_EQ(u.at<std::uint16_t>(0, 0), 100);
  EXPECT_EQ(u.at<std::uint16_t>(0, 1), 255);
  EXPECT_EQ(u.at<std::uint16_t>(0, 2), 255);
  cv::Mat f = m.truncate(row_of<float>({std::nanf(""), -2.f}), 0.0, 1.0);
  EXPECT_TRUE(std::isnan(f.at<float>(0, 0)));
  EXPECT_EQ(f.at<float>(0, 1), 0.f);
}

TEST(ScaleVal, ForwardAndInverse) {
  Mavren m;
  EXPECT_DOUBLE_EQ(m.scale_val(0.5, {0, 1, 100, 200}), 150.0);
  EXPECT_DOUBLE_EQ(m.scale_val(150, {0, 1, 100, 200}, true), 0.5);
  // (-1-0)/1*100+100 = 0, because the scalar form does not clamp to the input window.
  EXPECT_DOUBLE_EQ(m.scale_val(-1, {0, 1, 100, 200}), 0.0);  // not clamped
  // The input window 3 to 3 divides by zero. With inverse true, the output window 3 to 3 becomes
  // the input window and fails the same way.
  EXPECT_THROW(m.scale_val(1, {3, 3, 0, 1}), ZeroDivisionError);
  EXPECT_THROW(m.scale_val(1, {0, 1, 3, 3}, true), ZeroDivisionError);

  cv::Mat a = m.scale_val(row_of<std::uint8_t>({0, 2}), {0, 1, 100, 200});
  ASSERT_EQ(a.type(), CV_64FC1);
  EXPECT_EQ(a.at<double>(0, 1), 300.0);
  cv::Mat back = m.scale_val(a, {0, 1, 100, 200}, true);
  EXPECT_EQ(back.at<double>(0, 1), 2.0);
  // The array form does not raise on an empty window: 1 gives -2/0 = -inf and 3 gives 0/0 = NaN,
  // kept in float32.
  cv::Mat z = m.scale_val(row_of<float>({1.f, 3.f}), {3, 3, 0, 1});
  EXPECT_EQ(z.type(), CV_32FC1);
  EXPECT_TRUE(std::isinf(z.at<float>(0, 0)));
  EXPECT_TRUE(std::isnan(z.at<float>(0, 1)));
}

TEST(ConvertDtype, FullRangeTables) {
  Mavren m;
  struct Case {
    cv::Mat in;
    const char* to;
    std::vector<double> want;
  };
  // Full source range onto full target range, with the fraction cut: 65534*255/65535 is just under
  // 255 and gives 254, 257 gives exactly 1, 1*65535/255 = 257, int8 -1 gives 127, and uint8 128
  // into int16 gives 128*65535/255 - 32768 = 128.
  const Case cases[] = {
      {row_of<std::uint16_t>({65535, 65534, 257, 256, 0}), "uint8", {255, 254, 1, 0, 0}},
      {row_of<std::uint8_t>({0, 1, 2, 255}), "uint16", {0, 257, 514, 65535}},
      {row_of<std::int8_t>({-128, -1, 0, 127}), "uint8", {0, 127, 128, 255}},
      {row_of<std::uint8_t>({0, 128, 255}), "int16", {-32768, 128, 32767}},
  };
  for (const auto& c : cases) {
    cv::Mat out = m.convert_dtype(c.in, c.to);
    ASSERT_EQ(dtype_name(out), c.to);
    cv::Mat d;
    out.convertTo(d, CV_64F);
    EXPECT_EQ(std::vector<double>(d.begin<double>(), d.end<double>()), c.want) << c.to;
  }
}

TEST(ConvertDtype, SameTypeIsTheSameArray) {
  cv::Mat im(4, 4, CV_8UC3, cv::Scalar::all(9));
  cv::Mat out = Mavren().convert_dtype(im, "uint8");
  // A same-type request returns the input itself, sharing its data, so a write through the result
  // shows in im.
  EXPECT_EQ(out.data, im.data);
  out.at<cv::Vec3b>(0, 0) = cv::Vec3b(1, 2, 3);
  EXPECT_EQ(im.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 3));
}

TEST(ConvertDtype, ChannelsAndRefusedTypes) {
  cv::Mat im(2, 3, CV_16UC3, cv::Scalar(65535, 257, 0));
  cv::Mat out = Mavren().convert_dtype(im, "uint8");
  ASSERT_EQ(out.type(), CV_8UC3);
  ASSERT_EQ(out.size(), im.size());
  EXPECT_EQ(out.at<cv::Vec3b>(1, 2), cv::Vec3b(255, 1, 0));

  Mavren m;
  // ValueError is expected for float targets and sources, bool, int64 and uint32; TypeError is
  // expected only for the unknown name pixel.
  EXPECT_THROW(m.convert_dtype(im, "float32"), ValueError);
  EXPECT_THROW(m.convert_dtype(cv::Mat(1, 1, CV_32F), "uint8"), ValueError);
  EXPECT_THROW(m.convert_dtype(im, "bool"), ValueError);
  EXPECT_THROW(m.convert_dtype(im, "int64"), ValueError);
  EXPECT_THROW(m.convert_dtype(im, "uint32"), ValueError);
  EXPECT_THROW(m.convert_dtype(im, "pixel"), TypeError);
}

TEST(ElementTypes, NamesRangesAndPromotion) {
  EXPECT_EQ(dtype_name(cv::Mat(1, 1, CV_8UC3)), "uint8");
  EXPECT_EQ(dtype_name(cv::Mat(1, 1, CV_16F)), "float16");
  EXPECT_EQ(dtype_range("int8"), std::make_pair(-128.0, 127.0));
  EXPECT_EQ(dtype_range("uint32"), std::make_pair(0.0, 4294967295.0));
  EXPECT_THROW(dtype_range("float64"), ValueError);
  EXPECT_THROW(dtype_cv_depth("bool"), ValueError);
  EXPECT_EQ(dtype_cv_depth("int32"), CV_32S);
  auto promote = [](const char* a, const char* b) {
    return std::string(promote_types(element_type(a), element_type(b)).name);
  };
  // Each result is the smallest listed type that holds both inputs: uint16 with int8 needs int32,
  // and int32 with float32 needs float64.
  EXPECT_EQ(promote("uint8", "int8"), "int16");
  EXPECT_EQ(promote("uint16", "int8"), "int32");
  EXPECT_EQ(promote("uint8", "int16"), "int16");
  EXPECT_EQ(promote("uint8", "uint16"), "uint16");
  EXPECT_EQ(promote("uint8", "float16"), "float16");
  EXPECT_EQ(promote("int16", "float16"), "float32");
  EXPECT_EQ(promote("int32", "float32"), "float64");
  EXPECT_EQ(promote("float32", "float64"), "float64");
}

}  // namespace
}  // namespace mylo::tramble
