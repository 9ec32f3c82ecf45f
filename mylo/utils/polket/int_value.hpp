// A value "taken as an integer" by the annotation records: an int stays, a
// bool is 0 or 1, a float is truncated toward zero, a text holding a decimal
// integer (blanks around it and a sign allowed) is read as that integer.
#pragma once

#include <cstdint>

#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/value.hpp"

namespace mylo::polket {

// The integer value of `v` (beyond 64 bits kept exactly). TypeError for
// other kinds, ValueError for a text that is not a decimal integer and for a
// float that is not finite.
MYLO_API Value int_value(const Value& v);

// int_value(v) as a 64-bit integer, ValueError when it does not fit in
// [lo, hi].
MYLO_API std::int64_t int_value_in(const Value& v, std::int64_t lo, std::int64_t hi);

}  // namespace mylo::polket
