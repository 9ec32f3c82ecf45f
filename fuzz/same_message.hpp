// Equality of two decoded messages for the TCP fuzz targets: the same keys
// in the same order, arrays equal element by element, other values equal.
#pragma once

#include "mylo/utils/tramble/values/ndarray.hpp"
#include "mylo/utils/tramble/values/value.hpp"

inline bool same_message(const mylo::Value& a, const mylo::Value& b) {
  if (!a.is_dict() || !b.is_dict() || a.size() != b.size()) return false;
  auto ia = a.as_dict().begin();
  for (auto ib = b.as_dict().begin(); ib != b.as_dict().end(); ++ia, ++ib) {
    if (!(ia->first == ib->first)) return false;
    const mylo::Value &x = ia->second, &y = ib->second;
    if (x.is_object() != y.is_object()) return false;
    if (x.is_object() ? !x.as<mylo::NdArray>()->equals(*y.as<mylo::NdArray>()) : !(x == y)) return false;
  }
  return true;
}
