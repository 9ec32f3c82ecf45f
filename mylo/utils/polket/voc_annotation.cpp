/*
 * Turns an annotation record into one line of XML text, and parses such XML back into a record of
 * Values. Writing goes through XmlText, which appends tags in a fixed order and escapes each
 * leaf's text with append_escaped. name_text, decimal_text and box_texts turn Values and matrix
 * elements into that text, while box_count and box_at let a list of boxes and a two-dimensional
 * array be walked the same way. Reading uses a Reader made for each call: it loads the buffer with
 * pugixml, checks that exactly one element sits at top level, then pulls sizes and boxes out
 * through first, text_of and the number parsers, and every error names the source. Reader keeps
 * only views of its input, so the text and the source name must outlive read().
 */
#include "mylo/utils/polket/voc_annotation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <pugixml.hpp>
#include <system_error>

#include "mylo/utils/tramble/values/float_text.hpp"
#include "mylo/utils/tramble/values/utf8.hpp"

namespace mylo::polket {

namespace {

// ---- writing ---------------------------------------------------------------

// Characters of the XML 1.0 Char production.
bool xml_char(std::uint32_t cp) {
  // The gaps are the surrogates D800 to DFFF and FFFE and FFFF; tab, line feed and carriage return
  // are the only control characters allowed.
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || cp >= 0x10000;
}

// Walks the text one UTF-8 sequence at a time. Only &, < and > get named entities; other ASCII is
// copied as it is, and every code point from 0x80 up becomes a decimal character reference, so the
// output stays ASCII (U+00E9 gives "&#233;"). `tag` is used only to name the element in error
// messages.
void append_escaped(std::string& out, std::string_view text, std::string_view tag) {
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t cp = 0;
    std::size_t len = decode_utf8(text, i, cp);
    // A length of 0 means a malformed sequence; throwing here also means i always moves on by at
    // least one byte.
    if (len == 0) throw ValueError(fmt::format("the text of <{}> is not valid UTF-8", tag));
    if (!xml_char(cp))
      throw ValueError(fmt::format("the text of <{}> holds U+{:04X}, which XML text cannot carry", tag, cp));
    switch (cp) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        if (cp < 0x80)
          out.push_back(static_cast<char>(cp));
        else
          out += fmt::format("&#{};", cp);
    }
    i += len;
  }
}

