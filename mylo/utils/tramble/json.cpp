#include "mylo/utils/tramble/json.hpp"
#include "mylo/utils/tramble/float_text.hpp"
#include "mylo/utils/tramble/path.hpp"
#include "mylo/utils/tramble/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace mylo {

namespace {

// ---- reading ---------------------------------------------------------------

// Builds a Value from nlohmann's SAX events. Containers are kept on an
// explicit stack, so no input nests the C++ call stack. Array items gather on
// one shared scratch stack and move into a list of exact size when the array
// closes.
class ValueBuilder {
 public:
  using Json = nlohmann::json;

  bool null() { return put(Value()); }
  bool boolean(bool b) { return put(Value(b)); }
  bool number_integer(Json::number_integer_t i) { return put(Value(i)); }
  bool number_unsigned(Json::number_unsigned_t u) { return put(Value(u)); }
  bool number_float(Json::number_float_t d, const Json::string_t& raw) {
    // An integer too long for 64 bits arrives here with its own text.
    if (raw.find_first_of(".eE") == std::string::npos) {
      BigInt b;
      // A leading '-' sets the sign and is left out of digits: raw "-123456789012345678901" gives
      // negative true and digits "123456789012345678901".
      b.negative = !raw.empty() && raw[0] == '-';
      b.digits = raw.substr(b.negative ? 1 : 0);
      return put(Value(std::move(b)));
    }
    return put(Value(d));
  }
  bool string(Json::string_t& s) { return put(Value(std::move(s))); }
  bool binary(Json::binary_t&) { return false; }  // no binary values in JSON text

  bool start_object(std::size_t) {
    if (!deeper()) return false;
    Frame f;
    f.object = Value::dict();
    // A non-null dict is how put tells an object frame from an array frame.
    f.dict = &f.object.as_dict();
    frames_.push_back(std::move(f));
    return true;
  }
  bool key(Json::string_t& k) {
    // The key waits here until the value that follows it arrives through put.
    frames_.back().key = Value(std::move(k));
    return true;
  }
  bool end_object() {
    // The finished dict leaves the stack before put, so it lands in the enclosing frame or becomes
    // the result.
    Value done = std::move(frames_.back().object);
    frames_.pop_back();
    return put(std::move(done));
  }
  bool start_array(std::size_t) {
    if (!deeper()) return false;
    Frame f;
    // Recording the scratch size keeps nested arrays apart: with items_ = [a], an inner [b, c]
    // starts at 1, takes b and c at its end, and leaves [a] before the inner list is pushed.
    f.first_item = items_.size();
    frames_.push_back(std::move(f));
    return true;
  }
  bool end_array() {
    auto first = items_.begin() + static_cast<std::ptrdiff_t>(frames_.back().first_item);
    Value done = Value::list(
        std::vector<Value>(std::make_move_iterator(first), std::make_move_iterator(items_.end())));
    items_.erase(first, items_.end());
    frames_.pop_back();
    return put(std::move(done));
  }

  // Returning false stops sax_parse, which then returns false to parse.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    error_position_ = position;
    error_ = ex.what();
    return false;
  }

  bool too_deep() const { return too_deep_; }
  std::size_t error_position() const { return error_position_; }
  const std::string& error() const { return error_; }
  Value take() { return std::move(result_); }

 private:
  struct Frame {
    Value object;             // the dict being filled; none for an array
    Dict* dict = nullptr;     // set for objects
    Value key;                // the key whose value comes next
    std::size_t first_item = 0;  // for arrays: where its items start in items_
  };

  bool deeper() {
    // Checked before the push, so at most kJsonMaxDepth containers are open. A refusal here
    // records no error text, and the flag lets parse report depth instead.
    too_deep_ = frames_.size() >= static_cast<std::size_t>(kJsonMaxDepth);
    return !too_deep_;
  }

  bool put(Value v) {
    // With no open container, the value is the whole document.
    if (frames_.empty()) {
      result_ = std::move(v);
    } else if (Frame& top = frames_.back(); top.dict) {
      top.dict->set(top.key, std::move(v));  // a repeated key keeps its place, takes the new value
    } else {
      items_.push_back(std::move(v));
    }
    return true;
  }

  std::vector<Frame> frames_;
  std::vector<Value> items_;
  Value result_;
  bool too_deep_ = false;
  std::size_t error_position_ = 0;
  std::string error_;
};

// Offset just past the first bracket that opens nesting level limit + 1.
std::size_t too_deep_offset(std::string_view text, int limit) {
  // Tracks bracket depth over the raw bytes and ignores brackets inside strings, where a backslash
  // skips the next byte. With limit 2, "[[[" returns 3, which is one past the third bracket.
  int depth = 0;
  bool in_string = false, escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return i + 1;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return text.size();
}

// nlohmann's message without its "[json.exception...] " tag and its own
// position prefix (the position is given separately).
std::string reason_of(std::string what) {
  if (auto p = what.find("] "); what.rfind("[json.exception.", 0) == 0 && p != std::string::npos)
    what.erase(0, p + 2);
  if (what.rfind("parse error at line ", 0) == 0)
    if (auto p = what.find(": "); p != std::string::npos) what.erase(0, p + 2);
  return what;
}

[[noreturn]] void throw_parse_error(std::string_view source, std::string_view text,
                                    std::size_t consumed, const std::string& reason) {
  // `consumed` counts the characters read, the offending one included.
  std::size_t at = std::min(consumed > 0 ? consumed - 1 : 0, text.size());
  std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + at, '\n'));
  std::size_t nl = text.substr(0, at).rfind('\n');
  std::size_t column = nl == std::string_view::npos ? at + 1 : at - nl;
  std::string msg = fmt::format("invalid JSON at line {}, column {}: {}", line, column, reason);
  // json_read_file passes the path as source; json_parse passes none, so the message has no
  // prefix.
  if (!source.empty()) msg = fmt::format("{}: {}", source, msg);
  throw ValueError(msg);
}

