/*
 * Keeps attributes in a vector in insertion order, with index_ mapping each name to its position
 * there. set() updates a value in place or appends, keeping both in step; get() and has() look up
 * through index_. fromdict() and todict() move attributes to and from a dict Value, and deepcopy()
 * clones the object, records the clone in the memo, then deep-copies its attribute values.
 */
#include "mylo/utils/tramble/values/basdataobj.hpp"

namespace mylo::tramble {

bool BasDataObj::is_public_data(std::string_view name, const Value& value) {
  // Rejects "__" anywhere in the name, not only at the start.
  return name.find("__") == std::string_view::npos && !value.is_callable();
}

void BasDataObj::fromdict(const Value& data_dict) {
  for (const auto& [key, value] : data_dict.as_dict()) {
    if (!key.is_str()) throw TypeError("attribute name must be string, not '" + key.type_name() + "'");
    set(key.as_str(), value);
  }
}

Value BasDataObj::todict() const {
  Value out = Value::dict();
  Dict& d = out.as_dict();
  for (const auto& [name, value] : attrs_)
    if (is_public_data(name, value)) d.set(Value(name), value);
  return out;
}

bool BasDataObj::has(std::string_view name) const { return index_.count(std::string(name)) != 0; }

Value BasDataObj::get(std::string_view name) const {
  auto it = index_.find(std::string(name));
  if (it == index_.end())
    throw AttributeError("'" + class_name() + "' object has no attribute '" + std::string(name) + "'");
  // index_ holds the position in attrs_, so the lookup is by hash, not a scan.
  return attrs_[it->second].second;
}

void BasDataObj::set(std::string_view name, Value value) {
  std::string key(name);
  auto it = index_.find(key);
  // A name already present keeps its position; only its value changes.
  if (it != index_.end()) {
    attrs_[it->second].second = std::move(value);
    return;
  }
  // attrs_.size() before the append is exactly the new entry's position.
  index_.emplace(key, attrs_.size());
  attrs_.emplace_back(std::move(key), std::move(value));
}

std::vector<std::string> BasDataObj::attr_names() const {
  std::vector<std::string> out;
  out.reserve(attrs_.size());
  for (const auto& a : attrs_) out.push_back(a.first);
  return out;
}

std::shared_ptr<BasDataObj> BasDataObj::deepcopy(DeepCopyMemo& memo) const {
  auto c = clone();
  // The copy is registered before its attributes are copied, so the memo already holds it while
  // they are.
  memo.copies.emplace(this, c);
  c->deepcopy_attrs(memo);
  return c;
}

void BasDataObj::deepcopy_attrs(DeepCopyMemo& memo) {
  for (auto& a : attrs_) a.second = a.second.deepcopy(memo);
}

}  // namespace mylo::tramble
