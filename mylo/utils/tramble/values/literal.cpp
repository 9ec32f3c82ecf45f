// Reader and writer of literal text.
//
// The reader is a hand-written recursive-descent parser over the raw bytes.
// It never executes or looks anything up; every refusal unwinds with the
// internal NotLiteral exception and parse_literal turns it into nullopt.
// String pieces are located first (a scan for the closing quote) and
// then decoded in one pass into a buffer sized by the piece, so reading and
// writing stay linear in the length of the text. Text pieces and comments
// are checked as UTF-8 without NUL as they are met (nothing else may hold a
// byte beyond ASCII); byte pieces refuse such bytes while being decoded.
// Byte strings carry whole images, so their escapes have a table-driven
// fast path on both sides, and long ones are decoded 64 characters at a
// time where the processor allows.
#include "mylo/utils/tramble/values/literal.hpp"

#include <unicode/uchar.h>

#include "mylo/utils/tramble/values/float_text.hpp"
#include "mylo/utils/tramble/values/internal/huge_pages.hpp"
#include "mylo/utils/tramble/values/utf8.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define MYLO_WIDE_BYTES 1
#define MYLO_WIDE __attribute__((target("avx2,bmi,bmi2,popcnt")))
#define MYLO_WIDE512 __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))
#endif

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace mylo {

namespace {

// ---- character tables ------------------------------------------------------

constexpr std::array<std::int8_t, 256> make_hex_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& x : t) x = -1;
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'A' + 10);
  return t;
}
constexpr auto kHexValue = make_hex_table();

inline int hex_value(char c) { return kHexValue[static_cast<unsigned char>(c)]; }
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_word(int c) { return is_alpha(c) || is_digit(c) || c == '_'; }
inline bool is_quote(int c) { return c == '\'' || c == '"'; }
inline bool is_line_break(int c) { return c == '\n' || c == '\r'; }
inline bool is_surrogate(std::uint32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

// How a byte piece is read: opened by three quotes, by one, or by one
// under the strict profile (which has no triple quotes), where only the
// characters from space to '~' may stand raw.
enum ByteForm : int { kThreeQuotes, kOneQuote, kStrictQuote };

// Characters of a quoted part that the decoder must look at; every other
// byte is copied as it is. The text tables are indexed by "opened by one
// quote", the byte tables by ByteForm.
constexpr std::array<bool, 256> make_stop_table(bool bytes, bool single, bool strict = false) {
  std::array<bool, 256> t{};
  t['\\'] = true;
  if (single) t['\n'] = t['\r'] = true;
  if (bytes) {
    t[0] = true;  // text pieces are checked whole for NUL, byte pieces here
    for (std::size_t c = 0x80; c < 256; ++c) t[c] = true;
  }
  if (strict) {
    for (std::size_t c = 0; c < 0x20; ++c) t[c] = true;
    t[0x7F] = true;
  }
  return t;
}
constexpr std::array<std::array<bool, 256>, 2> kStopText = {make_stop_table(false, false),
                                                            make_stop_table(false, true)};
constexpr std::array<std::array<bool, 256>, 3> kStopBytes = {
    make_stop_table(true, false), make_stop_table(true, true), make_stop_table(true, true, true)};
// The byte tables followed by 256 entries that stop nothing (see byte_step).
constexpr std::array<bool, 512> widen(const std::array<bool, 256>& t) {
  std::array<bool, 512> w{};
  for (std::size_t c = 0; c < 256; ++c) w[c] = t[c];
  return w;
}
constexpr std::array<std::array<bool, 512>, 3> kStopBytesWide = {
    widen(kStopBytes[kThreeQuotes]), widen(kStopBytes[kOneQuote]), widen(kStopBytes[kStrictQuote])};

// Writer escapes of the bytes 00..FF for one choice of quote: up to four
// characters each, stored so a whole entry can be copied at once.
struct Escape {
  char s[4];
  std::uint8_t n;
};

constexpr std::array<Escape, 256> make_escape_table(char quote) {
  constexpr char hex[] = "0123456789abcdef";
  std::array<Escape, 256> t{};
  for (int c = 0; c < 256; ++c) {
    Escape e{{static_cast<char>(c), 0, 0, 0}, 1};
    auto two = [&](char x) { e = Escape{{'\\', x, 0, 0}, 2}; };
    if (c == '\\')
      two('\\');
    else if (c == quote)
      two(quote);
    else if (c == '\t')
      two('t');
    else if (c == '\n')
      two('n');
    else if (c == '\r')
      two('r');
    else if (c < 0x20 || c >= 0x7F)
      e = Escape{{'\\', 'x', hex[c >> 4], hex[c & 15]}, 4};
    t[static_cast<std::size_t>(c)] = e;
  }
  return t;
}
constexpr auto kEscapeSingle = make_escape_table('\'');
constexpr auto kEscapeDouble = make_escape_table('"');

// ---- UTF-8 -------------------------------------------------------------------

// Length of the valid UTF-8 sequence at s[0..n) and its code point, or 0.
inline std::size_t utf8_decode(const unsigned char* s, std::size_t n, std::uint32_t& cp) {
  return decode_utf8(std::string_view(reinterpret_cast<const char*>(s), n), 0, cp);
}

#ifdef MYLO_WIDE_BYTES
// Whether the processor has what the wide byte decoding and quote search use.
bool wide_bytes_supported() {
  static const bool yes =
      __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
  return yes;
}
// Whether it has the byte permutes and the byte compression of AVX-512
// (VBMI and VBMI2), which decode a block of 64 characters in one register.
bool wide512_supported() {
  static const bool yes = wide_bytes_supported() && __builtin_cpu_supports("avx512f") &&
                          __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") &&
                          __builtin_cpu_supports("avx512vbmi2");
  return yes;
}
#endif

// True when `s` is valid UTF-8 without a NUL character.
inline bool valid_text(std::string_view s) { return valid_utf8(s, /*allow_nul=*/false); }

inline char* put_utf8(char* o, std::uint32_t cp) { return encode_utf8(o, cp); }

// ---- integers ------------------------------------------------------------------

// Largest hexadecimal, octal or binary integer converted to decimal: the
// conversion is quadratic in the number of digits, so it is bounded at the
// size of a 4300-digit decimal number.
constexpr std::size_t kMaxBasedBits = 14284;

// Exact decimal digits of the number whose base-2^bits digits are `d`
// (most significant first, no leading zeros).
std::string based_to_decimal(const std::vector<std::uint8_t>& d, int bits) {
  constexpr std::uint32_t kLimb = 1000000000;  // base of `limbs`, little-endian
  std::vector<std::uint32_t> limbs;
  const std::size_t per_chunk = static_cast<std::size_t>(30 / bits);
  for (std::size_t i = 0; i < d.size();) {
    std::size_t take = std::min(per_chunk, d.size() - i);
    std::uint64_t chunk = 0;
    for (std::size_t k = 0; k < take; ++k) chunk = (chunk << bits) | d[i + k];
    i += take;
    std::uint64_t mul = std::uint64_t{1} << (bits * static_cast<int>(take));
    std::uint64_t carry = chunk;
    for (auto& l : limbs) {
      std::uint64_t x = l * mul + carry;
      l = static_cast<std::uint32_t>(x % kLimb);
      carry = x / kLimb;
    }
    while (carry) {
      limbs.push_back(static_cast<std::uint32_t>(carry % kLimb));
      carry /= kLimb;
    }
  }
  if (limbs.empty()) return "0";
  std::string out = std::to_string(limbs.back());
  for (std::size_t i = limbs.size() - 1; i-- > 0;) {
    char buf[9];
    std::uint32_t x = limbs[i];
    for (int k = 8; k >= 0; --k, x /= 10) buf[k] = static_cast<char>('0' + x % 10);
    out.append(buf, 9);
  }
  return out;
}

Value make_int(bool negative, std::uint64_t magnitude) {
  if (magnitude <= static_cast<std::uint64_t>(INT64_MAX)) {
    auto v = static_cast<std::int64_t>(magnitude);
    return Value(negative ? -v : v);
  }
  return Value(BigInt{negative, std::to_string(magnitude)});
}

// ---- fast byte-piece decoding ---------------------------------------------------

// Byte value of two hexadecimal digits, indexed by the first character plus
// 256 times the second; 0x100 when either is not a hexadecimal digit.
std::array<std::uint16_t, 65536> make_hex_pair_table() {
  std::array<std::uint16_t, 65536> t{};
  for (std::size_t i = 0; i < t.size(); ++i) {
    int hi = kHexValue[i & 0xFF], lo = kHexValue[i >> 8];
    t[i] = (hi | lo) < 0 ? 0x100 : static_cast<std::uint16_t>(hi << 4 | lo);
  }
  return t;
}
const auto kHexPair = make_hex_pair_table();

// Code of the two-character escape whose second character is the index, or
// 0x100 for the others (\a, \b, \f and \v are not in the strict profile).
constexpr std::array<std::uint16_t, 256> make_simple_escape_table(bool strict) {
  std::array<std::uint16_t, 256> t{};
  for (auto& x : t) x = 0x100;
  t['\\'] = '\\', t['\''] = '\'', t['"'] = '"', t['n'] = 10, t['r'] = 13, t['t'] = 9;
  if (!strict) t['a'] = 7, t['b'] = 8, t['f'] = 12, t['v'] = 11;
  return t;
}
constexpr std::array<std::array<std::uint16_t, 256>, 3> kSimpleEscape = {
    make_simple_escape_table(false), make_simple_escape_table(false), make_simple_escape_table(true)};

// One step of byte-piece decoding at `s` (four characters available): a
// plain character, \xhh or a two-character escape, which escaped binary
// data mixes at random. So nothing here branches on the data except the
// exit for anything else, which returns false and consumes nothing; and the
// step length, which the next step waits for, depends on two compares only.
template <ByteForm F>
inline bool byte_step(const char*& s, char*& o) {
  static constexpr const auto& stop = kStopBytesWide[F];
  const auto* u = reinterpret_cast<const unsigned char*>(s);
  const unsigned c0 = u[0], c1 = u[1];
  const unsigned bs = c0 == '\\';
  const unsigned is_x = bs & (c1 == 'x');
  const unsigned mx = 0u - is_x, mb = 0u - bs;
  const unsigned hex = kHexPair[u[2] | static_cast<unsigned>(u[3]) << 8];
  const unsigned esc = (hex & mx) | (kSimpleEscape[F][c1] & ~mx);  // >= 0x100 when not valid
  // stop[c0] unless a valid escape starts here, as a lookup: a plain && here
  // becomes a branch on random data.
  if (stop[c0 | (bs & ~esc >> 8) << 8]) [[unlikely]]
    return false;
  *o++ = static_cast<char>((esc & mb) | (c0 & ~mb));
  s += 1 + bs + 2 * is_x;
  return true;
}

// ---- strict profile --------------------------------------------------------------

// The characters that may follow the backslash of an escape.
inline bool is_strict_escape(char c, bool bytes) {
  switch (c) {
    case '\\':
    case '\'':
    case '"':
    case 't':
    case 'n':
    case 'r':
    case 'x':
      return true;
    case 'u':
    case 'U':
      return !bytes;
    default:
      return false;
  }
}

// ---- long byte pieces in parts ----------------------------------------------------

// A long byte piece is cut into parts that decode alone as they would in
// the whole: side by side on one thread (kStreams of them, interleaved, so
// the processor always has independent work), and on threads of their own
// when the caller allows it and the piece is at least kParallelMin long.
constexpr int kStreams = 4;
constexpr std::ptrdiff_t kStreamMin = 4096;
constexpr std::ptrdiff_t kParallelMin = std::ptrdiff_t{1} << 20;

// Cuts [s, e) into up to n parts of about the same length, each cut at a
// backslash that follows another character (which always starts an escape)
// and more than 8 characters before e. Sets cut[0] = s and cut[parts] = e
// and returns the number of parts.
int split_parts(const char* s, const char* e, int n, const char** cut) {
  cut[0] = s;
  int parts = 1;
  for (int k = 1; k < n; ++k) {
    const char* c = std::max(s + (e - s) * k / n, cut[parts - 1] + 1);
    while (c < e - 8 && !(c[0] == '\\' && c[-1] != '\\')) ++c;
    if (c >= e - 8) break;
    cut[parts++] = c;
  }
  cut[parts] = e;
  return parts;
}

// Runs f(0) .. f(n - 1), f(0) on the calling thread and the others on threads
// of their own (on the calling thread too when no thread can be started).
// The first exception any part raised is raised again once all have ended.
template <class F>
void run_parts(std::size_t n, F&& f) {
  std::exception_ptr error;
  std::mutex mu;
  auto guarded = [&](std::size_t k) {
    try {
      f(k);
    } catch (...) {
      std::lock_guard lock(mu);
      if (!error) error = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(n);
  std::size_t started = 1;
  try {
    for (; started < n; ++started) threads.emplace_back(guarded, started);
  } catch (const std::system_error&) {
  }
  for (std::size_t k = started; k < n; ++k) guarded(k);
  guarded(0);
  for (auto& t : threads) t.join();
  if (error) std::rethrow_exception(error);
}

// Where the streams of a part were decoded: stream k from start[k] up to w[k].
struct Stretches {
  int n = 0;
  char* start[kStreams]{};
  char* w[kStreams]{};

  // Joins them behind the first and returns the end of the decoded text.
  char* join() const {
    char* o = w[0];
    for (int k = 1; k < n; ++k) {
      const auto len = static_cast<std::size_t>(w[k] - start[k]);
      std::memmove(o, start[k], len);
      o += len;
    }
    return o;
  }
  std::size_t size() const {
    std::size_t total = 0;
    for (int k = 0; k < n; ++k) total += static_cast<std::size_t>(w[k] - start[k]);
    return total;
  }
  void append_to(std::string& out) const {
    for (int k = 0; k < n; ++k) out.append(start[k], w[k]);
  }
};

// ---- byte pieces, 64 characters at a time ----------------------------------------

// Long byte pieces (whole images) are decoded in blocks of 64 characters
// with AVX2 where the processor has it: the escapes of a block are found
// and checked all at once, and the decoded bytes packed together. A block
// holding anything but plain characters, \xhh and the two-character escapes
// of its form is left to byte_step.

#ifdef MYLO_WIDE_BYTES

// Shuffle that packs the bytes picked by an 8-bit mask to the front.
constexpr std::array<std::uint64_t, 256> make_pack_table() {
  std::array<std::uint64_t, 256> t{};
  for (unsigned m = 0; m < 256; ++m) {
    std::uint64_t x = 0;
    int n = 0;
    for (unsigned b = 0; b < 8; ++b)
      if (m >> b & 1) x |= std::uint64_t{b} << (8 * n++);
    t[m] = x;
  }
  return t;
}
constexpr auto kPack = make_pack_table();

// Most characters a block consumes (64 and the rest of an escape begun in
// it), which is also how far it reads.
constexpr std::ptrdiff_t kWideReach = 67;

MYLO_WIDE inline __m256i load32(const char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
MYLO_WIDE inline __m256i bytes_eq(__m256i x, char c) { return _mm256_cmpeq_epi8(x, _mm256_set1_epi8(c)); }
MYLO_WIDE inline std::uint64_t bits64(__m256i lo, __m256i hi) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(lo)) |
         static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(hi))) << 32;
}