Value parse(std::string_view text, std::string_view source) {
  ValueBuilder b;
  // With strict true, only whitespace may follow the single value; with ignore_comments false,
  // comments are errors.
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &b,
                                      nlohmann::json::input_format_t::json, true, false);
  if (ok) return b.take();
  // Checked first, because a depth refusal leaves error() empty.
  if (b.too_deep())
    throw_parse_error(source, text, too_deep_offset(text, kJsonMaxDepth),
                      fmt::format("nesting deeper than {} levels", kJsonMaxDepth));
  throw_parse_error(source, text, b.error_position(), reason_of(b.error()));
}

// ---- writing ---------------------------------------------------------------

void append_u_escape(std::string& out, std::uint32_t unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  char e[6] = {'\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF],
               kHex[unit & 0xF]};
  out.append(e, 6);
}

void append_string(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t plain = 0;  // start of the run of characters copied as they are
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // Printable ASCII other than quote and backslash is not copied one byte at a time; it stays in
    // the pending run.
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    // Flushes the pending run before writing the escape.
    out.append(s.data() + plain, i - plain);
    std::size_t len = 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x80) {
          append_u_escape(out, c);
        } else {
          std::uint32_t cp = 0;
          // A length of 0 marks bytes that do not form a valid UTF-8 sequence.
          len = decode_utf8(s, i, cp);
          if (len == 0)
            throw ValueError(fmt::format("string is not valid UTF-8 (byte {} of {})", i, s.size()));
          if (cp > 0xFFFF) {
            cp -= 0x10000;
            append_u_escape(out, 0xD800 + (cp >> 10));
            append_u_escape(out, 0xDC00 + (cp & 0x3FF));
          } else {
            append_u_escape(out, cp);
          }
        }
    }
    // Skips the whole escaped sequence, and the next plain run starts after it.
    i += len;
    plain = i;
  }
  out.append(s.data() + plain, s.size() - plain);
  out.push_back('"');
}

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void write(const Value& v) {
    switch (v.kind()) {
      case Value::Kind::None: out_ += "null"; return;
      case Value::Kind::Bool: out_ += v.as_bool() ? "true" : "false"; return;
      case Value::Kind::Int:
        if (v.is_bigint()) {
          out_ += v.as_bigint().str();
        } else {
          // 24 bytes hold any 64-bit integer, including its sign.
          char buf[24];
          auto r = std::to_chars(buf, buf + sizeof buf, v.as_int());
          out_.append(buf, r.ptr);
        }
        return;
      case Value::Kind::Float: {
        double d = v.as_float();
        // NaN and the infinities have no JSON form.
        if (!std::isfinite(d))
          throw ValueError(fmt::format("Out of range float values are not JSON compliant: {}", d));
        append_float_repr(out_, d);
        return;
      }
      case Value::Kind::Str: append_string(out_, v.as_str()); return;
      // Tuples and lists are both written as arrays.
      case Value::Kind::Tuple:
      case Value::Kind::List: {
        const auto& items = v.items();
        enter(&items);
        out_.push_back('[');
        for (std::size_t i = 0; i < items.size(); ++i) {
          if (i) out_ += ", ";
          write(items[i]);
        }
        out_.push_back(']');
        leave();
        return;
      }
      case Value::Kind::Dict: {
        const Dict& d = v.as_dict();
        enter(&d);
        out_.push_back('{');
        bool first = true;
        for (const auto& [key, val] : d) {
          // This may throw after part of the object is written; json_dump discards that partial
          // text.
          if (!key.is_str())
            throw TypeError(fmt::format("keys must be str, not {}", key.type_name()));
          if (!first) out_ += ", ";
          first = false;
          append_string(out_, key.as_str());
          out_ += ": ";
          write(val);
        }
        out_.push_back('}');
        leave();
        return;
      }
      default:
        throw TypeError(fmt::format("Object of type {} is not JSON serializable", v.type_name()));
    }
  }

 private:
  void enter(const void* container) {
    // active_ holds only the containers on the current path, so meeting one again means it
    // contains itself. A container that merely appears twice side by side is allowed.
    if (std::find(active_.begin(), active_.end(), container) != active_.end())
      throw ValueError("Circular reference detected");
    // This is the same limit the reader enforces, so anything written here stays within the
    // reading depth.
    if (active_.size() >= static_cast<std::size_t>(kJsonMaxDepth))
      throw ValueError(fmt::format("nesting deeper than {} levels", kJsonMaxDepth));
    active_.push_back(container);
  }
  void leave() { active_.pop_back(); }

  std::string& out_;
  std::vector<const void*> active_;  // containers being written, outermost first
};

}  // namespace

Value json_parse(std::string_view text) { return parse(text, {}); }

void json_dump(std::string& out, const Value& v) {
  // Output is appended after existing content, so on any exception out is cut back to its earlier
  // length before rethrowing.
  const std::size_t start = out.size();
  try {
    Writer(out).write(v);
  } catch (...) {
    out.resize(start);
    throw;
  }
}

std::string json_dumps(const Value& v) {
  std::string out;
  Writer(out).write(v);
  return out;
}

// The path doubles as the source prefix in parse error messages.
Value json_read_file(const std::string& path) { return parse(read_file_bytes(path), path); }

void json_write_file(const std::string& path, const Value& v) {
  write_file_bytes(path, json_dumps(v));
}

}  // namespace mylo
