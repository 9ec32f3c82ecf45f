/*
 * Reads and writes the older detection payloads. A request is parsed with the peer profile and
 * must be one dict; its top-level byte strings become NdArray objects when they decode as array
 * bytes. Reply dicts are written as literal text, with arrays as byte literals. A reply read back
 * must be a sequence of dicts (a lone dict is wrapped in a list), and every byte string in it must
 * decode as array bytes. Requests keep bytes that do not decode; replies let bytes2ndarray's
 * ValueError through.
 */
#include "mylo/basic/wickam/internal/detect_form.hpp"

#include <memory>
#include <optional>

#include "mylo/basic/wickam/array_codec.hpp"
#include "mylo/basic/wickam/internal/codec.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/literal.hpp"

namespace mylo::wickam::internal {

namespace {

// Turns a nullopt from the literal reader into ValueError, so every decoder here fails the same
// way on text that is not literal.
Value parse_peer_text(std::string_view payload) {
  std::optional<Value> parsed = parse_literal(payload, peer_profile());
  if (!parsed) throw ValueError("payload is not literal text");
  return std::move(*parsed);
}

// Wraps the array as a shared NdArray object value, one of the two forms array_of accepts.
Value array_value(NdArray a) { return Value(std::make_shared<NdArray>(std::move(a))); }

// Writes one dict in its iteration order: array values go out as byte literals of ndarray2bytes,
// every other value through append_literal.
void append_reply_dict(std::string& out, const Value& d) {
  if (!d.is_dict()) throw TypeError("a detection reply holds a " + d.type_name() + " where a dict belongs");
  out += '{';
  bool first = true;
  for (const auto& [key, value] : d.as_dict()) {
    if (!first) out += ", ";
    first = false;
    append_literal(out, key);
    out += ": ";
    if (std::optional<NdArray> a = array_of(value))
      append_bytes_literal(out, ndarray2bytes(*a));
    else
      append_literal(out, value);
  }
  out += '}';
}

}  // namespace

Value decode_detect_request(std::string_view payload) {
  Value request = parse_peer_text(payload);
  if (!request.is_dict()) throw ValueError("request is not a dict");
  for (auto& [key, value] : request.as_dict()) {
    if (!value.is_bytes()) continue;
    try {
      // Assigns through the reference, so the dict keeps its key order with the array in place of
      // its bytes.
      value = array_value(bytes2ndarray(value.as_bytes()));
    } catch (const ValueError&) {
      // not array bytes: stays a byte string
    }
  }
  return request;
}

std::string encode_detect_reply(const Value& rets) {
  std::string out;
  if (rets.is_dict()) {
    append_reply_dict(out, rets);
    return out;
  }
  if (!rets.is_sequence())
    throw TypeError("a detection reply must be a dict, a list or a tuple of dicts, not " + rets.type_name());
  const std::vector<Value>& items = rets.items();
  out += rets.is_list() ? '[' : '(';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    append_reply_dict(out, items[i]);
  }
  // A one-element tuple needs its trailing comma, e.g. "(d,)"; without it the text reads back as
  // the bare dict d, which decode_detect_reply would wrap in a list.
  if (rets.is_tuple() && items.size() == 1) out += ',';
  out += rets.is_list() ? ']' : ')';
  return out;
}

Value decode_detect_reply(std::string_view payload) {
  Value reply = parse_peer_text(payload);
  // A lone dict reply is wrapped, so callers always get a sequence to iterate.
  if (!reply.is_sequence()) reply = Value::list({reply});
  for (Value& element : reply.items()) {
    if (!element.is_dict()) throw ValueError("a reply element is a " + element.type_name() + ", not a dict");
    for (auto& [key, value] : element.as_dict())
      if (value.is_bytes()) value = array_value(bytes2ndarray(value.as_bytes()));
  }
  return reply;
}

}  // namespace mylo::wickam::internal
