#include "mylo/basic/sarnet/npy.hpp"

#include <fmt/format.h>

#include <bit>
#include <cstring>

#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::sarnet {

namespace {

constexpr std::size_t kAlign = 64;
constexpr char kMagic[] = "\x93NUMPY\x01\x00";  // magic and version 1.0
constexpr std::size_t kPrefix = 6 + 2 + 2;      // magic, version, header length

std::string descr(const ElementType& t) {
  char kind = 'f';
  switch (t.kind) {
    case ElementKind::Bool:
      kind = 'b';
      break;
    case ElementKind::Unsigned:
      kind = 'u';
      break;
    case ElementKind::Signed:
      kind = 'i';
      break;
    case ElementKind::Float:
      kind = 'f';
      break;
    case ElementKind::Complex:
      kind = 'c';
      break;
  }
  const char order = t.size() == 1 ? '|' : (std::endian::native == std::endian::little ? '<' : '>');
  return fmt::format("{}{}{}", order, kind, t.size());
}

// The shape as the array library writes a tuple: "()", "(3,)", "(2, 3)".
std::string shape_text(const NdArray::Shape& shape) {
  if (shape.size() == 1) return fmt::format("({},)", shape[0]);
  return fmt::format("({})", fmt::join(shape, ", "));
}

}  // namespace

std::string npy_bytes(const NdArray& a) {
  std::string header = fmt::format("{{'descr': '{}', 'fortran_order': False, 'shape': {}, }}",
                                   descr(a.dtype()), shape_text(a.shape()));
  // Spaces, then a line feed; a header that ends exactly on the boundary
  // still gets a full row of spaces, as the array library writes it.
  const std::size_t pad = kAlign - (kPrefix + header.size() + 1) % kAlign;
  header.append(pad, ' ');
  header.push_back('\n');
  if (header.size() > 0xFFFF) throw ValueError("array header too long for an NPY 1.0 file");
  std::string out(kMagic, 8);
  out.push_back(static_cast<char>(header.size() & 0xFF));
  out.push_back(static_cast<char>(header.size() >> 8));
  out += header;
  out += a.bytes();
  return out;
}

std::string npy_bytes(double value) {
  NdArray a(element_type("float64"), {});
  std::memcpy(a.data(), &value, sizeof value);
  return npy_bytes(a);
}

std::string npy_bytes(std::int64_t value) {
  NdArray a(element_type("int64"), {});
  std::memcpy(a.data(), &value, sizeof value);
  return npy_bytes(a);
}

}  // namespace mylo::sarnet