// Builds the one-line document element by element.
class XmlText {
 public:
  // Tags are written without escaping or checks; every caller in this file passes a literal tag.
  void open(std::string_view tag) { out_ += fmt::format("<{}>", tag); }
  void close(std::string_view tag) { out_ += fmt::format("</{}>", tag); }
  // <tag>text</tag>, or <tag /> when the text is empty.
  void leaf(std::string_view tag, std::string_view text) {
    // An empty text gives a self-closing element, which the reader's text_of later sees as having
    // no text.
    if (text.empty()) {
      out_ += fmt::format("<{} />", tag);
      return;
    }
    open(tag);
    append_escaped(out_, text, tag);
    close(tag);
  }
  // Moves the buffer out, so call it once, after the last close.
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// A class name or file name: a string, or none for no text.
std::string_view name_text(const Value& v, std::string_view tag) {
  // A none value becomes the empty text, which leaf writes as <tag />; numbers are refused here
  // even though sizes accept them.
  if (v.is_str()) return v.as_str();
  if (v.is_none()) return {};
  throw TypeError(fmt::format("cannot write a value of type {} as the text of <{}>", v.type_name(), tag));
}

// A size or box value: a string unchanged, an integer's digits, a float's
// shortest text.
std::string decimal_text(const Value& v, std::string_view tag) {
  // A string is passed through without checking that it is a number, so "abc" would be written as
  // a width; it is still escaped by leaf. Big integers use their BigInt text, and small ones use
  // std::to_string.
  switch (v.kind()) {
    case Value::Kind::Str:
      return v.as_str();
    case Value::Kind::Int:
      return v.is_bigint() ? v.as_bigint().str() : std::to_string(v.as_int());
    case Value::Kind::Float:
      return float_repr(v.as_float());
    default:
      throw TypeError(fmt::format("cannot write a value of type {} as the text of <{}>", v.type_name(), tag));
  }
}

// Element k of a one-dimensional numeric array (continuous).
std::string array_element_text(const cv::Mat& m, std::size_t k) {
  // Indexes from ptr(), so the caller must pass continuous data (box_texts clones first). Integer
  // depths give decimal digits, a 16-bit float is widened to float before formatting, and the
  // default branch reads doubles.
  const uchar* p = m.ptr();
  std::string out;
  switch (m.depth()) {
    case CV_8U:
      return std::to_string(reinterpret_cast<const std::uint8_t*>(p)[k]);
    case CV_8S:
      return std::to_string(reinterpret_cast<const std::int8_t*>(p)[k]);
    case CV_16U:
      return std::to_string(reinterpret_cast<const std::uint16_t*>(p)[k]);
    case CV_16S:
      return std::to_string(reinterpret_cast<const std::int16_t*>(p)[k]);
    case CV_32S:
      return std::to_string(reinterpret_cast<const std::int32_t*>(p)[k]);
    case CV_16F:
      append_float_repr(out, static_cast<float>(reinterpret_cast<const cv::float16_t*>(p)[k]));
      break;
    case CV_32F:
      append_float_repr(out, reinterpret_cast<const float*>(p)[k]);
      break;
    default:
      append_float_repr(out, reinterpret_cast<const double*>(p)[k]);
      break;
  }
  return out;
}

// Index k is both the element's position in a box and its place inside <bndbox>.
constexpr std::array<const char*, 4> kBoxTags = {"xmin", "ymin", "xmax", "ymax"};

// The texts of the first four elements of a box.
std::array<std::string, 4> box_texts(const Value& box) {
  std::array<std::string, 4> texts;
  // A 1x4 or 4x1 single-channel matrix is accepted, and so is a 1x1 matrix with four channels,
  // whose channels count as its elements; a 2x2 matrix is refused.
  if (box.is_array()) {
    cv::Mat m = box.as_array();
    const std::size_t count = m.total() * static_cast<std::size_t>(m.channels());
    // Checked before the shape test, so an empty array always reports 0 values.
    if (count == 0) throw IndexError("a box has 0 values; four are needed");
    if (m.dims > 2 || (m.rows != 1 && m.cols != 1) || (m.channels() != 1 && m.total() != 1))
      throw TypeError("a box array must be one-dimensional");
    // Cloning gives continuous storage, which array_element_text needs.
    if (!m.isContinuous()) m = m.clone();
    // Only the first four elements are read, and any more are ignored; with fewer, the error gives
    // the actual count.
    for (std::size_t k = 0; k < 4; ++k) {
      if (k >= count) throw IndexError(fmt::format("a box has {} values; four are needed", count));
      texts[k] = array_element_text(m, k);
    }
    return texts;
  }
  const std::vector<Value>& items = box.items();
  for (std::size_t k = 0; k < 4; ++k) {
    if (k >= items.size())
      throw IndexError(fmt::format("a box has {} values; four are needed", items.size()));
    // The tag only labels a type error for this element.
    texts[k] = decimal_text(items[k], kBoxTags[k]);
  }
  return texts;
}

// For an array, boxes are counted by rows; the row width is not checked here, because box_texts
// checks each row.
std::size_t box_count(const Value& boxes) {
  if (boxes.is_array()) {
    const cv::Mat& m = boxes.as_array();
    if (m.dims > 2) throw TypeError("an array of boxes must be two-dimensional");
    return static_cast<std::size_t>(m.rows);
  }
  return boxes.items().size();
}

Value box_at(const Value& boxes, std::size_t i) {
  // Each row is wrapped as a 1xN array, which box_texts then treats as a one-dimensional box.
  if (boxes.is_array()) return Value(boxes.as_array().row(static_cast<int>(i)));
  return boxes.items()[i];
}

// ---- reading ---------------------------------------------------------------

std::string position_text(std::string_view xml, std::ptrdiff_t offset) {
  if (offset < 0 || static_cast<std::size_t>(offset) > xml.size()) return "at the end";
  std::string_view before = xml.substr(0, static_cast<std::size_t>(offset));
  auto line = std::count(before.begin(), before.end(), '\n') + 1;
  auto nl = before.rfind('\n');
  auto column = static_cast<std::size_t>(offset) - (nl == std::string_view::npos ? 0 : nl + 1) + 1;
  return fmt::format("line {}, column {}", line, column);
}

class Reader {
 public:
  Reader(std::string_view xml, std::string_view source) : xml_(xml), source_(source) {}