// Which bytes of x are hexadecimal digits.
MYLO_WIDE inline __m256i hex_digit(__m256i x) {
  const __m256i d = _mm256_sub_epi8(x, _mm256_set1_epi8('0'));
  const __m256i l = _mm256_sub_epi8(_mm256_or_si256(x, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('a'));
  return _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(d, _mm256_set1_epi8(9)), d),
                         _mm256_cmpeq_epi8(_mm256_min_epu8(l, _mm256_set1_epi8(5)), l));
}

// The value of each byte of x read as a hexadecimal digit (0..15; garbage
// for other bytes): the low four bits, plus 9 for the letters.
MYLO_WIDE inline __m256i hex_value(__m256i x) {
  const __m256i letter =
      _mm256_cmpeq_epi8(_mm256_and_si256(x, _mm256_set1_epi8(0x40)), _mm256_set1_epi8(0x40));
  return _mm256_and_si256(_mm256_add_epi8(_mm256_and_si256(x, _mm256_set1_epi8(0x0F)),
                                          _mm256_and_si256(letter, _mm256_set1_epi8(9))),
                          _mm256_set1_epi8(0x0F));
}

// Codes of the two-character escapes of the form F whose second character
// is x (zero where x is none of them).
template <ByteForm F>
MYLO_WIDE inline __m256i simple_escapes(__m256i x) {
  // Letters by low nibble: row 6 (a b f n) and row 7 (r t v); the strict
  // profile has n, r and t only.
  constexpr char a = F == kStrictQuote ? 0 : 7, b = F == kStrictQuote ? 0 : 8;
  constexpr char f = F == kStrictQuote ? 0 : 12, v = F == kStrictQuote ? 0 : 11;
  const __m256i row6 = _mm256_setr_epi8(0, a, b, 0, 0, 0, f, 0, 0, 0, 0, 0, 0, 0, 10, 0,  //
                                        0, a, b, 0, 0, 0, f, 0, 0, 0, 0, 0, 0, 0, 10, 0);
  const __m256i row7 = _mm256_setr_epi8(0, 0, 13, 0, 9, 0, v, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                        0, 0, 13, 0, 9, 0, v, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nib = _mm256_set1_epi8(0x0F);
  const __m256i lo = _mm256_and_si256(x, nib);
  const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(x, 4), nib);
  const __m256i letter = _mm256_or_si256(
      _mm256_and_si256(_mm256_shuffle_epi8(row6, lo), _mm256_cmpeq_epi8(hi, _mm256_set1_epi8(6))),
      _mm256_and_si256(_mm256_shuffle_epi8(row7, lo), _mm256_cmpeq_epi8(hi, _mm256_set1_epi8(7))));
  const __m256i same =
      _mm256_or_si256(bytes_eq(x, '\\'), _mm256_or_si256(bytes_eq(x, '\''), bytes_eq(x, '"')));
  return _mm256_or_si256(letter, _mm256_and_si256(x, same));
}

// The backslashes among `bs` (a block's, none escaped from the block
// before) that start an escape: the first of each run of backslashes and
// every second one after it.
inline std::uint64_t escape_starts(std::uint64_t bs) {
  constexpr std::uint64_t kEven = 0x5555555555555555ULL;
  const std::uint64_t follows = bs << 1;
  const std::uint64_t odd_starts = bs & ~kEven & ~follows;
  const std::uint64_t escaped = (kEven ^ ((odd_starts + bs) << 1)) & follows;
  return bs & ~escaped;
}

// The characters of an escape begun in a block that lie past it, from the
// escapes' starts and the \x escapes among them.
inline unsigned escape_carry(std::uint64_t starts, std::uint64_t xs) {
  return (xs >> 63) ? 3 : (xs >> 62 & 1) ? 2 : ((xs >> 61 & 1) | (starts >> 63)) ? 1 : 0;
}

