// Element types of arrays, named as the numeric array library names them
// ("uint8", "int16", "float32", "complex64", ...): the one table of names,
// widths, OpenCV depths and full integer ranges of the library.
#pragma once

#include <cstddef>
#include <opencv2/core.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "mylo/utils/tramble/values/export.hpp"

namespace mylo {

// Complex: a pair of floats of half the width, real part first.
enum class ElementKind { Bool, Unsigned, Signed, Float, Complex };

struct MYLO_API ElementType {
  std::string_view name;
  ElementKind kind;
  int bits;  // width of one element
  // OpenCV depth (CV_8U, ...), or -1 when cv::Mat cannot hold the type
  // (bool, uint32, int64, uint64).
  int cv_depth;
  // Full range of an integer type: its smallest and largest value (the
  // 64-bit ends as the nearest doubles). Both 0 for bool and floats.
  double lowest, highest;

  bool is_integer() const { return kind == ElementKind::Unsigned || kind == ElementKind::Signed; }
  std::size_t size() const { return static_cast<std::size_t>(bits / 8); }  // bytes per element
};

// The type called `name` (nullptr for a name that is no element type).
MYLO_API const ElementType* find_element_type(std::string_view name) noexcept;
// The type called `name`; TypeError for a name that is no element type.
MYLO_API const ElementType& element_type(std::string_view name);
// The type of an OpenCV depth (CV_8U ... CV_16F). ValueError for other depths.
MYLO_API const ElementType& element_type_of_depth(int cv_depth);
// Name of the element type of `m` ("uint8" for CV_8UC3).
MYLO_API std::string_view dtype_name(const cv::Mat& m);
// (lowest, highest) of an integer type; ValueError for bool and floats,
// TypeError for an unknown name.
MYLO_API std::pair<double, double> dtype_range(std::string_view name);
// OpenCV depth of the type; ValueError for types cv::Mat cannot hold,
// TypeError for an unknown name.
MYLO_API int dtype_cv_depth(std::string_view name);
// The smallest type that holds every value of both, as the array library
// promotes mixed types in a concatenation (uint8 with int8 gives int16,
// int32 with float32 gives float64). Types cv::Mat holds only (ValueError
// for complex types).
MYLO_API const ElementType& promote_types(const ElementType& a, const ElementType& b);

}  // namespace mylo
