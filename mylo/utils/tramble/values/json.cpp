#include "mylo/utils/tramble/values/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

#include "mylo/utils/tramble/values/float_text.hpp"
#include "mylo/utils/tramble/values/internal/huge_pages.hpp"
#include "mylo/utils/tramble/values/path.hpp"
#include "mylo/utils/tramble/values/utf8.hpp"

namespace mylo {

namespace {

// ---- reading ---------------------------------------------------------------

// Bytes a string copies as they are: printable ASCII except '"' and '\\'.
constexpr std::array<bool, 256> kPlainStringByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return t;
}();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The keys of a document: the records of a file repeat the same few keys,
// and each is kept once. Bounded in size and in probes per key, so crafted
// keys cost no more than unshared ones.
class KeyCache {
 public:
  // Room for more keys in longer texts, up to kMaxSlots.
  explicit KeyCache(std::size_t text_size) {
    while (slots_ < kMaxSlots && slots_ * 64 < text_size) slots_ *= 2;
  }

  Value get(std::string_view k) {
    if (k.size() > kMaxKey) return Value(k);
    if (table_.empty()) table_.resize(slots_);
    std::uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a
    for (unsigned char c : k) h = (h ^ c) * 0x100000001b3ULL;
    for (std::size_t probe = 0; probe < kProbes; ++probe) {
      Slot& s = table_[(h + probe) & (slots_ - 1)];
      if (s.key.is_none()) {
        if (used_ >= slots_ / 2) break;
        ++used_;
        s.hash = h;
        s.key = Value(k);
        return s.key;
      }
      if (s.hash == h && s.key.as_str() == k) return s.key;
    }
    return Value(k);
  }

 private:
  static constexpr std::size_t kMaxSlots = 1024, kProbes = 8, kMaxKey = 64;
  struct Slot {
    std::uint64_t hash = 0;
    Value key;
  };
  std::size_t slots_ = 16;
  std::vector<Slot> table_;
  std::size_t used_ = 0;
};

// A recursive-descent reader that keeps its open containers on an explicit
// stack, so no input nests the C++ call stack. Array items gather on one
// shared scratch stack and move into a list of exact size when the array
// closes. Errors name the line and column of the offending character (one
// past the end for a text that stops early).
class Reader {
 public:
  Reader(std::string_view text, std::string_view source)
      : text_(text),
        p_(text.data()),
        end_(text.data() + text.size()),
        source_(source),
        keys_(text.size()),
        packed_(text.size()) {}

  Value document() {
    // A UTF-8 byte-order mark before the document is skipped.
    if (text_.size() >= 3 && text_.compare(0, 3, "\xEF\xBB\xBF") == 0) p_ += 3;
    for (;;) {  // once per value that starts
      skip_space();
      Value v;
      const Flat flat = p_ != end_ && *p_ == '[' ? flat_array(v) : Flat::kNo;
      if (flat == Flat::kNested) continue;
      if (flat == Flat::kWhole) {
        // v holds the array
      } else if (open_container()) {
        skip_space();
        if (frames_.back().dict) {
          if (!consume('}')) {
            key_then_colon();
            continue;
          }
          v = close_object();
        } else {
          if (!consume(']')) continue;
          v = close_array();
        }
      } else {
        v = scalar();
      }
      // A complete value: hand it to the container it belongs to, closing
      // every container that ends right after it.
      for (;;) {
        skip_space();
        if (frames_.empty()) {
          if (p_ != end_) fail(p_, "extra data after the document");
          return v;
        }
        Frame& top = frames_.back();
        if (top.dict) {
          pairs_.emplace_back(std::move(top.key), std::move(v));
          if (consume(',')) {
            skip_space();
            key_then_colon();
            break;
          }
          if (!consume('}')) fail(p_, "expected ',' or '}'");
          v = close_object();
        } else {
          items_.push_back(std::move(v));
          if (consume(',')) break;
          if (!consume(']')) fail(p_, "expected ',' or ']'");
          v = close_array();
        }
      }
    }
  }