// Packs the bytes of the 16 at v picked by `keep` (16 bits) to w.
MYLO_WIDE inline void pack16(__m128i v, unsigned keep, char*& w) {
  const unsigned lo = keep & 0xFF, hi = keep >> 8;
  const __m128i idx = _mm_set_epi64x(static_cast<long long>(kPack[hi] + 0x0808080808080808ULL),
                                     static_cast<long long>(kPack[lo]));
  const __m128i x = _mm_shuffle_epi8(v, idx);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(w), x);
  w += _mm_popcnt_u32(lo);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(w), _mm_unpackhi_epi64(x, x));
  w += _mm_popcnt_u32(hi);
}

// Decodes the block of 64 characters at q (kWideReach readable) whose first
// `carry` characters (0 to 3) end an escape of the block before. On success
// the decoded bytes are at w (and the 8 bytes after the last may be
// overwritten) and `carry` is the number of characters of an escape begun
// in the block that lie past it. False, with nothing written, when the
// block holds anything but plain characters, \xhh and the two-character
// escapes of its form. The loads do not depend on the block before, only the
// bit masks do, so blocks overlap in the processor.
template <ByteForm F>
MYLO_WIDE inline bool wide_block(const char* q, unsigned& carry, char*& w) {
  const __m256i a0 = load32(q), b0 = load32(q + 32);
  const std::uint64_t covered = (std::uint64_t{1} << carry) - 1;
  const std::uint64_t bs = bits64(bytes_eq(a0, '\\'), bytes_eq(b0, '\\')) & ~covered;
  const __m256i zero = _mm256_setzero_si256();
  std::uint64_t stop;  // the characters that may not stand raw (kStopBytes[F] but the backslash)
  if constexpr (F == kStrictQuote) {
    // Adding 0x60 takes space .. '~' to -128 .. -34 (signed), every other byte above.
    const __m256i shift = _mm256_set1_epi8(0x60), last = _mm256_set1_epi8(-33);
    stop = ~bits64(_mm256_cmpgt_epi8(last, _mm256_add_epi8(a0, shift)),
                   _mm256_cmpgt_epi8(last, _mm256_add_epi8(b0, shift)));
  } else {
    stop = bits64(_mm256_or_si256(a0, _mm256_cmpeq_epi8(a0, zero)),
                  _mm256_or_si256(b0, _mm256_cmpeq_epi8(b0, zero)));  // NUL and bytes >= 0x80
    if constexpr (F == kOneQuote)
      stop |= bits64(_mm256_or_si256(bytes_eq(a0, '\n'), bytes_eq(a0, '\r')),
                     _mm256_or_si256(bytes_eq(b0, '\n'), bytes_eq(b0, '\r')));
  }
  stop &= ~covered;
  if (bs == 0) {  // plain characters only
    if (stop) return false;
    const std::uint64_t keep = ~covered;
    pack16(_mm256_castsi256_si128(a0), static_cast<unsigned>(keep & 0xFFFF), w);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm256_extracti128_si256(a0, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(w + 16), b0);
    w += 48;
    carry = 0;
    return true;
  }
  const std::uint64_t starts = escape_starts(bs);

  const __m256i a1 = load32(q + 1), b1 = load32(q + 33);
  const __m256i a2 = load32(q + 2), b2 = load32(q + 34);
  const __m256i a3 = load32(q + 3), b3 = load32(q + 35);
  const __m256i ax = bytes_eq(a1, 'x'), bx = bytes_eq(b1, 'x');
  const std::uint64_t is_x = bits64(ax, bx);
  const std::uint64_t xs = starts & is_x;
  // Hexadecimal digits among the characters 0..66; an \x escape at i needs
  // them at i + 2 and i + 3.
  const std::uint64_t hex = bits64(hex_digit(a0), hex_digit(b0));
  const std::uint64_t hex_past = static_cast<std::uint32_t>(_mm256_movemask_epi8(hex_digit(b3))) >> 29;
  const std::uint64_t hex_ok = ((hex >> 2) | (hex_past << 62)) & ((hex >> 3) | (hex_past << 61));
  const __m256i sa = simple_escapes<F>(a1), sb = simple_escapes<F>(b1);
  const std::uint64_t simple_ok = ~bits64(_mm256_cmpeq_epi8(sa, zero), _mm256_cmpeq_epi8(sb, zero));
  const std::uint64_t dropped = covered | (starts << 1) | (xs << 2) | (xs << 3);
  const std::uint64_t bad = (starts & ~((xs & hex_ok) | (~is_x & simple_ok))) | (stop & ~dropped);
  if (bad) return false;

  // Each character's byte: an escape's code where it starts, itself elsewhere.
  const __m256i hxa = _mm256_or_si256(_mm256_slli_epi16(hex_value(a2), 4), hex_value(a3));
  const __m256i hxb = _mm256_or_si256(_mm256_slli_epi16(hex_value(b2), 4), hex_value(b3));
  const __m256i va = _mm256_blendv_epi8(a0, _mm256_blendv_epi8(sa, hxa, ax), bytes_eq(a0, '\\'));
  const __m256i vb = _mm256_blendv_epi8(b0, _mm256_blendv_epi8(sb, hxb, bx), bytes_eq(b0, '\\'));
  const std::uint64_t keep = ~dropped;
  pack16(_mm256_castsi256_si128(va), static_cast<unsigned>(keep & 0xFFFF), w);
  pack16(_mm256_extracti128_si256(va, 1), static_cast<unsigned>(keep >> 16 & 0xFFFF), w);
  pack16(_mm256_castsi256_si128(vb), static_cast<unsigned>(keep >> 32 & 0xFFFF), w);
  pack16(_mm256_extracti128_si256(vb, 1), static_cast<unsigned>(keep >> 48), w);
  carry = escape_carry(starts, xs);
  return true;
}

// The same with AVX-512: the four views of the block (at q, q + 1, q + 2,
// q + 3) are one register each, the characters' classes come from byte
// permutes of 128-entry tables, and the kept bytes are compressed to the
// front. On success the 64 bytes at w may be overwritten.
constexpr std::array<std::uint8_t, 128> make_hex_table128() {
  std::array<std::uint8_t, 128> t{};
  for (std::size_t c = 0; c < 128; ++c)
    t[c] = static_cast<std::uint8_t>(kHexValue[c] < 0 ? 0xFF : kHexValue[c]);
  return t;
}
// Code of the two-character escape whose second character is the index, 0
// when there is none.
constexpr std::array<std::uint8_t, 128> make_simple_table128(bool strict) {
  std::array<std::uint8_t, 128> t{};
  const auto codes = make_simple_escape_table(strict);
  for (std::size_t c = 0; c < 128; ++c) t[c] = codes[c] < 0x100 ? static_cast<std::uint8_t>(codes[c]) : 0;
  return t;
}
alignas(64) constexpr auto kHex128 = make_hex_table128();
alignas(64) constexpr std::array<std::array<std::uint8_t, 128>, 2> kSimple128 = {make_simple_table128(false),
                                                                                 make_simple_table128(true)};

MYLO_WIDE512 inline __m512i permute128(const std::uint8_t* table, __m512i idx) {
  return _mm512_permutex2var_epi8(_mm512_load_si512(table), idx, _mm512_load_si512(table + 64));
}

template <ByteForm F>
MYLO_WIDE512 inline bool wide_block512(const char* q, unsigned& carry, char*& w) {
  const __m512i c0 = _mm512_loadu_si512(q);
  const std::uint64_t covered = (std::uint64_t{1} << carry) - 1;
  const std::uint64_t bs = _mm512_cmpeq_epi8_mask(c0, _mm512_set1_epi8('\\')) & ~covered;
  std::uint64_t stop;  // the characters that may not stand raw (kStopBytes[F] but the backslash)
  if constexpr (F == kStrictQuote) {
    stop = _mm512_cmpge_epu8_mask(_mm512_sub_epi8(c0, _mm512_set1_epi8(0x20)), _mm512_set1_epi8(0x5F));
  } else {
    stop = _mm512_movepi8_mask(c0) | _mm512_testn_epi8_mask(c0, c0);  // bytes >= 0x80 and NUL
    if constexpr (F == kOneQuote)
      stop |= _mm512_cmpeq_epi8_mask(c0, _mm512_set1_epi8('\n')) |
              _mm512_cmpeq_epi8_mask(c0, _mm512_set1_epi8('\r'));
  }
  stop &= ~covered;
  if (bs == 0) {  // plain characters only
    if (stop) return false;
    _mm512_storeu_si512(w, _mm512_maskz_compress_epi8(~covered, c0));
    w += 64 - carry;
    carry = 0;
    return true;
  }
  const std::uint64_t starts = escape_starts(bs);

  const __m512i c1 = _mm512_loadu_si512(q + 1);
  const __m512i c2 = _mm512_loadu_si512(q + 2);
  const __m512i c3 = _mm512_loadu_si512(q + 3);
  const std::uint64_t is_x = _mm512_cmpeq_epi8_mask(c1, _mm512_set1_epi8('x'));
  const std::uint64_t xs = starts & is_x;
  const __m512i h2 = permute128(kHex128.data(), c2), h3 = permute128(kHex128.data(), c3);
  const __m512i sim = permute128(kSimple128[F == kStrictQuote].data(), c1);
  const __m512i sixteen = _mm512_set1_epi8(16);
  // Table entries for bytes >= 0x80 come from their low seven bits: those
  // bytes are neither digits nor escape letters.
  const std::uint64_t hex_ok = _mm512_cmplt_epu8_mask(h2, sixteen) & _mm512_cmplt_epu8_mask(h3, sixteen) &
                               ~_mm512_movepi8_mask(_mm512_or_si512(c2, c3));
  const std::uint64_t simple_ok = _mm512_test_epi8_mask(sim, sim) & ~_mm512_movepi8_mask(c1);
  const std::uint64_t dropped = covered | (starts << 1) | (xs << 2) | (xs << 3);
  const std::uint64_t bad = (starts & ~((xs & hex_ok) | (~is_x & simple_ok))) | (stop & ~dropped);
  if (bad) return false;

  const __m512i hx = _mm512_or_si512(
      _mm512_and_si512(_mm512_slli_epi16(h2, 4), _mm512_set1_epi8(static_cast<char>(0xF0))), h3);
  __m512i v = _mm512_mask_mov_epi8(c0, starts & ~is_x, sim);
  v = _mm512_mask_mov_epi8(v, xs, hx);
  const std::uint64_t keep = ~dropped;
  _mm512_storeu_si512(w, _mm512_maskz_compress_epi8(keep, v));
  w += _mm_popcnt_u64(keep);
  carry = escape_carry(starts, xs);
  return true;
}

