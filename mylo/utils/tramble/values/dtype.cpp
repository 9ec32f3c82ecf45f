/*
 * One table holds each element type's name, kind, width, OpenCV depth and integer range. Lookups
 * scan it by name, by OpenCV depth, or, internally, by kind and width. The range and depth queries
 * reject the types unsuited to them, and promote_types chooses a common type by kind and width.
 */
#include "mylo/utils/tramble/values/dtype.hpp"

#include <algorithm>

#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo {

namespace {

using K = ElementKind;

constexpr ElementType kTypes[] = {
    {"bool", K::Bool, 8, -1, 0, 0},
    {"uint8", K::Unsigned, 8, CV_8U, 0, 255},
    {"int8", K::Signed, 8, CV_8S, -128, 127},
    {"uint16", K::Unsigned, 16, CV_16U, 0, 65535},
    {"int16", K::Signed, 16, CV_16S, -32768, 32767},
    {"uint32", K::Unsigned, 32, -1, 0, 4294967295.0},
    {"int32", K::Signed, 32, CV_32S, -2147483648.0, 2147483647},
    {"uint64", K::Unsigned, 64, -1, 0, 18446744073709551615.0},
    {"int64", K::Signed, 64, -1, -9223372036854775808.0, 9223372036854775807.0},
    {"float16", K::Float, 16, CV_16F, 0, 0},
    {"float32", K::Float, 32, CV_32F, 0, 0},
    {"float64", K::Float, 64, CV_64F, 0, 0},
    {"complex64", K::Complex, 64, -1, 0, 0},
    {"complex128", K::Complex, 128, -1, 0, 0},
};

const ElementType& find(ElementKind kind, int bits) {
  for (const auto& t : kTypes)
    if (t.kind == kind && t.bits == bits) return t;
  throw TypeError("no element type of " + std::to_string(bits) + " bits of that kind");
}

}  // namespace

const ElementType* find_element_type(std::string_view name) noexcept {
  for (const auto& t : kTypes)
    if (t.name == name) return &t;
  return nullptr;
}

const ElementType& element_type(std::string_view name) {
  if (const ElementType* t = find_element_type(name)) return *t;
  throw TypeError("data type '" + std::string(name) + "' not understood");
}

const ElementType& element_type_of_depth(int cv_depth) {
  // Requiring cv_depth >= 0 keeps -1 from matching the entries cv::Mat cannot hold, so -1 throws
  // like any other unknown depth.
  for (const auto& t : kTypes)
    if (t.cv_depth >= 0 && t.cv_depth == cv_depth) return t;
  throw ValueError("unsupported array depth " + std::to_string(cv_depth));
}

// Only the depth counts; the channel count is ignored.
std::string_view dtype_name(const cv::Mat& m) { return element_type_of_depth(m.depth()).name; }

std::pair<double, double> dtype_range(std::string_view name) {
  const ElementType& t = element_type(name);
  // bool is rejected here although its range fields are set, since its kind is Bool.
  if (!t.is_integer()) throw ValueError("Invalid integer data type '" + std::string(name) + "'.");
  return {t.lowest, t.highest};
}

int dtype_cv_depth(std::string_view name) {
  const ElementType& t = element_type(name);
  if (t.cv_depth < 0)
    throw ValueError("arrays of element type '" + std::string(name) + "' are not supported");
  return t.cv_depth;
}

const ElementType& promote_types(const ElementType& a, const ElementType& b) {
  if (a.kind == K::Complex || b.kind == K::Complex)
    throw ValueError("complex element types do not mix with image arrays");
  if (a.name == b.name) return a;
  // bool gives way to any other type: bool with int16 is int16.
  if (a.kind == K::Bool) return b;
  if (b.kind == K::Bool) return a;
  // The same kind keeps the wider type: int8 with int32 is int32.
  if (a.kind == b.kind) return a.bits >= b.bits ? a : b;
  if (a.kind == K::Float || b.kind == K::Float) {
    const ElementType& f = a.kind == K::Float ? a : b;
    const ElementType& i = a.kind == K::Float ? b : a;
    // Bits of a float that holds every value of the integer type.
    const int need = i.bits == 8 ? 16 : i.bits == 16 ? 32 : 64;
    return find(K::Float, std::max(f.bits, need));
  }
  const ElementType& u = a.kind == K::Unsigned ? a : b;
  const ElementType& s = a.kind == K::Unsigned ? b : a;
  // A wider signed type holds every unsigned value: uint16 with int32 is int32. Otherwise the
  // signed type of twice the unsigned width: uint8 with int8 is int16, and uint32 with int16 is
  // int64.
  if (s.bits > u.bits) return s;
  // No signed type is wider than 64 bits, so uint64 with any signed type becomes float64.
  if (u.bits == 64) return find(K::Float, 64);
  return find(K::Signed, u.bits * 2);
}

}  // namespace mylo
