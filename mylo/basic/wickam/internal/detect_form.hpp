// The older request form of the detection server and client: the UTF-8
// literal text of a dictionary (request) or of a dictionary, a list or a
// tuple of dictionaries (reply), arrays written as fixed-header array bytes.
#pragma once

#include <string>
#include <string_view>

#include "mylo/utils/tramble/values/value.hpp"

namespace mylo::wickam::internal {

// The dict a request holds, each top-level byte string that reads as
// fixed-header array bytes turned into an NdArray (other byte strings stay).
// ValueError when the text is refused or is not one dict.
Value decode_detect_request(std::string_view payload);

// The payload of a reply: `rets` is a dict or a list or tuple of dicts; their
// array values (cv::Mat or NdArray) are written as fixed-header array bytes.
// TypeError for anything else (a nested array or object included).
std::string encode_detect_reply(const Value& rets);

// A reply read back: a list (a single dict is wrapped in one) or a tuple of
// dicts, each byte-string value turned into an NdArray. ValueError when the
// text is refused, an element is not a dict or a byte string is not
// fixed-header array bytes.
Value decode_detect_reply(std::string_view payload);

}  // namespace mylo::wickam::internal