// The closing quote of a quoted part whose content starts at s, searched
// 64 characters at a time while that many are left: the first quote that no
// odd run of backslashes precedes (followed by two more for a triple
// quote). Null when none is in the blocks searched; `resume` is then where
// the search goes on.
MYLO_WIDE inline const char* find_close_wide(const char* s, const char* end, char quote, bool triple,
                                             const char*& resume) {
  constexpr std::uint64_t kEven = 0x5555555555555555ULL;
  std::uint64_t carry = 0;  // the first character of the block is escaped
  const char* p = s;
  for (; end - p >= 64; p += 64) {
    const __m256i a = load32(p), b = load32(p + 32);
    const std::uint64_t quotes = bits64(bytes_eq(a, quote), bytes_eq(b, quote));
    std::uint64_t bs = bits64(bytes_eq(a, '\\'), bytes_eq(b, '\\'));
    if (bs == 0 && carry == 0 && quotes == 0) continue;
    bs &= ~carry;
    const std::uint64_t follows = bs << 1 | carry;
    const std::uint64_t odd_starts = bs & ~kEven & ~follows;
    std::uint64_t even_runs;
    carry = __builtin_add_overflow(odd_starts, bs, &even_runs) ? 1 : 0;
    const std::uint64_t escaped = (kEven ^ (even_runs << 1)) & follows;
    for (std::uint64_t open = quotes & ~escaped; open != 0; open &= open - 1) {
      const char* q = p + __builtin_ctzll(open);
      if (!triple || (end - q >= 3 && q[1] == quote && q[2] == quote)) return q;
    }
  }
  resume = p;
  return nullptr;
}

#endif  // MYLO_WIDE_BYTES

// ---- reader ------------------------------------------------------------------------

struct NotLiteral {};

[[noreturn]] void refuse() { throw NotLiteral{}; }

// Byte pieces of a text decoded before the text was read (while it
// arrived), in the order of the text: the content [start, end) of each.
struct EarlyPieces {
  struct Piece {
    std::size_t start, end;
    std::string data;
  };
  std::vector<Piece> pieces;
  std::size_t next = 0;  // the first piece the reader has not passed yet

  // The piece whose content starts at `start`, if one was decoded.
  Piece* at(std::size_t start) {
    while (next < pieces.size() && pieces[next].start < start) ++next;
    return next < pieces.size() && pieces[next].start == start ? &pieces[next] : nullptr;
  }
};

class Reader {
 public:
  Reader(std::string_view text, LiteralProfile profile, EarlyPieces* early = nullptr)
      : begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        strict_(profile.strict),
        threads_(std::max(1u, profile.threads)),
        early_(early) {}

  Value read_all();
  // Decodes [s, e), the content (or a part that starts and ends between
  // escapes) of a byte piece of the strict profile, appending to `out`.
  void decode_strict_bytes(const char* s, const char* e, std::string& out) const {
    decode_bytes(s, e, kStrictQuote, out);
  }

 private:
  int peek() const { return p_ < end_ ? static_cast<unsigned char>(*p_) : -1; }
  int peek_at(std::size_t k) const {
    return static_cast<std::size_t>(end_ - p_) > k ? static_cast<unsigned char>(p_[k]) : -1;
  }
  void expect(char c) {
    if (peek() != c) refuse();
    ++p_;
  }

  // Skips blanks, comments and line continuations, and line breaks when
  // `lines` (inside brackets, or before and after the whole value).
  void skip(bool lines);
  void skip() { skip(depth_ > 0); }

  void enter() {
    if (++depth_ > kLiteralMaxDepth) refuse();
  }

  Value value();
  // Reads `value (, value)* [,] close` after an opening bracket; returns
  // whether a comma was seen.
  bool items_until(std::vector<Value>& out, char close);
  Value dict();
  Value word();
  Value number(bool negative);
  Value based_int(bool negative);
  std::size_t digit_run(std::string& out);
  Value string();
  void piece(std::string& out, bool raw, bool bytes);
  const char* find_close(const char* s, char quote, bool triple) const;
  void decode_text(const char* s, const char* e, bool single, std::string& out) const;
  void decode_bytes(const char* s, const char* e, ByteForm form, std::string& out) const;
  template <ByteForm F>
  void decode_bytes_part(const char* s, const char* e, char* o, Stretches& out) const;
  template <bool Bytes>
  const char* escape(const char* s, const char* e, char*& o) const;
  template <ByteForm F>
  const char* decode_bytes_fast(const char* s, const char* e, char* o, Stretches& out) const;
#ifdef MYLO_WIDE_BYTES
  // The loop of the two below, over blocks of 64 characters decoded by
  // Block; compiled into each for its instruction set.
  template <ByteForm F, bool (*Block)(const char*, unsigned&, char*&)>
  [[gnu::always_inline]] inline const char* decode_bytes_blocks(const char* s, const char* e, char* o,
                                                                Stretches& out) const;
  template <ByteForm F>
  MYLO_WIDE const char* decode_bytes_wide(const char* s, const char* e, char* o, Stretches& out) const;
  template <ByteForm F>
  MYLO_WIDE512 const char* decode_bytes_wide512(const char* s, const char* e, char* o, Stretches& out) const;
#endif
  static void decode_raw(const char* s, const char* e, bool single, bool bytes, std::string& out);

  const char* begin_;
  const char* p_;
  const char* end_;
  const bool strict_;
  const unsigned threads_;
  EarlyPieces* early_;
  int depth_ = 0;
  std::string scratch_;
};

void Reader::skip(bool lines) {
  if (strict_) {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || is_line_break(*p_))) ++p_;
    return;
  }
  while (p_ < end_) {
    char c = *p_;
    if (c == ' ' || c == '\t' || c == '\f') {
      ++p_;
    } else if (c == '#') {
      const char* start = p_;
      while (p_ < end_ && !is_line_break(*p_)) ++p_;
      if (!valid_text(std::string_view(start, static_cast<std::size_t>(p_ - start)))) refuse();
    } else if (c == '\\') {
      int n = peek_at(1);
      if (n == '\n') {
        p_ += 2;
      } else if (n == '\r') {
        p_ += (peek_at(2) == '\n') ? 3 : 2;
      } else {
        return;
      }
    } else if (lines && is_line_break(c)) {
      ++p_;
    } else {
      return;
    }
  }
}

Value Reader::read_all() {
  skip(true);
  if (p_ == end_) refuse();
  Value v = value();
  skip(false);
  if (peek() == ',' && !strict_) {  // a bare tuple
    std::vector<Value> items{std::move(v)};
    while (peek() == ',') {
      ++p_;
      const char* mark = p_;
      skip(true);
      if (p_ == end_) break;  // trailing comma
      p_ = mark;
      skip(false);
      items.push_back(value());
      skip(false);
    }
    v = Value::tuple(std::move(items));
  }
  skip(true);
  if (p_ != end_) refuse();
  return v;
}

Value Reader::value() {
  int c = peek();
  switch (c) {
    case '(': {
      ++p_;
      enter();
      std::vector<Value> items;
      bool comma = items_until(items, ')');
      --depth_;
      if (items.size() == 1 && !comma) {
        if (strict_) refuse();  // a parenthesised value, not a tuple
        return std::move(items[0]);
      }
      return Value::tuple(std::move(items));
    }
    case '[': {
      ++p_;
      enter();
      std::vector<Value> items;
      items_until(items, ']');
      --depth_;
      return Value::list(std::move(items));
    }
    case '{':
      return dict();
    case '\'':
    case '"':
      return string();
    case '+':
    case '-':
      ++p_;
      skip();
      if (!is_digit(peek()) && peek() != '.') refuse();
      return number(c == '-');
    default:
      if (is_digit(c) || c == '.') return number(false);
      if (is_alpha(c) || c == '_') return word();
      refuse();
  }
}

bool Reader::items_until(std::vector<Value>& out, char close) {
  bool comma = false;
  skip();
  while (peek() != close) {
    out.push_back(value());
    skip();
    if (peek() == ',') {
      ++p_;
      comma = true;
      skip();
    } else if (peek() != close) {
      refuse();
    }
  }
  ++p_;
  return comma;
}

Value Reader::dict() {
  ++p_;
  enter();
  Value d = Value::dict();
  Dict& m = d.as_dict();
  skip();
  while (peek() != '}') {
    Value key = value();
    skip();
    expect(':');
    skip();
    Value val = value();
    if (!key.hashable()) refuse();
    m.set(key, std::move(val));
    skip();
    if (peek() == ',') {
      ++p_;
      skip();
    } else if (peek() != '}') {
      refuse();
    }
  }
  ++p_;
  --depth_;
  return d;
}

Value Reader::word() {
  const char* s = p_;
  while (p_ < end_ && is_word(*p_)) ++p_;
  if (is_quote(peek())) {  // a string prefix
    p_ = s;
    return string();
  }
  std::string_view w(s, static_cast<std::size_t>(p_ - s));
  if (w == "None") return Value();
  if (w == "True") return Value(true);
  if (w == "False") return Value(false);
  refuse();
}

