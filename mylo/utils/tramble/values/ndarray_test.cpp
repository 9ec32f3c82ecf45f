/*
 * Tests element-type lookup, shape counts and their overflow checks, arrays built from bytes by
 * copy or by adoption, OpenCV Mat views in both directions, and arrays held in a Value. Sharing is
 * checked by comparing data pointers and by writing through one view and reading through another.
 * Lifetime is checked by dropping the array while a Mat of it is kept.
 */
#include "mylo/utils/tramble/values/ndarray.hpp"

#include <gtest/gtest.h>

#include <complex>
#include <cstring>

namespace mylo {
namespace {

TEST(ElementTypeTest, ComplexTypesInTheTable) {
  EXPECT_EQ(element_type("complex64").size(), 8u);
  EXPECT_EQ(element_type("complex128").size(), 16u);
  EXPECT_EQ(element_type("complex64").kind, ElementKind::Complex);
  EXPECT_EQ(find_element_type("complex32"), nullptr);
  EXPECT_THROW(dtype_cv_depth("complex128"), ValueError);
  EXPECT_THROW(promote_types(element_type("complex64"), element_type("uint8")), ValueError);
}

TEST(NdArrayTest, ShapesAndCounts) {
  struct Case {
    NdArray::Shape shape;
    std::size_t count;
  };
  // A scalar shape has one element and any zero dimension none; int64 takes 8 bytes each, so
  // {2,3,4} is 24 elements, 192 bytes.
  for (const Case& c : {Case{{}, 1}, Case{{640}, 640}, Case{{2, 0, 3}, 0}, Case{{2, 3, 4}, 24}}) {
    NdArray a(element_type("int64"), c.shape);
    EXPECT_EQ(a.size(), c.count);
    EXPECT_EQ(a.nbytes(), 8 * c.count);
    EXPECT_EQ(a.shape(), c.shape);
  }
  EXPECT_THROW(NdArray(element_type("uint8"), {-1}), ValueError);
  // 2^40 times 2^40 is 2^80, past a 64-bit count, so it is refused; in the next case a zero
  // dimension makes the count 0 despite the 2^62 before it.
  EXPECT_THROW(shape_count({std::int64_t{1} << 40, std::int64_t{1} << 40}, 1), ValueError);
  EXPECT_EQ(shape_count({std::int64_t{1} << 62, 0}, 8), 0u);
}

TEST(NdArrayTest, FromBytesChecksTheCount) {
  const auto& u16 = element_type("uint16");
  NdArray a = NdArray::from_bytes(u16, {2}, std::string("\x01\x00\x02\x00", 4));
  EXPECT_EQ(reinterpret_cast<const std::uint16_t*>(a.data())[1], 2);
  // The length must match count times element size exactly: {3} needs 6 bytes, not 4, and a scalar
  // needs 2, not 3.
  EXPECT_THROW(NdArray::from_bytes(u16, {3}, std::string(4, '\0')), ValueError);
  EXPECT_THROW(NdArray::from_bytes(u16, {}, std::string(3, '\0')), ValueError);
}

// An array over a byte string it takes over: no copy of a long one, alive
// as long as any array or Mat view of it, checked like from_bytes.
TEST(NdArrayTest, AdoptBytes) {
  // 64*48*4 uint16 elements are 24576 bytes, exactly 6*4096.
  std::string text(6 * 4096, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7);
  const std::string copy = text;
  Value bytes = Value::bytes(std::move(text));
  const char* chars = bytes.as_bytes().data();
  cv::Mat view;
  {
    NdArray a = NdArray::adopt_bytes(element_type("uint16"), {64, 48, 4}, std::move(bytes));
    EXPECT_EQ(reinterpret_cast<const char*>(a.data()), chars);
    EXPECT_EQ(a.bytes(), copy);
    view = a.mat();
    a.data()[0] = 42;
  }
  // The write made through the array is still seen through the Mat after the array is gone.
  EXPECT_EQ(view.data[0], 42);
  EXPECT_EQ(view.total() * view.elemSize(), copy.size());

  const NdArray small = NdArray::adopt_bytes(element_type("uint8"), {3}, Value::bytes("abc"));
  EXPECT_EQ(small.bytes(), "abc");
  // Five uint16 need 10 bytes, so 4096 are refused; a text Value is the wrong type.
  EXPECT_THROW(NdArray::adopt_bytes(element_type("uint16"), {5}, Value::bytes(std::string(4096, 'x'))),
               ValueError);
  EXPECT_THROW(NdArray::adopt_bytes(element_type("uint8"), {1}, Value("a")), TypeError);
}

TEST(NdArrayTest, MatViewsShareTheElements) {
  NdArray rgb(element_type("uint8"), {2, 3, 3});
  cv::Mat m = rgb.mat();
  // The last dimension of a 3-d array becomes the channels: {2,3,3} is 2 rows, 3 columns, 3
  // channels, and pixel (1,2) channel 2 is byte (1*3+2)*3+2 = 17.
  EXPECT_EQ(m.type(), CV_8UC3);
  EXPECT_EQ(m.rows, 2);
  EXPECT_EQ(m.cols, 3);
  m.at<cv::Vec3b>(1, 2)[2] = 7;
  EXPECT_EQ(rgb.data()[17], 7);

  cv::Mat kept;
  {
    NdArray depth(element_type("uint16"), {2, 2});
    reinterpret_cast<std::uint16_t*>(depth.data())[3] = 1234;
    kept = depth.mat();
  }
  EXPECT_EQ(kept.at<std::uint16_t>(1, 1), 1234);  // the view keeps the buffer alive

  EXPECT_EQ(NdArray(element_type("float32"), {}).mat().size(), cv::Size(1, 1));
  // cv::Size is (width, height), so a 1-d array of 5 becomes one column of 5 rows.
  EXPECT_EQ(NdArray(element_type("float32"), {5}).mat().size(), cv::Size(1, 5));
  EXPECT_EQ(NdArray(element_type("int8"), {2, 3, 4, 5}).mat().dims, 4);
  EXPECT_TRUE(NdArray(element_type("uint8"), {0, 4}).mat().empty());
  EXPECT_THROW(NdArray(element_type("int64"), {2}).mat(), ValueError);
}

TEST(NdArrayTest, FromMat) {
  cv::Mat m(4, 5, CV_16UC3, cv::Scalar(1, 2, 3));
  NdArray a = NdArray::from_mat(m);
  EXPECT_EQ(a.shape(), (NdArray::Shape{4, 5, 3}));
  EXPECT_EQ(a.dtype().name, "uint16");
  EXPECT_EQ(a.data(), m.data);  // shared

  cv::Mat roi = m(cv::Rect(1, 1, 2, 2));
  NdArray b = NdArray::from_mat(roi);
  EXPECT_EQ(b.shape(), (NdArray::Shape{2, 2, 3}));
  EXPECT_EQ(reinterpret_cast<const std::uint16_t*>(b.data())[11], 3);
  EXPECT_TRUE(NdArray::from_mat(b.mat()).equals(b));
}

TEST(NdArrayTest, ValueHoldsItAndFieldsReadByName) {
  auto a = std::make_shared<NdArray>(element_type("bool"), NdArray::Shape{2, 1});
  Value v(a);
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(v.type_name(), "ndarray");
  auto back = v.as<NdArray>();
  EXPECT_EQ(back->get("shape"), Value::tuple({Value(2), Value(1)}));
  EXPECT_EQ(back->get("dtype"), Value("bool"));
  EXPECT_THROW(back->set("shape", Value(1)), AttributeError);
  // todict holds the two fields read above.
  EXPECT_EQ(back->todict().size(), 2u);

  Value c = v.deepcopy();
  auto copy = c.as<NdArray>();
  EXPECT_TRUE(copy->equals(*a));
  EXPECT_NE(copy->data(), a->data());
}

}  // namespace
}  // namespace mylo
