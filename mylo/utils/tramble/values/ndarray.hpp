// NdArray: an n-dimensional numeric array with an exact shape and any
// element type of the table in dtype.hpp, for what cv::Mat cannot hold
// (64-bit and unsigned 32-bit integers, booleans, complex numbers, 0-d
// arrays, more than two dimensions with an exact shape).
//
// The elements live in one shared buffer, row-major and in native byte
// order. Copying an NdArray shares the buffer; mat() and from_mat() convert
// to and from cv::Mat without copying the elements. An NdArray is a
// BasDataObj, so a Value holds it; `shape` and `dtype` read by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "mylo/utils/tramble/values/basdataobj.hpp"
#include "mylo/utils/tramble/values/dtype.hpp"
#include "mylo/utils/tramble/values/export.hpp"

namespace mylo {

class MYLO_API NdArray : public tramble::BasDataObj {
 public:
  using Shape = std::vector<std::int64_t>;

  // A zero-dimensional "float64" array holding 0.
  NdArray();
  // A fresh array of `shape`, every element zero. ValueError for a negative
  // dimension or a size beyond the address space.
  NdArray(const ElementType& dtype, Shape shape);
  // A fresh array of `shape` whose element bytes are `bytes`. ValueError
  // when the length of `bytes` is not the element count times the element
  // size (negative dimensions and overflowing products included).
  static NdArray from_bytes(const ElementType& dtype, Shape shape, std::string_view bytes);
  // The same over the element bytes of the byte string `bytes` without a
  // copy: the array keeps the byte string alive and its elements are the
  // string's characters, so the caller must hold no other copy of `bytes`
  // (a decoded message hands its byte strings over this way). Short byte
  // strings are copied. ValueError as from_bytes, TypeError when `bytes`
  // is not a byte string.
  static NdArray adopt_bytes(const ElementType& dtype, Shape shape, Value bytes);
  // The elements of `m` as an array of its shape: (rows, cols) for one
  // channel, (rows, cols, channels) for several; n-dimensional arrays keep
  // their sizes, with the channels last when there are several. Shares the
  // elements of a continuous `m`, copies the others.
  static NdArray from_mat(const cv::Mat& m);

  const ElementType& dtype() const noexcept { return *dtype_; }
  const Shape& shape() const noexcept { return shape_; }
  std::size_t ndim() const noexcept { return shape_.size(); }
  std::size_t size() const noexcept { return count_; }  // element count
  std::size_t nbytes() const noexcept { return count_ * dtype_->size(); }
  const unsigned char* data() const noexcept { return data_; }
  unsigned char* data() noexcept { return data_; }
  // The element bytes (never a null pointer, also when empty).
  std::string_view bytes() const noexcept {
    return data_ ? std::string_view(reinterpret_cast<const char*>(data_), nbytes()) : std::string_view("", 0);
  }

  // A cv::Mat over the same elements (no copy; it keeps them alive):
  // 0-d arrays as 1x1, (n) as n x 1, (rows, cols), (rows, cols, channels)
  // with up to CV_CN_MAX channels, other shapes as n-dimensional arrays.
  // ValueError for element types cv::Mat cannot hold and for shapes it
  // cannot describe.
  cv::Mat mat() const;

  // Same element type, shape and element bytes.
  bool equals(const NdArray& other) const noexcept;

  std::string class_name() const override { return "ndarray"; }
  std::shared_ptr<BasDataObj> clone() const override { return std::make_shared<NdArray>(*this); }
  std::shared_ptr<BasDataObj> deepcopy(DeepCopyMemo& memo) const override;
  bool has(std::string_view name) const override;
  Value get(std::string_view name) const override;
  // `shape` and `dtype` cannot be set (AttributeError).
  void set(std::string_view name, Value value) override;
  Value todict() const override;

 private:
  // An array of `shape` over the buffer of `nbytes` bytes that
  // make_owner() returns, called once the shape is known to need exactly
  // that many; ValueError otherwise.
  template <class MakeOwner>
  static NdArray over(const ElementType& dtype, Shape shape, std::size_t nbytes, MakeOwner&& make_owner);
  // The buffer is held by a cv::Mat (shared reference count), so mat() can
  // hand out views that keep it alive.
  cv::Mat owner_;
  unsigned char* data_ = nullptr;
  const ElementType* dtype_;
  Shape shape_;
  std::size_t count_ = 1;
};

// Element count of `shape`, or ValueError when a dimension is negative or the
// count of bytes (times `element_size`) overflows.
MYLO_API std::size_t shape_count(const NdArray::Shape& shape, std::size_t element_size);

}  // namespace mylo