// digit (["_"] digit)*, digits appended to `out`; returns how many.
std::size_t Reader::digit_run(std::string& out) {
  std::size_t n = 0;
  while (p_ < end_) {
    if (is_digit(*p_)) {
      out.push_back(*p_++);
      ++n;
    } else if (*p_ == '_' && n > 0 && is_digit(peek_at(1)) && !strict_) {
      ++p_;
    } else {
      break;
    }
  }
  return n;
}

Value Reader::number(bool negative) {
  int n1 = peek_at(1);
  if (peek() == '0' && (n1 == 'x' || n1 == 'X' || n1 == 'o' || n1 == 'O' || n1 == 'b' || n1 == 'B')) {
    if (strict_) refuse();
    return based_int(negative);
  }

  std::string& num = scratch_;
  num.clear();
  std::size_t int_digits = digit_run(num);
  std::size_t frac_digits = 0;
  bool is_float = false;
  if (peek() == '.') {
    is_float = true;
    num.push_back('.');
    ++p_;
    if (is_digit(peek())) frac_digits = digit_run(num);
  }
  if (int_digits + frac_digits == 0) refuse();
  std::int64_t exp = 0;
  if (peek() == 'e' || peek() == 'E') {
    is_float = true;
    ++p_;
    num.push_back('e');
    bool exp_negative = false;
    if (peek() == '+' || peek() == '-') {
      exp_negative = peek() == '-';
      num.push_back(*p_++);
    }
    std::size_t at = num.size();
    if (digit_run(num) == 0) refuse();
    for (std::size_t i = at; i < num.size(); ++i)
      exp = std::min<std::int64_t>(exp * 10 + (num[i] - '0'), 1000000000);
    if (exp_negative) exp = -exp;
  }

  if (!is_float) {
    std::size_t first = num.find_first_not_of('0');
    if (first == std::string::npos) {
      if (strict_ && num.size() > 1) refuse();  // 00
      return Value(std::int64_t{0});
    }
    if (first != 0) refuse();  // leading zeros: 007
    if (num.size() <= 18) {
      std::uint64_t u = 0;
      for (char c : num) u = u * 10 + static_cast<std::uint64_t>(c - '0');
      return make_int(negative, u);
    }
    return Value(BigInt{negative, num});
  }

  double d = 0;
  auto [ptr, ec] = std::from_chars(num.data(), num.data() + num.size(), d);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the double range: an infinity when the magnitude is at least
    // one, zero otherwise.
    std::size_t first = num.find_first_of("123456789");
    std::int64_t mag = static_cast<std::int64_t>(first < int_digits ? int_digits - first - 1 : 0);
    if (first > int_digits) mag = -static_cast<std::int64_t>(first - int_digits);
    d = (mag + exp >= 0) ? std::numeric_limits<double>::infinity() : 0.0;
    if (strict_ && d != 0.0) refuse();  // no finite value
  } else if (ec != std::errc() || ptr != num.data() + num.size()) {
    refuse();
  }
  return Value(negative ? -d : d);
}

Value Reader::based_int(bool negative) {
  char prefix = static_cast<char>(p_[1] | 0x20);
  const int bits = prefix == 'x' ? 4 : prefix == 'o' ? 3 : 1;
  const int base = 1 << bits;
  p_ += 2;
  auto digit = [&](int c) {
    int v = c < 0 ? -1 : kHexValue[static_cast<std::size_t>(c)];
    return v < base ? v : -1;
  };
  if (peek() == '_' && digit(peek_at(1)) >= 0) ++p_;
  std::vector<std::uint8_t> d;
  bool any = false;
  while (p_ < end_) {
    int v = digit(peek());
    if (v >= 0) {
      any = true;
      if (v != 0 || !d.empty()) d.push_back(static_cast<std::uint8_t>(v));
      ++p_;
    } else if (*p_ == '_' && any && digit(peek_at(1)) >= 0) {
      ++p_;
    } else {
      break;
    }
  }
  if (!any) refuse();
  std::size_t total_bits = 0;
  if (!d.empty()) {
    int top = 0;
    for (int v = d[0]; v; v >>= 1) ++top;
    total_bits = (d.size() - 1) * static_cast<std::size_t>(bits) + static_cast<std::size_t>(top);
  }
  if (total_bits <= 64) {
    std::uint64_t u = 0;
    for (auto v : d) u = (u << bits) | v;
    return make_int(negative, u);
  }
  if (total_bits > kMaxBasedBits) refuse();
  return Value(BigInt{negative, based_to_decimal(d, bits)});
}

Value Reader::string() {
  std::string out;
  int kind = -1;  // 0 text, 1 bytes
  while (true) {
    const char* s = p_;
    while (p_ < end_ && is_alpha(*p_)) ++p_;
    bool raw = false, bytes = false, text_only = false;
    for (const char* q = s; q < p_; ++q) {
      char c = static_cast<char>(*q | 0x20);
      bool* flag = c == 'r' ? &raw : c == 'b' ? &bytes : c == 'u' ? &text_only : nullptr;
      if (!flag || *flag) refuse();
      *flag = true;
    }
    if (!is_quote(peek()) || (text_only && (raw || bytes))) refuse();
    if (strict_ && (raw || text_only || (bytes && (p_ - s != 1 || *s != 'b')))) refuse();
    if (kind >= 0 && kind != static_cast<int>(bytes)) refuse();
    kind = bytes;
    piece(out, raw, bytes);
    if (strict_) break;  // no concatenation
    // Another piece follows after layout: a quote, or up to two prefix
    // letters and a quote.
    skip();
    std::size_t k = 0;
    while (k < 2 && is_alpha(peek_at(k))) ++k;
    if (!is_quote(peek_at(k))) break;
  }
  if (kind == 1) return Value::bytes(std::move(out));
  return Value(std::move(out));
}

// The closing quote of a quoted part whose content starts at `s`: the next
// occurrence not preceded by an odd run of backslashes.
const char* Reader::find_close(const char* s, char quote, bool triple) const {
  const char* q = s;
#ifdef MYLO_WIDE_BYTES
  if (end_ - s >= 256 && wide_bytes_supported())
    if (const char* close = find_close_wide(s, end_, quote, triple, q)) return close;
#endif
  while (true) {
    q = static_cast<const char*>(std::memchr(q, quote, static_cast<std::size_t>(end_ - q)));
    if (!q) refuse();
    std::size_t run = 0;
    while (q - run > s && q[-1 - static_cast<std::ptrdiff_t>(run)] == '\\') ++run;
    if (run % 2 == 0 && (!triple || (end_ - q >= 3 && q[1] == quote && q[2] == quote))) return q;
    ++q;
  }
}

void Reader::piece(std::string& out, bool raw, bool bytes) {
  const char quote = *p_;
  const bool triple = !strict_ && peek_at(1) == quote && peek_at(2) == quote;
  const char* s = p_ + (triple ? 3 : 1);
  if (early_ && bytes && !raw && !triple && out.empty()) {
    // Decoded while the text arrived: the same content, found and decoded
    // by the same steps.
    if (EarlyPieces::Piece* done = early_->at(static_cast<std::size_t>(s - begin_))) {
      out = std::move(done->data);
      p_ = begin_ + done->end + 1;
      return;
    }
  }
  const char* e = find_close(s, quote, triple);
  p_ = e + (triple ? 3 : 1);
  // Text is checked here, piece by piece; byte pieces refuse all but ASCII
  // without NUL as they are decoded.
  if (!bytes && !valid_text(std::string_view(s, static_cast<std::size_t>(e - s)))) refuse();
  if (raw)
    decode_raw(s, e, !triple, bytes, out);
  else if (bytes)
    decode_bytes(s, e, strict_ ? kStrictQuote : triple ? kThreeQuotes : kOneQuote, out);
  else
    decode_text(s, e, !triple, out);
}

void Reader::decode_raw(const char* s, const char* e, bool single, bool bytes, std::string& out) {
  for (const char* q = s; q < e; ++q) {
    auto c = static_cast<unsigned char>(*q);
    if ((bytes && (c >= 0x80 || c == 0)) || (single && is_line_break(c))) refuse();
    if (c == '\\' && q + 1 < e) {
      // A backslash keeps the next character (a line break included) in the piece.
      ++q;
      c = static_cast<unsigned char>(*q);
      if (bytes && (c >= 0x80 || c == 0)) refuse();
      if (c == '\r' && q + 1 < e && q[1] == '\n') ++q;
    }
  }
  out.append(s, static_cast<std::size_t>(e - s));
}

// Pieces at least this long decode into memory that is not cleared first
// (long_scratch), and only their decoded length is copied into the value.
constexpr std::ptrdiff_t kLongPiece = 65536;

std::unique_ptr<char[]> long_scratch(std::size_t n) {
  std::unique_ptr<char[]> scratch(new char[n]);
  detail::advise_huge_pages(scratch.get(), n);
  return scratch;
}

// Room in `out` for `more` characters, on huge pages when it has to grow.
// Growing at least doubles the room, so text decoded in many parts is
// copied about once in all.
void reserve_more(std::string& out, std::size_t more) {
  const std::size_t total = out.size() + more;
  if (total <= out.capacity()) return;
  std::string room;
  room.reserve(std::max(total, 2 * out.capacity()));
  detail::advise_huge_pages(room.data(), room.capacity());
  room.append(out);
  out.swap(room);
}