  Value read() {
    // Default parsing keeps no DOCTYPE, declaration, comment or processing
    // instruction and expands no entity beyond the predefined ones and
    // character references. Fragment mode keeps text outside the root, so
    // that junk around it can be rejected below; white-space-only text is
    // kept so that element texts are what the document holds.
    pugi::xml_document doc;
    const unsigned options = pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_fragment;
    pugi::xml_parse_result res = doc.load_buffer(xml_.data(), xml_.size(), options);
    // pugixml's byte offset lets the message give a line and column.
    if (!res) malformed(res.description(), res.offset);
    pugi::xml_node root;
    // A second top-level element, any top-level CDATA, or top-level text that is not blank is
    // refused; these errors have no position, so they pass -1.
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
      if (n.type() == pugi::node_element) {
        if (root) malformed("junk after the document element", -1);
        root = n;
      } else if (n.type() == pugi::node_cdata ||
                 (n.type() == pugi::node_pcdata &&
                  std::string_view(n.value()).find_first_not_of(" \t\r\n") != std::string_view::npos)) {
        malformed("text outside the document element", -1);
      }
    }
    if (!root) malformed("no document element", -1);

    // Each lookup throws on a missing element, so a document without <size> fails before any
    // object is read.
    Value filename = optional_text(first(root, "filename"));
    pugi::xml_node size = first(root, "size");
    Value width = whole_number(first(size, "width"));
    Value height = whole_number(first(size, "height"));
    Value depth = whole_number(first(size, "depth"));
    Value im_info =
        Value::dict({{"filename", filename}, {"width", width}, {"height", height}, {"depth", depth}});

    Value boxes = Value::list(), classes = Value::list();
    // Only direct children named object are visited, in document order; nested ones are skipped.
    for (pugi::xml_node obj : root.children("object")) {
      Value name = optional_text(first(obj, "name"));
      pugi::xml_node bndbox = first(obj, "bndbox");
      // The fields are read as xmin, xmax, ymin, ymax, so the first error reported follows that
      // order, but the tuple stores them as (xmin, ymin, xmax, ymax).
      Value xmin = truncated_number(first(bndbox, "xmin"));
      Value xmax = truncated_number(first(bndbox, "xmax"));
      Value ymin = truncated_number(first(bndbox, "ymin"));
      Value ymax = truncated_number(first(bndbox, "ymax"));
      // The name and the box are pushed together, so both lists always have the same length and
      // index i pairs them.
      classes.items().push_back(std::move(name));
      boxes.items().push_back(Value::tuple({xmin, ymin, xmax, ymax}));
    }
    return Value::dict({{"im_info", im_info}, {"boxes", boxes}, {"classes", classes}});
  }

 private:
  // Being noreturn lets read() continue after each check without any other guard.
  [[noreturn]] void malformed(std::string_view what, std::ptrdiff_t offset) const {
    if (offset >= 0)
      throw ValueError(
          fmt::format("{}: not well-formed XML: {} ({})", source_, what, position_text(xml_, offset)));
    throw ValueError(fmt::format("{}: not well-formed XML: {}", source_, what));
  }

  // Takes the first direct child with this tag and never returns a null node, so later lookups on
  // the result are safe.
  pugi::xml_node first(pugi::xml_node parent, const char* tag) const {
    pugi::xml_node child = parent.child(tag);
    if (!child) throw IndexError(fmt::format("{}: <{}> has no <{}> element", source_, parent.name(), tag));
    return child;
  }