 private:
  struct Frame {
    bool dict = false;           // an object (else an array)
    Value key;                   // the key whose value comes next
    std::size_t first_item = 0;  // where its items start in items_ (arrays) or pairs_ (objects)
  };

  [[noreturn]] void fail(const char* at, std::string_view reason) const {
    const auto offset = static_cast<std::size_t>(at - text_.data());
    const std::string_view before = text_.substr(0, offset);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t nl = before.rfind('\n');
    const std::size_t column = nl == std::string_view::npos ? offset + 1 : offset - nl;
    std::string msg = fmt::format("invalid JSON at line {}, column {}: {}", line, column, reason);
    if (!source_.empty()) msg = fmt::format("{}: {}", source_, msg);
    throw ValueError(msg);
  }

  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool consume(char c) {
    if (p_ != end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }

  // At '{' or '[': pushes the container's frame and returns true.
  bool open_container() {
    if (p_ == end_ || (*p_ != '{' && *p_ != '[')) return false;
    if (frames_.size() >= static_cast<std::size_t>(kJsonMaxDepth))
      fail(p_, fmt::format("nesting deeper than {} levels", kJsonMaxDepth));
    Frame f;
    if (*p_ == '{') {
      f.dict = true;
      f.first_item = pairs_.size();
    } else {
      f.first_item = items_.size();
    }
    ++p_;
    frames_.push_back(std::move(f));
    return true;
  }

  // The run of decimal digits at p (eight bytes readable there), when it is
  // shorter than eight: p moves past it and its value is returned, found
  // without a branch per digit. Otherwise -1 and p stays.
  static std::int64_t eight_digit_run(const char*& p) {
    constexpr std::uint64_t kZeros = 0x3030303030303030ULL, kHigh = 0x8080808080808080ULL;
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native != std::endian::little) w = __builtin_bswap64(w);
    // A byte below '0' borrows and one above '9' carries into bit 7; what a
    // borrow or carry does to later bytes does not matter, only the first
    // byte that is no digit is looked for.
    const std::uint64_t not_digit = ((w - kZeros) | (w + 0x4646464646464646ULL)) & kHigh;
    if (not_digit == 0) return -1;
    const int n = std::countr_zero(not_digit) / 8;  // digits before it (at least one: *p is a digit)
    // The n digits moved to the top bytes, zeros before them, summed in
    // pairs, fours and eights.
    std::uint64_t v = (w - kZeros) << (8 * (8 - n));
    v = (v * 10) + (v >> 8);
    v = (((v & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
         (((v >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
        32;
    p += n;
    return static_cast<std::uint32_t>(v);
  }

  template <class Make>
  decltype(auto) number_into(Make& make) {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    const char* digits = p_;
    if (p_ == end_ || !is_digit(*p_)) fail(p_, "invalid number");
    std::int64_t small = -1;  // the value of up to 7 integer digits read at once, else -1
    if (*p_ == '0') {
      ++p_;
    } else if (end_ - p_ >= 8) {
      small = eight_digit_run(p_);
      if (small < 0) p_ += 8;
      while (p_ != end_ && is_digit(*p_)) ++p_;
    } else {
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    const char* int_end = p_;
    bool fraction = false;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !is_digit(*p_)) fail(p_, "invalid number");
      while (p_ != end_ && is_digit(*p_)) ++p_;
      fraction = true;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !is_digit(*p_)) fail(p_, "invalid number");
      while (p_ != end_ && is_digit(*p_)) ++p_;
      fraction = true;
    }
    if (!fraction) {
      if (small >= 0) return make(negative ? -small : small);
      const auto n = static_cast<std::size_t>(int_end - digits);
      if (n <= 18) {
        std::int64_t u = 0;
        for (const char* q = digits; q != int_end; ++q) u = u * 10 + (*q - '0');
        return make(negative ? -u : u);
      }
      return make(BigInt{negative, std::string(digits, n)});  // kept exactly
    }
    double d = 0;
    auto res = std::from_chars(start, p_, d);
    if (res.ptr != p_) fail(start, "invalid number");
    if (res.ec == std::errc::result_out_of_range) {
      // Too small for a double reads as zero; too large is refused.
      if (decimal_magnitude(digits, int_end, p_) > 0) fail(start, "number out of range");
      d = negative ? -0.0 : 0.0;
    }
    return make(d);
  }

  // Reads a scalar and hands what makes its value (an int64, a double, a
  // BigInt, a string, a bool or nullptr) to `make`, returning its result, so
  // values are built where they end up.
  template <class Make>
  decltype(auto) scalar_into(Make&& make) {
    if (p_ == end_) fail(p_, "unexpected end of text");
    switch (*p_) {
      case '"': {
        std::string s;
        string_body(s);
        return make(Value(std::move(s)));
      }
      case 't':
        literal("true");
        return make(true);
      case 'f':
        literal("false");
        return make(false);
      case 'n':
        literal("null");
        return make(nullptr);
      default:
        if (*p_ == '-' || is_digit(*p_)) return number_into(make);
        fail(p_, "unexpected character");
    }
  }

  Value scalar() {
    return scalar_into([](auto&& x) { return Value(std::forward<decltype(x)>(x)); });
  }

  enum class Flat { kWhole, kNested, kNo };

  // At '[': reads an array of scalars (the usual array of numbers) whole
  // into a list of its size (kWhole); an array of integers only, or of
  // floats only, becomes a packed list. Should a nested array or object turn
  // up after all, the array is opened as a frame holding the items read so
  // far and reading goes on at the nested value (kNested). kNo, reading
  // nothing, for an array that starts out nested.
  Flat flat_array(Value& out) {
    if (frames_.size() >= static_cast<std::size_t>(kJsonMaxDepth)) return Flat::kNo;
    const char* q = p_ + 1;
    const std::size_t commas = commas_before_bracket(q, end_);
    if (q != end_ && *q != ']') return Flat::kNo;  // a nested container before the end
    enum class Mode { kInts, kFloats, kValues } mode = Mode::kInts;
    numbers_.clear();
    flat_.clear();
    numbers_.reserve(commas + 1);
    // The numbers so far become values: the array holds other items too.
    auto to_values = [&] {
      flat_.reserve(commas + 1);
      for (const std::uint64_t n : numbers_) {
        if (mode == Mode::kFloats)
          flat_.emplace_back(std::bit_cast<double>(n));
        else
          flat_.emplace_back(static_cast<std::int64_t>(n));
      }
      mode = Mode::kValues;
    };
    ++p_;
    skip_space();
    if (!consume(']')) {
      for (;;) {
        skip_space();
        if (p_ != end_ && (*p_ == '[' || *p_ == '{')) {
          if (mode != Mode::kValues) to_values();
          Frame f;
          f.first_item = items_.size();
          frames_.push_back(std::move(f));
          items_.insert(items_.end(), std::make_move_iterator(flat_.begin()),
                        std::make_move_iterator(flat_.end()));
          flat_.clear();
          return Flat::kNested;
        }
        scalar_into([&](auto&& x) {
          using X = std::remove_cvref_t<decltype(x)>;
          if constexpr (std::is_same_v<X, std::int64_t>) {
            if (mode == Mode::kInts) return numbers_.push_back(static_cast<std::uint64_t>(x));
          } else if constexpr (std::is_same_v<X, double>) {
            if (mode == Mode::kFloats || (mode == Mode::kInts && numbers_.empty())) {
              mode = Mode::kFloats;
              return numbers_.push_back(std::bit_cast<std::uint64_t>(x));
            }
          }
          if (mode != Mode::kValues) to_values();
          flat_.emplace_back(std::forward<decltype(x)>(x));
        });
        skip_space();
        if (consume(',')) continue;
        if (consume(']')) break;
        fail(p_, "expected ',' or ']'");
      }
    }
    if (mode == Mode::kValues) {
      out = Value::list(
          std::vector<Value>(std::make_move_iterator(flat_.begin()), std::make_move_iterator(flat_.end())));
      flat_.clear();
    } else {
      out = packed_.list(numbers_.data(), numbers_.size(), mode == Mode::kFloats);
    }
    return Flat::kWhole;
  }

  // Counts the commas from q up to the first ']', '[' or '{' (or the end),
  // leaving q there: eight bytes at a time.
  static std::size_t commas_before_bracket(const char*& q, const char* end) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    // 0x80 in every byte of x that is zero, nothing elsewhere.
    auto zero_bytes = [](std::uint64_t x) { return ~(((x & kLow7) + kLow7) | x | kLow7); };
    std::size_t n = 0;
    while (end - q >= 8) {
      std::uint64_t w;
      std::memcpy(&w, q, 8);
      if ((zero_bytes(w ^ (kOnes * ']')) | zero_bytes(w ^ (kOnes * '[')) | zero_bytes(w ^ (kOnes * '{'))) !=
          0)
        break;
      n +=
          static_cast<std::size_t>(((zero_bytes(w ^ (kOnes * ',')) >> 7) * kOnes) >> 56);  // bytes that match
      q += 8;
    }
    for (; q != end && *q != ']' && *q != '[' && *q != '{'; ++q) n += *q == ',';
    return n;
  }

  void key_then_colon() {
    if (p_ == end_ || *p_ != '"') fail(p_, "expected a string key");
    key_text_.clear();
    string_body(key_text_);
    frames_.back().key = keys_.get(key_text_);
    skip_space();
    if (!consume(':')) fail(p_, "expected ':'");
  }

  // The dict of the pairs read since the object opened, in their order (a
  // repeated key keeps its first place and takes the last value).
  Value close_object() {
    const auto first = pairs_.begin() + static_cast<std::ptrdiff_t>(frames_.back().first_item);
    Value done = Value::dict();
    Dict& d = done.as_dict();
    d.reserve(static_cast<std::size_t>(pairs_.end() - first));
    for (auto it = first; it != pairs_.end(); ++it) d.set(std::move(it->first), std::move(it->second));
    pairs_.erase(first, pairs_.end());
    frames_.pop_back();
    return done;
  }

  Value close_array() {
    auto first = items_.begin() + static_cast<std::ptrdiff_t>(frames_.back().first_item);
    Value done = Value::list(
        std::vector<Value>(std::make_move_iterator(first), std::make_move_iterator(items_.end())));
    items_.erase(first, items_.end());
    frames_.pop_back();
    return done;
  }

  void literal(std::string_view word) {
    for (char c : word) {
      if (p_ == end_ || *p_ != c) fail(p_, "invalid literal");
      ++p_;
    }
  }

  // Decimal exponent of the leading significant digit of a number text
  // (`digits` after the sign, `int_end` after the integer digits), enough to
  // tell overflow from underflow.
  static long long decimal_magnitude(const char* digits, const char* int_end, const char* end) {
    long long lead = 0;  // significant digits skipped before the first non-zero one
    const char* q = digits;
    for (; q != end && *q != 'e' && *q != 'E'; ++q) {
      if (*q == '.') continue;
      if (*q != '0') break;
      ++lead;
    }
    while (q != end && *q != 'e' && *q != 'E') ++q;
    long long exp = 0;
    if (q != end) {
      ++q;
      const bool minus = *q == '-';
      if (*q == '+' || *q == '-') ++q;
      for (; q != end; ++q) exp = std::min(exp * 10 + (*q - '0'), 1000000000LL);
      if (minus) exp = -exp;
    }
    return (int_end - digits) - lead + exp;
  }

  // p_ at the opening quote; appends the decoded text to out and leaves p_
  // after the closing quote.
  void string_body(std::string& out) {
    ++p_;
    const char* run = p_;  // start of the bytes copied as they are
    for (;;) {
      while (p_ != end_ && kPlainStringByte[static_cast<unsigned char>(*p_)]) ++p_;
      if (p_ == end_) fail(p_, "unterminated string");
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out.append(run, p_);
        ++p_;
        return;
      }
      if (c == '\\') {
        out.append(run, p_);
        escape(out);
        run = p_;
      } else if (c < 0x20) {
        fail(p_, "control character in string");
      } else {
        std::uint32_t cp = 0;
        std::size_t len = decode_utf8(text_, static_cast<std::size_t>(p_ - text_.data()), cp);
        if (len == 0) fail(p_, "invalid UTF-8 in string");
        p_ += len;
      }
    }
  }

  // p_ at a backslash.
  void escape(std::string& out) {
    const char* at = p_++;
    if (p_ == end_) fail(p_, "unterminated string");
    switch (*p_++) {
      case '"':
        out.push_back('"');
        return;
      case '\\':
        out.push_back('\\');
        return;
      case '/':
        out.push_back('/');
        return;
      case 'b':
        out.push_back('\b');
        return;
      case 'f':
        out.push_back('\f');
        return;
      case 'n':
        out.push_back('\n');
        return;
      case 'r':
        out.push_back('\r');
        return;
      case 't':
        out.push_back('\t');
        return;
      case 'u': {
        std::uint32_t cp = hex4();
        if (cp >= 0xDC00 && cp <= 0xDFFF) fail(at, "unpaired surrogate");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') fail(p_, "unpaired surrogate");
          p_ += 2;
          std::uint32_t low = hex4();
          if (low < 0xDC00 || low > 0xDFFF) fail(p_ - 6, "unpaired surrogate");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, cp);
        return;
      }
      default:
        fail(p_ - 1, "invalid escape");
    }
  }

  std::uint32_t hex4() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i, ++p_) {
      if (p_ == end_) fail(p_, "unterminated string");
      const char c = *p_;
      std::uint32_t d;
      if (c >= '0' && c <= '9')
        d = static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        d = static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        d = static_cast<std::uint32_t>(c - 'A' + 10);
      else
        fail(p_, "invalid \\u escape");
      v = v * 16 + d;
    }
    return v;
  }