// Decodes the content [s, e) of a quoted text part that is not raw,
// appending to `out`. The decoded text is never longer than the content.
void Reader::decode_text(const char* s, const char* e, bool single, std::string& out) const {
  const auto& stop = kStopText[single];
  const auto n = static_cast<std::size_t>(e - s);
  std::unique_ptr<char[]> scratch;
  std::size_t base = 0;
  if (e - s < kLongPiece) {
    base = out.size();
    out.resize(base + n);
  } else {
    scratch = long_scratch(n);
  }
  char* const start = scratch ? scratch.get() : out.data();
  char* o = start + base;
  while (s < e) {
    auto c = static_cast<unsigned char>(*s);
    if (!stop[c]) {
      *o++ = static_cast<char>(c);
      ++s;
    } else {
      s = escape<false>(s, e, o);
    }
  }
  if (!scratch) {
    out.resize(static_cast<std::size_t>(o - start));
    return;
  }
  reserve_more(out, static_cast<std::size_t>(o - start));
  out.append(start, o);
}

// Decodes the content [s, e) of a byte piece that is not raw, appending to
// `out`. A long piece is decoded in parts on up to threads_ threads, each
// into its own stretch of the scratch memory (decoded text is never longer
// than its source), and the stretches are copied into `out` in order.
void Reader::decode_bytes(const char* s, const char* e, ByteForm form, std::string& out) const {
  auto part = [&](const char* ps, const char* pe, char* o, Stretches& decoded) {
    switch (form) {
      case kThreeQuotes:
        decode_bytes_part<kThreeQuotes>(ps, pe, o, decoded);
        break;
      case kOneQuote:
        decode_bytes_part<kOneQuote>(ps, pe, o, decoded);
        break;
      case kStrictQuote:
        decode_bytes_part<kStrictQuote>(ps, pe, o, decoded);
        break;
    }
  };
  const auto n = static_cast<std::size_t>(e - s);
  if (e - s < kLongPiece) {
    const std::size_t base = out.size();
    out.resize(base + n);
    Stretches decoded;
    part(s, e, out.data() + base, decoded);
    out.resize(static_cast<std::size_t>(decoded.join() - out.data()));
    return;
  }
  const auto scratch = long_scratch(n);
  const auto threads =
      e - s >= kParallelMin ? static_cast<int>(std::min<std::ptrdiff_t>(threads_, (e - s) / kStreamMin)) : 1;
  std::vector<const char*> cut(static_cast<std::size_t>(threads) + 1);
  const auto parts = static_cast<std::size_t>(split_parts(s, e, threads, cut.data()));
  std::vector<Stretches> decoded(parts);
  run_parts(parts,
            [&](std::size_t k) { part(cut[k], cut[k + 1], scratch.get() + (cut[k] - s), decoded[k]); });
  std::size_t total = 0;
  for (const auto& d : decoded) total += d.size();
  reserve_more(out, total);
  for (const auto& d : decoded) d.append_to(out);
}

// Decodes [s, e) of a byte piece of the form F to o.., as the stretches
// `out` lists.
template <ByteForm F>
void Reader::decode_bytes_part(const char* s, const char* e, char* o, Stretches& out) const {
#ifdef MYLO_WIDE_BYTES
  constexpr std::ptrdiff_t kWideMin = 256;
  if (e - s >= kWideMin && wide512_supported())
    s = decode_bytes_wide512<F>(s, e, o, out);
  else if (e - s >= kWideMin && wide_bytes_supported())
    s = decode_bytes_wide<F>(s, e, o, out);
  else
#endif
    s = decode_bytes_fast<F>(s, e, o, out);
  // The last few characters, behind the last stretch.
  char*& w = out.w[out.n - 1];
  while (s < e) {
    auto c = static_cast<unsigned char>(*s);
    if (!kStopBytes[F][c]) {
      *w++ = static_cast<char>(c);
      ++s;
    } else {
      s = escape<true>(s, e, w);
    }
  }
}

// The bulk of a byte piece, while four characters are left. A long piece is
// cut into streams (split_parts) that are decoded interleaved: one step
// depends on the one before, so independent streams keep the processor
// busy. Each stream writes into its own stretch of the output.
template <ByteForm F>
const char* Reader::decode_bytes_fast(const char* s, const char* e, char* o, Stretches& out) const {
  auto run = [this](const char*& q, const char* lim, char*& w) {
    if (!byte_step<F>(q, w)) [[unlikely]] {
      char* t = w;  // keeps the stream pointers in registers
      q = escape<true>(q, lim, t);
      w = t;
    }
  };
  const char* cut[kStreams + 1]{};
  const int n = split_parts(s, e, e - s >= kStreamMin * kStreams ? kStreams : 1, cut);
  if (n == 1) {
    out.n = 1;
    out.start[0] = o;
    while (e - s >= 4) run(s, e, o);
    out.w[0] = o;
    return s;
  }
  const char* q[kStreams]{};
  char* w[kStreams]{};
  char* const o0 = o;
  for (int k = 0; k < n; ++k) q[k] = cut[k], w[k] = o0 + (cut[k] - s);
  if (n == kStreams) {
    // A step takes at most four characters, so `count` steps of every stream
    // stay inside its part (and leave four characters readable at the end).
    while (true) {
      std::ptrdiff_t room = (e - q[kStreams - 1]) - 4;
      for (int k = 0; k + 1 < kStreams; ++k) room = std::min(room, cut[k + 1] - q[k]);
      std::ptrdiff_t count = room / 4;
      if (count < 16) break;
      for (; count > 0; --count) {
#pragma GCC unroll 8
        for (int k = 0; k < kStreams; ++k) run(q[k], cut[k + 1], w[k]);
      }
    }
  }
  for (int k = 0; k < n; ++k) {
    const char* lim = k + 1 < n ? cut[k + 1] : e - 3;
    while (q[k] < lim) run(q[k], cut[k + 1], w[k]);
  }
  out.n = n;
  for (int k = 0; k < n; ++k) out.start[k] = o0 + (cut[k] - s), out.w[k] = w[k];
  return q[n - 1];
}

#ifdef MYLO_WIDE_BYTES
// Decodes in blocks of 64 characters (Block); a block it refuses goes
// through the steps above, which decode it or refuse the text.
template <ByteForm F, bool (*Block)(const char*, unsigned&, char*&)>
inline const char* Reader::decode_bytes_blocks(const char* s, const char* e, char* o, Stretches& out) const {
  const char* cut[kStreams + 1]{};
  const int n = split_parts(s, e, e - s >= kStreamMin * kStreams ? kStreams : 1, cut);
  const char* q[kStreams]{};
  char* w[kStreams]{};
  unsigned carry[kStreams]{};
  char* const o0 = o;
  for (int k = 0; k < n; ++k) q[k] = cut[k], w[k] = o0 + (cut[k] - s);
  while (true) {
    std::ptrdiff_t room = e - q[n - 1];
    for (int k = 0; k + 1 < n; ++k) room = std::min(room, cut[k + 1] - q[k]);
    std::ptrdiff_t count = room / kWideReach;
    if (count < 1) break;
    for (; count > 0; --count) {
      for (int k = 0; k < n; ++k) {
        if (!Block(q[k], carry[k], w[k])) [[unlikely]] {
          const char* p = q[k] + carry[k];
          while (p < q[k] + 64)
            if (!byte_step<F>(p, w[k])) p = escape<true>(p, cut[k + 1], w[k]);
          carry[k] = static_cast<unsigned>(p - (q[k] + 64));
        }
        q[k] += 64;
      }
    }
  }
  for (int k = 0; k < n; ++k) {
    q[k] += carry[k];
    const char* lim = k + 1 < n ? cut[k + 1] : e - 3;
    while (q[k] < lim)
      if (!byte_step<F>(q[k], w[k])) q[k] = escape<true>(q[k], cut[k + 1], w[k]);
  }
  out.n = n;
  for (int k = 0; k < n; ++k) out.start[k] = o0 + (cut[k] - s), out.w[k] = w[k];
  return q[n - 1];
}

template <ByteForm F>
MYLO_WIDE const char* Reader::decode_bytes_wide(const char* s, const char* e, char* o, Stretches& out) const {
  return decode_bytes_blocks<F, wide_block<F>>(s, e, o, out);
}

// The same with AVX-512 blocks.
template <ByteForm F>
MYLO_WIDE512 const char* Reader::decode_bytes_wide512(const char* s, const char* e, char* o,
                                                      Stretches& out) const {
  return decode_bytes_blocks<F, wide_block512<F>>(s, e, o, out);
}
#endif

