// Pieces of the payload codecs shared by the TCP message and the older
// request form.
#pragma once

#include <optional>

#include "mylo/utils/tramble/values/literal.hpp"
#include "mylo/utils/tramble/values/ndarray.hpp"
#include "mylo/utils/tramble/values/value.hpp"

namespace mylo::wickam::internal {

// The literal reader's profile for text from a peer: the strict forms, long
// byte strings read in parallel parts.
LiteralProfile peer_profile();

// The dict of a parsed payload (byte2dict's checks and arrays); ValueError
// when it is refused (nullopt: not literal text).
Value records_of(std::optional<Value> parsed);

// The array a value carries (a cv::Mat, or an NdArray object), or nullopt.
std::optional<NdArray> array_of(const Value& v);

// The dimensions a shape value holds: a tuple or a list of non-negative
// integers. ValueError for anything else.
NdArray::Shape shape_of(const Value& shape);

}  // namespace mylo::wickam::internal