  // The text before the first child element (character data and CDATA
  // sections joined); nullopt when there is none.
  std::optional<std::string> text_of(pugi::xml_node el) const {
    std::string text;
    // Stops at the first child element: for <a>x<b/>y</a> the text is "x".
    for (pugi::xml_node n = el.first_child(); n && n.type() != pugi::node_element; n = n.next_sibling())
      if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) text += n.value();
    // No text nodes and empty text both give nullopt; text made only of white space is kept and is
    // not empty.
    if (text.empty()) return std::nullopt;
    if (!valid_utf8(text))
      throw ValueError(fmt::format("{}: the text of <{}> is not valid UTF-8", source_, el.name()));
    return text;
  }

  Value optional_text(pugi::xml_node el) const {
    std::optional<std::string> text = text_of(el);
    return text ? Value(std::move(*text)) : Value();
  }

  // For sizes and box values, missing text is a TypeError rather than a ValueError.
  std::string required_text(pugi::xml_node el) const {
    std::optional<std::string> text = text_of(el);
    if (!text) throw TypeError(fmt::format("{}: <{}> has no text", source_, el.name()));
    return *text;
  }

  static std::string_view strip(std::string_view s) {
    constexpr std::string_view blanks = " \t\n\r\v\f";
    auto b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos) return {};
    // Runs from the first to the last non-blank character, so blanks inside the text stay.
    return s.substr(b, s.find_last_not_of(blanks) - b + 1);
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // An optional sign, then digits; blanks around it are ignored.
  Value whole_number(pugi::xml_node el) const {
    // " +007 " is stripped to "+007", the sign is dropped, and leading zeros are removed to give
    // the digits "7". Any other character fails, including the point in "640.0", and so does a
    // blank after the sign, as in "- 5".
    const std::string text = required_text(el);
    std::string_view s = strip(text);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
      negative = s.front() == '-';
      s.remove_prefix(1);
    }
    if (s.empty() || !std::all_of(s.begin(), s.end(), is_digit))
      throw ValueError(
          fmt::format("{}: the text of <{}> is not a whole number: '{}'", source_, el.name(), text));
    // std::min keeps npos out of the way for an all-zero text: "000" removes all three digits.
    s.remove_prefix(std::min(s.find_first_not_of('0'), s.size()));
    return Value(BigInt{negative, std::string(s)});
  }

  // A decimal number (sign, fraction and exponent allowed, blanks around it
  // ignored), truncated toward zero.
  Value truncated_number(pugi::xml_node el) const {
    const std::string text = required_text(el);
    std::string_view s = strip(text);
    auto bad = [&](std::string_view why) {
      return ValueError(fmt::format("{}: the text of <{}> {}: '{}'", source_, el.name(), why, text));
    };
    // The form is checked by hand first because from_chars would also accept "inf" and "nan".
    std::string_view body = s;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
    // Check the whole text against the decimal form, noting the digits of
    // the mantissa and the exponent.
    std::size_t i = 0;
    std::size_t int_begin = i;
    while (i < body.size() && is_digit(body[i])) ++i;
    std::string_view int_digits = body.substr(int_begin, i - int_begin);
    std::string_view frac_digits;
    if (i < body.size() && body[i] == '.') {
      std::size_t f = ++i;
      while (i < body.size() && is_digit(body[i])) ++i;
      frac_digits = body.substr(f, i - f);
    }
    if (int_digits.empty() && frac_digits.empty()) throw bad("is not a decimal number");
    std::string_view exp_text;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
      std::size_t e = ++i;
      if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
      std::size_t d = i;
      while (i < body.size() && is_digit(body[i])) ++i;
      // An exponent needs at least one digit, so "1e" and "1e+" are refused.
      if (i == d) throw bad("is not a decimal number");
      exp_text = body.substr(e, i - e);
    }
    // Anything left over, such as "12px", fails the form check.
    if (i != body.size()) throw bad("is not a decimal number");

    // The leading '+' is removed because from_chars does not accept it.
    std::string plain(s.front() == '+' ? s.substr(1) : s);
    double d = 0;
    auto [end, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), d);
    // from_chars reports overflow and underflow the same way, so the digits decide which one
    // happened: "1e-400" truncates to 0, while "1e400" is too large.
    if (ec == std::errc::result_out_of_range) {
      // Too small (the integer part is 0) or too large to hold.
      if (magnitude_at_least_one(int_digits, frac_digits, exp_text))
        throw bad("is too large to be converted to an integer");
      return Value(0);
    }
    if (ec != std::errc() || end != plain.data() + plain.size()) throw bad("is not a decimal number");
    if (!std::isfinite(d)) throw bad("is too large to be converted to an integer");
    d = std::trunc(d);
    // 3.9 gives 3 and -3.9 gives -3. Values strictly between -2^63 and 2^63 fit in int64; -2^63
    // itself, and anything beyond, takes the BigInt path.
    if (d > -9223372036854775808.0 && d < 9223372036854775808.0) return Value(static_cast<std::int64_t>(d));
    char buf[400];
    // Fixed format with precision 0 writes every integer digit of the double; 400 bytes holds the
    // 309 digits of the largest finite double. The sign goes into the BigInt flag because fabs
    // removed it.
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::fixed, 0);
    return Value(BigInt{d < 0, std::string(buf, r.ptr)});
  }

  // Whether the number with these mantissa digits and exponent text is at
  // least 1 in magnitude (decided from the digits, for values beyond the
  // range of a double).
  static bool magnitude_at_least_one(std::string_view int_digits, std::string_view frac_digits,
                                     std::string_view exp_text) {
    // Decimal exponent of the first non-zero digit, before the exponent part.
    std::int64_t lead;
    // For "0.05e2", the integer digits are all zero and the first non-zero fraction digit is at 1,
    // so lead is -2; adding the exponent 2 gives 0, so the magnitude is at least one (the value is
    // 5). For "123e-5", lead 2 plus -5 gives -3, below one.
    auto nz = int_digits.find_first_not_of('0');
    if (nz != std::string_view::npos) {
      lead = static_cast<std::int64_t>(int_digits.size() - nz) - 1;
    } else {
      auto fz = frac_digits.find_first_not_of('0');
      if (fz == std::string_view::npos) return false;  // zero
      lead = -static_cast<std::int64_t>(fz) - 1;
    }
    bool exp_negative = !exp_text.empty() && exp_text.front() == '-';
    if (!exp_text.empty() && (exp_text.front() == '+' || exp_text.front() == '-')) exp_text.remove_prefix(1);
    // Saturate long exponents: anything beyond 10^9 decides alone.
    std::int64_t exp = 0;
    // The cap at 10^9 keeps exp*10 far inside int64 however long the exponent text is.
    for (char c : exp_text) exp = std::min<std::int64_t>(exp * 10 + (c - '0'), 1'000'000'000);
    return lead + (exp_negative ? -exp : exp) >= 0;
  }

  // Both are views into the caller's buffers.
  std::string_view xml_;
  std::string_view source_;
};

}  // namespace