// Handles the stop character at `s`: an escape sequence, or a refusal for a
// line break in a one-quote part or a non-ASCII character in a byte piece.
template <bool Bytes>
const char* Reader::escape(const char* s, const char* e, char*& o) const {
  if (*s != '\\' || e - s < 2) refuse();
  const char n = s[1];
  if (strict_ && !is_strict_escape(n, Bytes)) refuse();
  auto put_code = [&](std::uint32_t cp) {
    if constexpr (Bytes)
      *o++ = static_cast<char>(cp & 0xFF);
    else
      o = put_utf8(o, cp);
  };
  auto hex_digits = [&](int count) {
    if (e - s < 2 + count) refuse();
    std::uint32_t v = 0;
    for (int k = 0; k < count; ++k) {
      int h = hex_value(s[2 + k]);
      if (h < 0) refuse();
      v = v << 4 | static_cast<std::uint32_t>(h);
    }
    if (v > 0x10FFFF || is_surrogate(v)) refuse();
    return v;
  };
  switch (n) {
    case '\n':
      return s + 2;
    case '\r':
      return s + ((e - s >= 3 && s[2] == '\n') ? 3 : 2);
    case '\\':
    case '\'':
    case '"':
      *o++ = n;
      return s + 2;
    case 'a':
      *o++ = '\a';
      return s + 2;
    case 'b':
      *o++ = '\b';
      return s + 2;
    case 'f':
      *o++ = '\f';
      return s + 2;
    case 'n':
      *o++ = '\n';
      return s + 2;
    case 'r':
      *o++ = '\r';
      return s + 2;
    case 't':
      *o++ = '\t';
      return s + 2;
    case 'v':
      *o++ = '\v';
      return s + 2;
    case 'x':
      put_code(hex_digits(2));
      return s + 4;
    default:
      break;
  }
  if (n >= '0' && n <= '7') {
    std::uint32_t v = 0;
    const char* q = s + 1;
    for (int k = 0; k < 3 && q < e && *q >= '0' && *q <= '7'; ++k, ++q)
      v = v * 8 + static_cast<std::uint32_t>(*q - '0');
    put_code(v);
    return q;
  }
  if constexpr (!Bytes) {
    if (n == 'u') {
      o = put_utf8(o, hex_digits(4));
      return s + 6;
    }
    if (n == 'U') {
      o = put_utf8(o, hex_digits(8));
      return s + 10;
    }
    if (n == 'N') {
      // \N{name}; Unicode names are at most a few dozen characters long.
      constexpr std::ptrdiff_t kMaxName = 128;
      if (e - s < 4 || s[2] != '{') refuse();
      const char* name = s + 3;
      const char* lim = e - name > kMaxName ? name + kMaxName : e;
      const char* close =
          static_cast<const char*>(std::memchr(name, '}', static_cast<std::size_t>(lim - name)));
      if (!close || close == name) refuse();
      char buf[kMaxName + 1];
      std::memcpy(buf, name, static_cast<std::size_t>(close - name));
      buf[close - name] = '\0';
      UErrorCode err = U_ZERO_ERROR;
      UChar32 cp = u_charFromName(U_UNICODE_CHAR_NAME, buf, &err);
      if (U_FAILURE(err) || cp < 0 || cp > 0x10FFFF || is_surrogate(static_cast<std::uint32_t>(cp))) refuse();
      o = put_utf8(o, static_cast<std::uint32_t>(cp));
      return close + 1;
    }
  }
  // Any other character: the backslash stays and the character is read as usual.
  *o++ = '\\';
  return s + 1;
}

// ---- writer ----------------------------------------------------------------------

char choose_quote(std::string_view s) {
  bool single = std::memchr(s.data(), '\'', s.size()) != nullptr;
  bool dbl = single && std::memchr(s.data(), '"', s.size()) != nullptr;
  return single && !dbl ? '"' : '\'';
}

// Number of bytes of [p, p + n) whose escape is two characters (quote the
// chosen quote) and of those whose escape is four (\xhh).
struct EscapeCounts {
  std::size_t two = 0, four = 0;
};

EscapeCounts count_escapes_plain(const unsigned char* p, std::size_t n, char quote) {
  EscapeCounts c;
  const auto& table = quote == '\'' ? kEscapeSingle : kEscapeDouble;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned len = table[p[i]].n;
    c.two += len == 2;
    c.four += len == 4;
  }
  return c;
}

#ifdef MYLO_WIDE_BYTES
MYLO_WIDE EscapeCounts count_escapes_wide(const unsigned char* p, std::size_t n, char quote) {
  EscapeCounts c;
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    // Four characters: below space (but tab, line feed, carriage return) and from DEL up.
    const __m256i below = _mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), x);  // signed: also 0x80..0xFF
    const __m256i del = bytes_eq(x, 0x7F);
    const __m256i named =
        _mm256_or_si256(_mm256_or_si256(bytes_eq(x, '\t'), bytes_eq(x, '\n')), bytes_eq(x, '\r'));
    const __m256i two = _mm256_or_si256(named, _mm256_or_si256(bytes_eq(x, '\\'), bytes_eq(x, quote)));
    const auto four_bits = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_andnot_si256(named, _mm256_or_si256(below, del))));
    c.four += static_cast<std::size_t>(_mm_popcnt_u32(four_bits));
    c.two += static_cast<std::size_t>(_mm_popcnt_u32(static_cast<std::uint32_t>(_mm256_movemask_epi8(two))));
  }
  const EscapeCounts rest = count_escapes_plain(p + i, n - i, quote);
  c.two += rest.two, c.four += rest.four;
  return c;
}
#endif

EscapeCounts count_escapes(std::string_view b, char quote) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data());
#ifdef MYLO_WIDE_BYTES
  if (wide_bytes_supported()) return count_escapes_wide(p, b.size(), quote);
#endif
  return count_escapes_plain(p, b.size(), quote);
}

#ifdef MYLO_WIDE_BYTES
// Writes the escapes of the 16 bytes at p to o (64 characters of room) and
// returns the end: each byte becomes a 32-bit lane holding its escape, and
// the characters of each lane's escape are compressed together.
MYLO_WIDE512 inline __mmask16 lanes_eq(__m512i c, int v) {
  return _mm512_cmpeq_epi32_mask(c, _mm512_set1_epi32(v));
}

MYLO_WIDE512 inline char* escape16_wide(const unsigned char* p, char* o, char quote) {
  const __m512i c = _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  const __mmask16 tab = lanes_eq(c, '\t'), lf = lanes_eq(c, '\n'), cr = lanes_eq(c, '\r');
  const __mmask16 named = tab | lf | cr;
  const __mmask16 two = named | lanes_eq(c, '\\') | lanes_eq(c, static_cast<unsigned char>(quote));
  const __mmask16 four =
      static_cast<__mmask16>((_mm512_cmplt_epu32_mask(c, _mm512_set1_epi32(0x20)) & ~named) |
                             _mm512_cmpge_epu32_mask(c, _mm512_set1_epi32(0x7F)));
  // \xhh: the digits of the high and low halves from one byte shuffle.
  const __m512i nibbles =
      _mm512_or_si512(_mm512_maskz_srli_epi32(0xFFFF, c, 4),
                      _mm512_maskz_slli_epi32(0xFFFF, _mm512_and_si512(c, _mm512_set1_epi32(15)), 8));
  const __m512i digits = _mm512_shuffle_epi8(
      _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9',
                                                         'a', 'b', 'c', 'd', 'e', 'f')),
      nibbles);
  const __m512i hex = _mm512_or_si512(_mm512_maskz_slli_epi32(0xFFFF, digits, 16), _mm512_set1_epi32(0x785C));
  // Two characters: a backslash and the letter, or the character itself.
  __m512i code = _mm512_mask_mov_epi32(c, tab, _mm512_set1_epi32('t'));
  code = _mm512_mask_mov_epi32(code, lf, _mm512_set1_epi32('n'));
  code = _mm512_mask_mov_epi32(code, cr, _mm512_set1_epi32('r'));
  const __m512i pair = _mm512_or_si512(_mm512_maskz_slli_epi32(0xFFFF, code, 8), _mm512_set1_epi32('\\'));
  __m512i v = _mm512_mask_mov_epi32(c, two, pair);
  v = _mm512_mask_mov_epi32(v, four, hex);
  const std::uint64_t f = _pdep_u64(four, 0x4444444444444444ULL);
  const std::uint64_t keep = 0x1111111111111111ULL |
                             _pdep_u64(static_cast<unsigned>(two | four), 0x2222222222222222ULL) | f |
                             (f << 1);
  _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keep, v));
  return o + _mm_popcnt_u64(keep);
}

// Escapes bytes p[0, n) 16 at a time while `room` allows 64 characters a
// step; returns how many bytes were written and advances o.
MYLO_WIDE512 std::size_t escape_wide(const unsigned char* p, std::size_t n, char*& o, const char* lim,
                                     char quote) {
  std::size_t i = 0;
  char* w = o;
  while (n - i >= 16 && lim - w >= 64) {
    w = escape16_wide(p + i, w, quote);
    i += 16;
  }
  o = w;
  return i;
}
#endif

void write_bytes(std::string& out, std::string_view b) {
  const char quote = choose_quote(b);
  const auto& table = quote == '\'' ? kEscapeSingle : kEscapeDouble;
  const EscapeCounts counts = count_escapes(b, quote);
  const std::size_t size = 3 + b.size() + counts.two + 3 * counts.four;
  const std::size_t base = out.size();
  out.resize(base + size + 64);  // room for whole-entry copies and whole wide steps
  char* const start = out.data();
  char* o = start + base;
  *o++ = 'b';
  *o++ = quote;
  const auto* p = reinterpret_cast<const unsigned char*>(b.data());
  std::size_t i = 0;
#ifdef MYLO_WIDE_BYTES
  if (b.size() >= 64 && wide512_supported()) i = escape_wide(p, b.size(), o, start + out.size(), quote);
#endif
  for (; i < b.size(); ++i) {
    const Escape& x = table[p[i]];
    std::memcpy(o, x.s, 4);
    o += x.n;
  }
  *o++ = quote;
  out.resize(static_cast<std::size_t>(o - start));
}

bool printable(std::uint32_t cp) {
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_UNASSIGNED:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    default:
      return true;
  }
}

char* put_hex(char* o, std::uint32_t v, int digits) {
  constexpr char hex[] = "0123456789abcdef";
  for (int k = digits - 1; k >= 0; --k) *o++ = hex[(v >> (4 * k)) & 15];
  return o;
}

