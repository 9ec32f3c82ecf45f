// Typed attribute objects: classes that keep their fields as C++ members and
// also show them by name (has/get/set/todict) list those fields once, in a
// FieldTable, instead of a chain of name comparisons per operation.
//
//   static const FieldTable<WorkSpace, 2> kTable{"WorkSpace", {{
//       member_field<&WorkSpace::left, field_codec::Int>("left"),
//       member_field<&WorkSpace::bound_margin, field_codec::Optional<field_codec::Int>>("bound_margin")}}};
//   Value WorkSpace::get(std::string_view n) const { return kTable.get(*this, n); }
//
// A name the table lacks goes to the object's BasDataObj attributes. Setting
// a field converts the value first (TypeError "<Class>.<name> must be ...,
// not <type>" when it cannot), so a refused value changes nothing.
#pragma once

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "mylo/utils/tramble/values/basdataobj.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/value.hpp"

namespace mylo::tramble {

// Where a conversion fails: the class and field named in the message.
struct FieldPlace {
  std::string_view owner, name;
  [[noreturn]] void wrong(std::string_view expected, const Value& v) const {
    throw TypeError(fmt::format("{}.{} must be {}, not {}", owner, name, expected, v.type_name()));
  }
};

// Conversions of field types to and from values: each codec names what it
// expects, tells whether a value is acceptable and converts it.
namespace field_codec {

struct Int {  // an integer (a bool counts as 0 or 1)
  static constexpr std::string_view expected = "an integer";
  static bool accepts(const Value& v) { return v.is_int() || v.is_bool(); }
  static std::int64_t convert(const Value& v) { return v.as_int(); }
  static Value to(std::int64_t v) { return Value(v); }
};

struct Number {  // a real number (bool, int or float)
  static constexpr std::string_view expected = "a number";
  static bool accepts(const Value& v) { return v.is_number(); }
  static double convert(const Value& v) { return v.as_float(); }
  static Value to(double v) { return Value(v); }
};

struct Flag {  // a truth value (bool or int)
  static constexpr std::string_view expected = "a bool";
  static bool accepts(const Value& v) { return v.is_bool() || v.is_int(); }
  static bool convert(const Value& v) { return v.truthy(); }
  static Value to(bool v) { return Value(v); }
};

struct Array {  // an image array
  static constexpr std::string_view expected = "an array";
  static bool accepts(const Value& v) { return v.is_array(); }
  static cv::Mat convert(const Value& v) { return v.as_array(); }
  static Value to(const cv::Mat& m) { return Value(m); }
};

// None or a value of Inner.
template <class Inner>
struct Optional {
  static inline const std::string expected = std::string(Inner::expected) + " or None";
  static bool accepts(const Value& v) { return v.is_none() || Inner::accepts(v); }
  static auto convert(const Value& v) {
    using T = decltype(Inner::convert(v));
    return v.is_none() ? std::optional<T>() : std::optional<T>(Inner::convert(v));
  }
  static Value to(const auto& v) { return v ? Inner::to(*v) : Value(); }
};

}  // namespace field_codec

namespace detail {
template <class T>
struct member_owner;
template <class C, class T>
struct member_owner<T C::*> {
  using type = C;
};
}  // namespace detail

// One field: its name and how it is read and written.
template <class Obj>
struct FieldSpec {
  std::string_view name;
  Value (*get)(const Obj&);
  void (*set)(Obj&, const Value&, const FieldPlace&);
};

// A field held by member M, converted by Codec.
template <auto M, class Codec>
constexpr auto member_field(std::string_view name) {
  using Owner = typename detail::member_owner<decltype(M)>::type;
  return FieldSpec<Owner>{name, [](const Owner& o) -> Value { return Codec::to(o.*M); },
                          [](Owner& o, const Value& v, const FieldPlace& at) {
                            if (!Codec::accepts(v)) at.wrong(Codec::expected, v);
                            o.*M = Codec::convert(v);
                          }};
}

template <class Obj, std::size_t N>
class FieldTable {
 public:
  constexpr FieldTable(std::string_view owner, std::array<FieldSpec<Obj>, N> fields)
      : owner_(owner), fields_(fields) {}

  const FieldSpec<Obj>* find(std::string_view name) const {
    for (const auto& f : fields_)
      if (f.name == name) return &f;
    return nullptr;
  }
  bool has(const Obj& o, std::string_view name) const { return find(name) || o.BasDataObj::has(name); }
  Value get(const Obj& o, std::string_view name) const {
    if (const auto* f = find(name)) return f->get(o);
    return o.BasDataObj::get(name);
  }
  void set(Obj& o, std::string_view name, Value value) const {
    if (const auto* f = find(name))
      f->set(o, value, FieldPlace{owner_, f->name});
    else
      o.BasDataObj::set(name, std::move(value));
  }
  // The fields in table order, then the attributes added by name.
  Value todict(const Obj& o) const {
    Value out = Value::dict();
    Dict& d = out.as_dict();
    for (const auto& f : fields_) d.set(Value(f.name), f.get(o));
    const Value extra = o.BasDataObj::todict();
    for (const auto& [k, v] : extra.as_dict()) d.set(k, v);
    return out;
  }

 private:
  std::string_view owner_;
  std::array<FieldSpec<Obj>, N> fields_;
};

}  // namespace mylo::tramble