  std::string_view text_;
  const char* p_;
  const char* end_;
  std::string_view source_;
  KeyCache keys_;
  std::string key_text_;
  std::vector<Frame> frames_;
  std::vector<Value> items_;
  std::vector<std::pair<Value, Value>> pairs_;
  // Scratch of flat_array: the numbers of an array of numbers (int64 or
  // double bits), or its items.
  std::vector<std::uint64_t> numbers_;
  std::vector<Value> flat_;
  detail::PackedArena packed_;
};

Value parse(std::string_view text, std::string_view source) { return Reader(text, source).document(); }

// ---- writing ---------------------------------------------------------------

// Bytes of a string written as they are: printable ASCII except '"' and '\\'.
constexpr std::array<bool, 256> kPlainOut = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x7F; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return t;
}();

// Writes the text through a small buffer of its own that is handed to `out`
// whenever it fills, so `out` grows only by whole chunks (and not at all
// when it was sized before).
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void write(const Value& v) {
    value(v);
    flush();
  }

 private:
  static constexpr std::size_t kChunk = 16384;
  // Longest piece put at once without a check of its own.
  static constexpr std::size_t kPiece = 64;
  // How many items of a list ahead its dicts are fetched.
  static constexpr std::size_t kAhead = 4;

  void flush() {
    const auto n = static_cast<std::size_t>(o_ - buf_);
    if (out_.capacity() - out_.size() < n) grow(n);
    out_.append(buf_, n);
    o_ = buf_;
  }
  // Doubles the room of out_ for at least n more characters, advising the
  // new memory before the text so far is copied into it.
  void grow(std::size_t n) {
    std::string bigger;
    bigger.reserve(std::max(out_.size() + n, 2 * out_.capacity()));
    detail::advise_huge_pages(bigger.data(), bigger.capacity());
    bigger.append(out_);
    out_.swap(bigger);
  }
  // Room for kPiece characters.
  void room() {
    if (static_cast<std::size_t>(buf_ + kChunk - o_) < kPiece) flush();
  }
  void put(const char* s, std::size_t n) {
    if (static_cast<std::size_t>(buf_ + kChunk - o_) < n) {
      flush();
      if (n > kChunk) {
        if (out_.capacity() - out_.size() < n) grow(n);
        out_.append(s, n);
        return;
      }
    }
    std::memcpy(o_, s, n);
    o_ += n;
  }
  template <std::size_t N>
  void put_lit(const char (&s)[N]) {  // a literal of fewer than kPiece characters
    room();
    std::memcpy(o_, s, N - 1);
    o_ += N - 1;
  }

  void u_escape(std::uint32_t unit) {
    static constexpr char kHex[] = "0123456789abcdef";
    o_[0] = '\\';
    o_[1] = 'u';
    o_[2] = kHex[(unit >> 12) & 0xF];
    o_[3] = kHex[(unit >> 8) & 0xF];
    o_[4] = kHex[(unit >> 4) & 0xF];
    o_[5] = kHex[unit & 0xF];
    o_ += 6;
  }

  void string(std::string_view s) {
    room();
    *o_++ = '"';
    std::size_t plain = 0;  // start of the run of characters copied as they are
    std::size_t i = 0;
    while (i < s.size()) {
      auto c = static_cast<unsigned char>(s[i]);
      if (kPlainOut[c]) {
        ++i;
        continue;
      }
      put(s.data() + plain, i - plain);
      room();
      std::size_t len = 1;
      switch (c) {
        case '"':
          *o_++ = '\\', *o_++ = '"';
          break;
        case '\\':
          *o_++ = '\\', *o_++ = '\\';
          break;
        case '\b':
          *o_++ = '\\', *o_++ = 'b';
          break;
        case '\f':
          *o_++ = '\\', *o_++ = 'f';
          break;
        case '\n':
          *o_++ = '\\', *o_++ = 'n';
          break;
        case '\r':
          *o_++ = '\\', *o_++ = 'r';
          break;
        case '\t':
          *o_++ = '\\', *o_++ = 't';
          break;
        default:
          if (c < 0x80) {
            u_escape(c);
          } else {
            std::uint32_t cp = 0;
            len = decode_utf8(s, i, cp);
            if (len == 0)
              throw ValueError(fmt::format("string is not valid UTF-8 (byte {} of {})", i, s.size()));
            if (cp > 0xFFFF) {
              cp -= 0x10000;
              u_escape(0xD800 + (cp >> 10));
              u_escape(0xDC00 + (cp & 0x3FF));
            } else {
              u_escape(cp);
            }
          }
      }
      i += len;
      plain = i;
    }
    put(s.data() + plain, s.size() - plain);
    room();
    *o_++ = '"';
  }

  // The numbers of a packed list (int64 or double bits).
  void numbers(const std::uint64_t* bits, std::size_t n, bool floats) {
    put_lit("[");
    for (std::size_t i = 0; i < n; ++i) {
      room();
      if (i) *o_++ = ',', *o_++ = ' ';
      if (!floats) {
        o_ = std::to_chars(o_, o_ + kPiece, static_cast<std::int64_t>(bits[i])).ptr;
        continue;
      }
      const double d = std::bit_cast<double>(bits[i]);
      if (!std::isfinite(d))
        throw ValueError(fmt::format("Out of range float values are not JSON compliant: {}", d));
      o_ = put_float_repr(o_, d);
    }
    put_lit("]");
  }

  void value(const Value& v) {
    switch (v.kind()) {
      case Value::Kind::None:
        put_lit("null");
        return;
      case Value::Kind::Bool:
        if (v.as_bool())
          put_lit("true");
        else
          put_lit("false");
        return;
      case Value::Kind::Int:
        if (v.is_bigint()) {
          const std::string text = v.as_bigint().str();
          put(text.data(), text.size());
        } else {
          room();
          o_ = std::to_chars(o_, o_ + kPiece, v.as_int()).ptr;
        }
        return;
      case Value::Kind::Float: {
        double d = v.as_float();
        if (!std::isfinite(d))
          throw ValueError(fmt::format("Out of range float values are not JSON compliant: {}", d));
        room();
        o_ = put_float_repr(o_, d);
        return;
      }
      case Value::Kind::Str:
        string(v.as_str());
        return;
      case Value::Kind::Tuple:
      case Value::Kind::List: {
        std::size_t n = 0;
        bool floats = false;
        if (const std::uint64_t* packed = detail::PackedNumbers::of(v, n, floats)) {
          numbers(packed, n, floats);
          return;
        }
        const auto& items = v.items();
        enter(&items);
        put_lit("[");
        for (std::size_t i = 0; i < items.size(); ++i) {
          const Value& item = items[i];
          // Dicts a few items ahead (a list of records) are fetched while
          // this one is written: first the dict, then its items.
          if (i + kAhead < items.size() && items[i + kAhead].is_dict())
            __builtin_prefetch(&items[i + kAhead].as_dict());
          if (i + kAhead / 2 < items.size() && items[i + kAhead / 2].is_dict())
            __builtin_prefetch(items[i + kAhead / 2].as_dict().items().data());
          room();
          if (i) *o_++ = ',', *o_++ = ' ';
          if (item.kind() == Value::Kind::Int && !item.is_bigint()) {  // the common case, in place
            o_ = std::to_chars(o_, o_ + kPiece, item.as_int()).ptr;
            continue;
          }
          value(item);
        }
        put_lit("]");
        leave();
        return;
      }
      case Value::Kind::Dict: {
        const Dict& d = v.as_dict();
        enter(&d);
        put_lit("{");
        bool first = true;
        for (const auto& [key, val] : d) {
          if (!key.is_str()) throw TypeError(fmt::format("keys must be str, not {}", key.type_name()));
          if (!first) put_lit(", ");
          first = false;
          string(key.as_str());
          put_lit(": ");
          value(val);
        }
        put_lit("}");
        leave();
        return;
      }
      default:
        throw TypeError(fmt::format("Object of type {} is not JSON serializable", v.type_name()));
    }
  }

  void enter(const void* container) {
    if (std::find(active_.begin(), active_.end(), container) != active_.end())
      throw ValueError("Circular reference detected");
    if (active_.size() >= static_cast<std::size_t>(kJsonMaxDepth))
      throw ValueError(fmt::format("nesting deeper than {} levels", kJsonMaxDepth));
    active_.push_back(container);
  }
  void leave() { active_.pop_back(); }

  std::string& out_;
  std::vector<const void*> active_;  // containers being written, outermost first
  char buf_[kChunk];
  char* o_ = buf_;
};

// Appends the text of v to out.
void write_text(std::string& out, const Value& v) { Writer(out).write(v); }

}  // namespace

Value json_parse(std::string_view text) { return parse(text, {}); }

void json_dump(std::string& out, const Value& v) {
  const std::size_t start = out.size();
  try {
    write_text(out, v);
  } catch (...) {
    out.resize(start);
    throw;
  }
}

std::string json_dumps(const Value& v) {
  std::string out;
  write_text(out, v);
  return out;
}

Value json_read_file(const std::string& path) { return parse(read_file_bytes(path), path); }

void json_write_file(const std::string& path, const Value& v) { write_file_bytes(path, json_dumps(v)); }

}  // namespace mylo