void write_str(std::string& out, std::string_view s) {
  const char quote = choose_quote(s);
  const auto& table = quote == '\'' ? kEscapeSingle : kEscapeDouble;
  const std::size_t base = out.size();
  out.resize(base + 2 + 6 * s.size() + 4);  // worst case: \udcXX per byte
  char* const start = out.data();
  char* o = start + base;
  *o++ = quote;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    unsigned char c = p[i];
    if (c < 0x80) {
      const Escape& x = table[c];
      std::memcpy(o, x.s, 4);
      o += x.n;
      ++i;
      continue;
    }
    std::uint32_t cp;
    std::size_t len = utf8_decode(p + i, n - i, cp);
    if (len == 0) {
      // A byte that is not UTF-8 text is written as its escaped surrogate
      // (U+DC80..U+DCFF), which the reader refuses rather than misreads.
      *o++ = '\\';
      *o++ = 'u';
      o = put_hex(o, 0xDC00u | c, 4);
      ++i;
      continue;
    }
    if (printable(cp)) {
      std::memcpy(o, p + i, len);
      o += len;
    } else if (cp <= 0xFF) {
      *o++ = '\\', *o++ = 'x', o = put_hex(o, cp, 2);
    } else if (cp <= 0xFFFF) {
      *o++ = '\\', *o++ = 'u', o = put_hex(o, cp, 4);
    } else {
      *o++ = '\\', *o++ = 'U', o = put_hex(o, cp, 8);
    }
    i += len;
  }
  *o++ = quote;
  out.resize(static_cast<std::size_t>(o - start));
}

void write_value(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::None:
      out += "None";
      return;
    case Value::Kind::Bool:
      out += v.as_bool() ? "True" : "False";
      return;
    case Value::Kind::Int:
      if (v.is_bigint()) {
        out += v.as_bigint().str();
      } else {
        char buf[24];
        out.append(buf, std::to_chars(buf, buf + sizeof buf, v.as_int()).ptr);
      }
      return;
    case Value::Kind::Float:
      append_float_repr(out, v.as_float());
      return;
    case Value::Kind::Str:
      write_str(out, v.as_str());
      return;
    case Value::Kind::Bytes:
      write_bytes(out, v.as_bytes());
      return;
    case Value::Kind::Tuple:
    case Value::Kind::List: {
      const bool tuple = v.is_tuple();
      const auto& items = v.items();
      out.push_back(tuple ? '(' : '[');
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        write_value(out, items[i]);
      }
      if (tuple && items.size() == 1) out.push_back(',');
      out.push_back(tuple ? ')' : ']');
      return;
    }
    case Value::Kind::Dict: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, val] : v.as_dict()) {
        if (!first) out += ", ";
        first = false;
        write_value(out, key);
        out += ": ";
        write_value(out, val);
      }
      out.push_back('}');
      return;
    }
    default:
      throw TypeError("a value of type '" + v.type_name() + "' has no literal text");
  }
}

}  // namespace

std::optional<Value> parse_literal(std::string_view text, LiteralProfile profile) {
  try {
    return Reader(text, profile).read_all();
  } catch (const NotLiteral&) {
    return std::nullopt;
  }
}

void append_literal(std::string& out, const Value& v) {
  const std::size_t size = out.size();
  try {
    write_value(out, v);
  } catch (...) {
    out.resize(size);  // nothing half-written stays behind
    throw;
  }
}

void append_bytes_literal(std::string& out, std::string_view bytes) { write_bytes(out, bytes); }

BytesLiteralWriter::BytesLiteralWriter(std::string_view bytes) : bytes_(bytes), quote_(choose_quote(bytes)) {
  const EscapeCounts c = count_escapes(bytes, quote_);
  size_ = 3 + bytes.size() + c.two + 3 * c.four;
}

std::size_t BytesLiteralWriter::write(char* out, std::size_t room) {
  char* o = out;
  char* const lim = out + room;
  if (stage_ == 0 && lim - o >= 4) {
    *o++ = 'b';
    *o++ = quote_;
    stage_ = 1;
  }
  if (stage_ == 1) {
    const auto& table = quote_ == '\'' ? kEscapeSingle : kEscapeDouble;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data());
    std::size_t i = next_;
    const std::size_t n = bytes_.size();
#ifdef MYLO_WIDE_BYTES
    if (n - i >= 16 && wide512_supported()) i += escape_wide(p + i, n - i, o, lim, quote_);
#endif
    // Every entry is copied whole (four characters), so four must fit.
    while (i < n && lim - o >= 4) {
      const std::size_t steps = std::min(n - i, static_cast<std::size_t>(lim - o) / 4);
      for (const std::size_t stop = i + steps; i < stop; ++i) {
        const Escape& x = table[p[i]];
        std::memcpy(o, x.s, 4);
        o += x.n;
      }
    }
    next_ = i;
    if (i == n) stage_ = 2;
  }
  if (stage_ == 2 && lim - o >= 4) {
    *o++ = quote_;
    stage_ = 3;
  }
  return static_cast<std::size_t>(o - out);
}

std::string to_literal(const Value& v) {
  std::string out;
  write_value(out, v);
  return out;
}

std::string plain_text(const Value& v) { return v.is_str() ? v.as_str() : to_literal(v); }

// ---- reading while the text arrives ------------------------------------------

// Long byte pieces are decoded while they arrive in parts of about this
// many characters, cut between escapes; shorter pieces are left to the
// reader.
constexpr std::size_t kEarlyPart = 60000;

struct LiteralStreamReader::State {
  LiteralProfile profile;
  EarlyPieces early;
  enum Mode { kOutside, kText, kBytes } mode = kOutside;
  bool dead = false;          // a part was refused: the reader decides alone
  std::size_t pos = 0;        // where scanning goes on
  char quote = 0;             // of the quoted part being scanned
  std::size_t start = 0;      // its content's first character
  std::size_t decoded = 0;    // the content decoded so far ends here
  bool decoding = false;      // whether this byte piece is decoded early
  std::size_t text_size = 0;  // of the complete text, when known
  std::string data;

  // The first `quote` in [pos, avail) that no odd run of backslashes
  // (inside the content) precedes, or npos; pos moves on.
  std::size_t find_close(std::string_view text) {
    const char* const base = text.data();
    while (pos < text.size()) {
      const void* hit = std::memchr(base + pos, quote, text.size() - pos);
      if (!hit) {
        pos = text.size();
        return std::string_view::npos;
      }
      const auto q = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
      std::size_t run = 0;
      while (q - run > start && base[q - run - 1] == '\\') ++run;
      pos = q + 1;
      if (run % 2 == 0) return q;
    }
    return std::string_view::npos;
  }

  // A point at or before `hi`, at most kCutWindow before it (and after
  // `lo`), where no escape is open: a backslash that follows another
  // character, or one that no backslash precedes within three characters.
  // `lo` when none (a long run of backslashes), so no text is searched twice.
  static std::size_t cut_before(std::string_view text, std::size_t lo, std::size_t hi) {
    constexpr std::size_t kCutWindow = 64;
    const std::size_t stop = std::max(lo + 3, hi > kCutWindow ? hi - kCutWindow : 0);
    for (std::size_t c = hi; c > stop; --c) {
      if (text[c] == '\\' && text[c - 1] != '\\') return c;
      if (text[c - 1] != '\\' && text[c - 2] != '\\' && text[c - 3] != '\\') return c;
    }
    return lo;
  }

  // Decodes the content up to `upto` (a point between escapes) in parts of
  // about kEarlyPart characters.
  void decode_to(std::string_view text, std::size_t upto) {
    const Reader reader(std::string_view(), profile);
    reserve_more(data, upto - decoded);  // the decoded text is never longer
    while (decoded < upto) {
      std::size_t cut = upto;
      if (upto - decoded > kEarlyPart) {
        cut = cut_before(text, decoded, decoded + kEarlyPart);
        if (cut == decoded) cut = upto;  // no cut point: all at once
      }
      reader.decode_strict_bytes(text.data() + decoded, text.data() + cut, data);
      decoded = cut;
    }
  }

  void advance(std::string_view text) {
    while (!dead && pos < text.size()) {
      if (mode == kOutside) {
        const char* q = text.data() + pos;
        const char* const end = text.data() + text.size();
        while (q < end && *q != '\'' && *q != '"') ++q;
        pos = static_cast<std::size_t>(q - text.data());
        if (q == end) return;
        quote = *q;
        start = ++pos;
        mode = pos >= 2 && q[-1] == 'b' ? kBytes : kText;
        decoding = false;
        decoded = start;
        data.clear();
        continue;
      }
      const std::size_t close = find_close(text);
      if (mode == kBytes) {
        try {
          if (close != std::string_view::npos) {
            if (decoding) {
              decode_to(text, close);
              early.pieces.push_back({start, close, std::move(data)});
              data = std::string();
            }
          } else if (text.size() - start >= kEarlyPart + 8) {
            // Up to a point between escapes some way before the end.
            const std::size_t hi = text.size() - 8;
            if (hi - decoded >= kEarlyPart) {
              const std::size_t cut = cut_before(text, decoded, hi);
              if (cut > decoded) {
                // The piece's decoded text is no longer than the rest of the text.
                if (!decoding && text_size > start) reserve_more(data, text_size - start);
                decoding = true;
                decode_to(text, cut);
              }
            }
          }
        } catch (...) {
          dead = true;
          early.pieces.clear();
          data = std::string();
          return;
        }
      }
      if (close == std::string_view::npos) return;
      mode = kOutside;
    }
  }
};

LiteralStreamReader::LiteralStreamReader(LiteralProfile profile) : s_(std::make_unique<State>()) {
  s_->profile = profile;
  s_->profile.strict = true;
}

LiteralStreamReader::~LiteralStreamReader() = default;

void LiteralStreamReader::advance(std::string_view text) { s_->advance(text); }

void LiteralStreamReader::expect_size(std::size_t text_size) { s_->text_size = text_size; }

std::optional<Value> LiteralStreamReader::finish(std::string_view text) {
  s_->advance(text);  // the last part of a long piece, decoded like the others
  try {
    return Reader(text, s_->profile, s_->dead ? nullptr : &s_->early).read_all();
  } catch (const NotLiteral&) {
    return std::nullopt;
  }
}

}  // namespace mylo
