// The configuration value rule.
#include "mylo/utils/tramble/tramble.hpp"
#include "mylo/utils/tramble/values/literal.hpp"

namespace mylo::tramble {

namespace {

// The value a string or byte string denotes when it holds literal text;
// anything else stays as it is. (The reader refuses bytes that are not
// valid UTF-8.)
Value read_once(const Value& express) {
  if (express.is_str()) {
    if (auto v = parse_literal(express.as_str())) return *v;
  } else if (express.is_bytes()) {
    if (auto v = parse_literal(express.as_bytes())) return *v;
  }
  return express;
}

Value apply_rule(const Value& express) {
  Value v = read_once(express);
  if (v.is_sequence()) {
    std::vector<Value> out;
    out.reserve(v.items().size());
    for (const auto& e : v.items()) out.push_back(apply_rule(e));
    v = v.is_list() ? Value::list(std::move(out)) : Value::tuple(std::move(out));
  }
  if (v.is_str() && v.as_str() == "None") return Value();
  return v;
}

}  // namespace

}  // namespace mylo::tramble

namespace mylo {
Value value_from_express(const Value& express) { return tramble::apply_rule(express); }
}  // namespace mylo

namespace mylo::tramble {
Value Tramble::get_value_from_express(const Value& express) const { return value_from_express(express); }
}  // namespace mylo::tramble
