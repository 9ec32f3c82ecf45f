/*
 * Collects statistics over a sequence run and writes them out. run resets acc to a zeroed mean,
 * std and counts, runs the base sequence loop, then calls acc_sum. acc_sum turns each entry of acc
 * named in list_to_write into a line `name:\ttext` of <root_dir>/about_this_db and an array file
 * <root_dir>/<traindb_dir>/<name>.npy. Numbers and arrays are written; other values raise
 * TypeError. The text form of an array is nested bracketed lists built from the raw element bytes.
 */
#include "mylo/basic/sarnet/accumulator.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "mylo/basic/sarnet/internal/options.hpp"
#include "mylo/basic/sarnet/npy.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/file_text.hpp"
#include "mylo/utils/tramble/values/float_text.hpp"
#include "mylo/utils/tramble/values/ndarray.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo::sarnet {

namespace {

template <class T>
T load(const unsigned char* p) {
  // The bytes are copied rather than dereferenced, so `p` needs no alignment for T.
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Appends one element's text. Bools become True or False and integers are written in decimal at
// their width. Floats go through append_float_repr, with unmatched widths read as 64-bit. Complex
// elements reach the TypeError below.
void append_element(std::string& out, const ElementType& t, const unsigned char* p) {
  switch (t.kind) {
    case ElementKind::Bool:
      out += *p ? "True" : "False";
      return;
    case ElementKind::Unsigned:
      switch (t.bits) {
        case 8:
          fmt::format_to(std::back_inserter(out), "{}", load<std::uint8_t>(p));
          return;
        case 16:
          fmt::format_to(std::back_inserter(out), "{}", load<std::uint16_t>(p));
          return;
        case 32:
          fmt::format_to(std::back_inserter(out), "{}", load<std::uint32_t>(p));
          return;
        default:
          fmt::format_to(std::back_inserter(out), "{}", load<std::uint64_t>(p));
          return;
      }
    case ElementKind::Signed:
      switch (t.bits) {
        case 8:
          fmt::format_to(std::back_inserter(out), "{}", load<std::int8_t>(p));
          return;
        case 16:
          fmt::format_to(std::back_inserter(out), "{}", load<std::int16_t>(p));
          return;
        case 32:
          fmt::format_to(std::back_inserter(out), "{}", load<std::int32_t>(p));
          return;
        default:
          fmt::format_to(std::back_inserter(out), "{}", load<std::int64_t>(p));
          return;
      }
    case ElementKind::Float:
      switch (t.bits) {
        case 16:
          // Half floats are widened to float before formatting.
          append_float_repr(out, static_cast<float>(load<cv::float16_t>(p)));
          return;
        case 32:
          append_float_repr(out, load<float>(p));
          return;
        default:
          append_float_repr(out, load<double>(p));
          return;
      }
    case ElementKind::Complex:
      break;
  }
  throw TypeError(fmt::format("no text form for elements of type {}", t.name));
}

// The elements of dimension `dim` onward as nested lists.
void append_nested(std::string& out, const NdArray& a, std::size_t dim, const unsigned char*& p) {
  // At the innermost dimension one element is written and `p` advances by its size. `p` is shared
  // by reference, so each sibling continues where the last stopped. Shape {2, 3} gives "[[a, b,
  // c], [d, e, f]]", a zero-dimension array gives one bare element, and a dimension of length 0
  // gives "[]".
  if (dim == a.ndim()) {
    append_element(out, a.dtype(), p);
    p += a.dtype().size();
    return;
  }
  out += '[';
  for (std::int64_t i = 0; i < a.shape()[dim]; ++i) {
    if (i > 0) out += ", ";
    append_nested(out, a, dim + 1, p);
  }
  out += ']';
}

struct Written {
  std::string text;  // the value's text in "about_this_db"
  std::string npy;   // its array file
};

Written written_form(const std::string& name, const Value& v) {
  if (v.is_bool()) {
    // A zero-dimension bool array holding one byte, 1 or 0.
    NdArray a(element_type("bool"), {});
    *a.data() = v.as_bool() ? 1 : 0;
    return {v.as_bool() ? "True" : "False", npy_bytes(a)};
  }
  if (v.is_int()) {
    // Integers wider than 64 bits fit neither the text nor the array file, so they raise
    // ValueError.
    if (v.is_bigint())
      throw ValueError(fmt::format("accumulator '{}' holds an integer beyond 64 bits", name));
    return {std::to_string(v.as_int()), npy_bytes(v.as_int())};
  }
  if (v.is_float()) return {float_repr(v.as_float()), npy_bytes(v.as_float())};
  std::shared_ptr<NdArray> nd;
  // A matrix is converted to an NdArray. An object is used only if it is one; otherwise nd stays
  // null.
  if (v.is_array()) nd = std::make_shared<NdArray>(NdArray::from_mat(v.as_array()));
  if (v.is_object()) nd = std::dynamic_pointer_cast<NdArray>(v.as_object());
  if (!nd)
    throw TypeError(
        fmt::format("accumulator '{}' holds a {}: only numbers and arrays are written", name, v.type_name()));
  Written w;
  const unsigned char* p = nd->data();
  // The text is read from the array's data in storage order before the array file is built.
  append_nested(w.text, *nd, 0, p);
  w.npy = npy_bytes(*nd);
  return w;
}

}  // namespace

void SeqAccumulator::init_acc() {
  // Zeroes every statistic before the run, so a second run does not add onto the first.
  acc = Value::dict({{"mean", 0.0}, {"std", 0.0}, {"num_train", 0}, {"num_test", 0}, {"total", 0}});
  // Only these names are written; other entries of acc are skipped by acc_sum.
  list_to_write = {"mean", "std", "num_train", "num_test", "total"};
}

void SeqAccumulator::acc_sum() {
  const std::string root = internal::text_option(args, "root_dir");
  const std::string out_dir = path_join(root, internal::text_option(args, "traindb_dir"));
  if (!acc.is_dict()) throw TypeError(fmt::format("acc must be a dict, not {}", acc.type_name()));
  std::string summary;
  std::vector<std::pair<std::string, std::string>> files;
  // The summary file comes first, with its text filled in after the loop, so it is written
  // together with the arrays.
  files.emplace_back(path_join(root, "about_this_db"), "");
  // Summary lines follow the dict's iteration order.
  for (const auto& [key, value] : acc.as_dict()) {
    if (!key.is_str()) continue;  // not a name list_to_write can hold
    const std::string& name = key.as_str();
    // A name is written at most once, since dict keys are unique.
    if (std::find(list_to_write.begin(), list_to_write.end(), name) == list_to_write.end()) continue;
    Written w = written_form(name, value);
    summary += name + ":\t" + w.text + "\n";
    files.emplace_back(path_join(out_dir, name + ".npy"), std::move(w.npy));
  }
  files.front().second = std::move(summary);
  // The array folder is created when missing. about_this_db goes directly into root_dir.
  if (!path_exists(out_dir)) path_makedirs(out_dir, true);
  write_files_whole(files);
}

void SeqAccumulator::run() {
  // acc must be reset before the base loop and summed only after it.
  init_acc();
  BasSeqImObj::run();
  acc_sum();
}

}  // namespace mylo::sarnet
