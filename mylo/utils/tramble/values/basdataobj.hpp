// BasDataObj: a bag of named attributes that converts to and from a dict.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/value.hpp"

namespace mylo::tramble {

class MYLO_API BasDataObj : public std::enable_shared_from_this<BasDataObj> {
 public:
  BasDataObj() = default;
  BasDataObj(const BasDataObj&) = default;
  BasDataObj& operator=(const BasDataObj&) = default;
  virtual ~BasDataObj() = default;

  // Sets one attribute per key of `data_dict`, in its order, to the value
  // itself (not a copy). A key that is not a string raises TypeError; the
  // attributes of the keys before it are already set then.
  virtual void fromdict(const Value& data_dict);
  // New dict of the public data attributes (no "__" in the name, value not
  // callable), in attribute order. The values are the object's own.
  virtual Value todict() const;

  // Attribute access by name.
  virtual bool has(std::string_view name) const;
  virtual Value get(std::string_view name) const;  // AttributeError when absent
  template <class T>
  T get(std::string_view name) const {
    return value_cast<T>(get(name));
  }
  virtual void set(std::string_view name, Value value);
  // Names in attribute order.
  std::vector<std::string> attr_names() const;
  const std::vector<std::pair<std::string, Value>>& attrs() const noexcept { return attrs_; }

  // Class name used in messages and type_name().
  virtual std::string class_name() const { return "BasDataObj"; }

  // A copy of this object whose attribute values are deep copies; values
  // shared inside the graph stay shared (memo). Subclasses with members of
  // their own override clone() and, if needed, deepcopy().
  virtual std::shared_ptr<BasDataObj> clone() const { return std::make_shared<BasDataObj>(*this); }
  virtual std::shared_ptr<BasDataObj> deepcopy(DeepCopyMemo& memo) const;

  // True when `name` names a public data attribute holding `value`.
  static bool is_public_data(std::string_view name, const Value& value);

 protected:
  // Replaces every attribute value by its deep copy (used by deepcopy()).
  void deepcopy_attrs(DeepCopyMemo& memo);

 private:
  std::vector<std::pair<std::string, Value>> attrs_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace mylo::tramble
