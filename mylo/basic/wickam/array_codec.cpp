/*
 * Writes and reads fixed-header array bytes and the array byte dictionary. Writing builds a header
 * from the element type name and shape, fills it with "$" to kArrayHeaderSize and appends the
 * element bytes. Reading takes the text before the first "$", splits it at "_" into a type name
 * and decimal dimensions, and hands type, shape and the remaining bytes to NdArray::from_bytes.
 * The dictionary form carries the same three parts under named keys.
 */
#include "mylo/basic/wickam/array_codec.hpp"

#include <charconv>
#include <string>

#include "mylo/basic/wickam/internal/codec.hpp"
#include "mylo/basic/wickam/message.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::wickam {

namespace {

// The header text of `a`: the element type name and "_<length>" per dimension.
std::string header_text(const NdArray& a) {
  std::string text(a.dtype().name);
  // Twenty-four bytes hold any int64 in decimal, sign included.
  char buf[24];
  for (std::int64_t d : a.shape()) {
    text += '_';
    text.append(buf, std::to_chars(buf, buf + sizeof buf, d).ptr);
  }
  // At least one "$" must follow the text, because the reader ends it at the first "$":
  // "uint8_480_640_3" (15 characters) gets 17 "$", while a 32-character text is refused.
  if (text.size() >= kArrayHeaderSize)
    throw ValueError("array header '" + text + "' does not fit in " + std::to_string(kArrayHeaderSize) +
                     " bytes with its filling");
  return text;
}

// One dimension field of a header: decimal digits only.
std::int64_t dimension(std::string_view field) {
  if (field.empty()) throw ValueError("array header has an empty dimension");
  // Only digits pass, so "-1", "+1", "0x1" and " 1" are refused here, before from_chars could
  // accept a leading minus.
  for (char c : field)
    if (c < '0' || c > '9')
      throw ValueError("array header dimension '" + std::string(field) + "' is not decimal");
  std::int64_t d = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), d);
  // An out-of-range parse, such as twenty nines, becomes the "too large" error.
  if (ec != std::errc() || end != field.data() + field.size())
    throw ValueError("array header dimension '" + std::string(field) + "' is too large");
  return d;
}

const ElementType& type_named(std::string_view name) {
  const ElementType* type = find_element_type(name);
  if (!type) throw ValueError("'" + std::string(name) + "' is no element type");
  return *type;
}

}  // namespace

std::string ndarray2bytes(const NdArray& mat) {
  const std::string text = header_text(mat);
  std::string out;
  out.reserve(kArrayHeaderSize + mat.nbytes());
  out += text;
  out.append(kArrayHeaderSize - text.size(), '$');
  out += mat.bytes();
  return out;
}

std::string ndarray2bytes(const cv::Mat& mat) { return ndarray2bytes(NdArray::from_mat(mat)); }

NdArray bytes2ndarray(std::string_view byteData) {
  if (byteData.size() < kArrayHeaderSize)
    throw ValueError("array bytes shorter than their " + std::to_string(kArrayHeaderSize) + "-byte header");
  const std::string_view header = byteData.substr(0, kArrayHeaderSize);
  // The first "$" ends the text, so "$uint8" leaves an empty type name, which type_named refuses.
  const std::size_t end = header.find('$');
  if (end == std::string_view::npos) throw ValueError("array header holds no '$'");
  std::string_view text = header.substr(0, end);
  // With no "_" the whole text is the type name and the shape stays empty: a zero-dimensional
  // array.
  std::size_t cut = text.find('_');
  const ElementType& type = type_named(text.substr(0, cut));
  NdArray::Shape shape;
  // Each pass drops the text through the underscore and takes the field up to the next one.
  // "uint8_480_640_3" yields 480, 640 and 3, while "uint8_1_" ends in an empty field that
  // dimension refuses.
  while (cut != std::string_view::npos) {
    text.remove_prefix(cut + 1);
    cut = text.find('_');
    shape.push_back(dimension(text.substr(0, cut)));
  }
  return NdArray::from_bytes(type, std::move(shape), byteData.substr(kArrayHeaderSize));
}

Value ndarray2byteDict(const NdArray& mat) {
  std::vector<Value> dims;
  dims.reserve(mat.ndim());
  for (std::int64_t d : mat.shape()) dims.emplace_back(d);
  return Value::dict({{Value("size"), Value::tuple(std::move(dims))},
                      {Value("dtype"), Value(mat.dtype().name)},
                      {Value("bytes"), Value::bytes(std::string(mat.bytes()))}});
}

Value ndarray2byteDict(const cv::Mat& mat) { return ndarray2byteDict(NdArray::from_mat(mat)); }

NdArray byteDict2mat(const Value& byteDict) {
  if (!byteDict.is_dict())
    throw ValueError("an array byte dictionary must be a dict, not " + byteDict.type_name());
  const Dict& d = byteDict.as_dict();
  // Keys are looked up by name, so their order in the dict does not matter.
  const Value& size = d.at(Value("size"));
  const Value& dtype = d.at(Value("dtype"));
  const Value& bytes = d.at(Value("bytes"));
  if (!dtype.is_str()) throw ValueError("array 'dtype' is not a text");
  const ElementType& type = type_named(dtype.as_str());
  // The dtype is checked before the shape and the shape before the bytes, so a dict with several
  // faults reports the first in that order.
  NdArray::Shape shape = internal::shape_of(size);
  if (!bytes.is_bytes()) throw ValueError("array 'bytes' is not a byte string");
  return NdArray::from_bytes(type, std::move(shape), bytes.as_bytes());
}

void send_result(int s, std::string_view inf) { send_all(s, inf); }

}  // namespace mylo::wickam