// Elements are appended in the order of the written form. The folder, source, segmented and
// difficult texts are fixed and do not depend on the input.
std::string voc_annotation_text(const Value& im_info, const Value& classes, const Value& boxes) {
  XmlText x;
  x.open("annotation");
  x.leaf("folder", "TORVA 2019");
  x.leaf("filename", name_text(im_info["filename"], "filename"));
  x.open("source");
  x.leaf("database", "ARBO DB");
  x.leaf("annotation", "ARBO 2019");
  x.close("source");
  x.open("size");
  // The integer 640 is written as "640" and the float 640.0 as "640.0".
  for (const char* tag : {"width", "height", "depth"}) x.leaf(tag, decimal_text(im_info[tag], tag));
  x.close("size");
  x.leaf("segmented", "0");
  // Classes or boxes beyond the shorter list are dropped without an error. box_count still runs
  // when there are no classes, so boxes with too many dimensions are refused anyway.
  const std::size_t n = std::min(classes.items().size(), box_count(boxes));
  for (std::size_t i = 0; i < n; ++i) {
    x.open("object");
    x.leaf("name", name_text(classes.items()[i], "name"));
    x.leaf("difficult", "0");
    // If this throws, x is discarded along with the open <object>, so no partial text is returned.
    const std::array<std::string, 4> texts = box_texts(box_at(boxes, i));
    x.open("bndbox");
    for (std::size_t k = 0; k < 4; ++k) x.leaf(kBoxTags[k], texts[k]);
    x.close("bndbox");
    x.close("object");
  }
  x.close("annotation");
  return x.take();
}

// Each call makes a new Reader that holds views of xml and source for the parse only.
Value parse_voc_annotation(std::string_view xml, std::string_view source) {
  return Reader(xml, source).read();
}

}  // namespace mylo::polket
