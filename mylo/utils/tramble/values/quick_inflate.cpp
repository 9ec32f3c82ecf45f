// The quick inflater (internal/quick_inflate.hpp).
//
// Bits are read least significant first from a 64-bit word refilled eight
// bytes at a time (libdeflate's way: after a refill at least 56 bits are
// there, enough for a length, a distance and their extra bits). Each code
// is looked up by the next table-size bits; an entry of the literal/length
// table gives up to three literals whose codes fit in those bits together,
// so on camera pictures, where literal codes are 2 to 6 bits long, most
// lookups give two or three bytes. Codes longer than a table are decoded
// bit by bit from their canonical form (rare: the longest codes are the
// rarest symbols).
#include "mylo/utils/tramble/values/internal/quick_inflate.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "mylo/utils/tramble/values/internal/literal_deflate.hpp"

namespace mylo::tramble::internal {

namespace {

static_assert(std::endian::native == std::endian::little, "the bit reader loads little-endian words");

constexpr int kLitBits = 10;
constexpr int kDistBits = 8;
constexpr int kPreBits = 7;  // code-length codes are at most 7 bits long
constexpr int kMaxBits = 15;

// A table entry: bits 0-7 the bits its codes take, 8-15 its kind, from 16
// on the literals (one byte each) or a base and, from 32 on, its count of
// extra bits. A zero entry is no code.
using Entry = std::uint64_t;
enum Kind : unsigned {
  kNone = 0,
  kLiteral1 = 1,
  kLiteral3 = 3,
  kLength = 4,
  kEnd = 5,
  kLong = 6,
  kDistance = 7,
  kSymbol = 8
};

constexpr unsigned kind(Entry e) { return static_cast<unsigned>(e >> 8) & 0xffu; }
// One to three literals (the kind is their count).
constexpr bool is_literals(unsigned kind) { return kind - kLiteral1 <= kLiteral3 - kLiteral1; }
constexpr unsigned bits(Entry e) { return static_cast<unsigned>(e) & 0xffu; }
constexpr unsigned base(Entry e) { return static_cast<unsigned>(e >> 16) & 0xffffu; }
constexpr unsigned extra(Entry e) { return static_cast<unsigned>(e >> 32) & 0xffu; }
constexpr Entry make(unsigned kind, std::uint64_t payload, unsigned extra_bits = 0) {
  return Entry{kind} << 8 | payload << 16 | Entry{extra_bits} << 32;
}

constexpr unsigned kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr unsigned kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr unsigned kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                        33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr unsigned kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr int kPrecodeOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

Entry literal_length_entry(unsigned sym) {
  if (sym < 256) return make(kLiteral1, sym);
  if (sym == 256) return make(kEnd, 0);
  if (sym < 286) return make(kLength, kLengthBase[sym - 257], kLengthExtra[sym - 257]);
  return 0;  // 286 and 287 have fixed codes but may not occur
}
Entry distance_entry(unsigned sym) {
  return sym < 30 ? make(kDistance, kDistanceBase[sym], kDistanceExtra[sym]) : 0;  // 30 and 31 likewise
}
Entry precode_entry(unsigned sym) { return make(kSymbol, sym); }

// A canonical code: the count of codes of each length and the symbols in
// the order of their codes, for the bit-by-bit decoder.
struct Code {
  std::uint16_t count[kMaxBits + 1];
  std::uint16_t symbol[288];
};

// The bits of the stream, least significant first.
class Bits {
 public:
  Bits(const std::uint8_t* p, std::size_t n) : begin_(p), p_(p), end_(p + n) {}

  // At least 56 bits are there afterwards; past the end of the input the
  // word is filled with zero bytes, which are counted.
  void refill() {
    if (end_ - p_ >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p_, 8);
      // The bits above the count hold the next input bits, so adding the
      // same bits again in the next refill changes nothing.
      buf_ |= w << count_;
      p_ += (63 - count_) >> 3;
      count_ |= 56;
    } else {
      while (count_ <= 56) {
        std::uint64_t b = 0;
        if (p_ < end_)
          b = *p_++;
        else
          ++padding_;
        buf_ |= b << count_;
        count_ += 8;
      }
    }
  }
  std::uint64_t peek() const { return buf_; }
  void drop(unsigned n) {
    buf_ >>= n;
    count_ -= n;
  }
  unsigned take(unsigned n) {
    const auto v = static_cast<unsigned>(buf_ & ((std::uint64_t{1} << n) - 1));
    drop(n);
    return v;
  }
  void to_byte() { drop(count_ & 7u); }
  // Input bytes taken so far (at a byte boundary), or more than the input
  // when the zero bytes past its end were read.
  std::size_t used() const { return static_cast<std::size_t>(p_ - begin_) + padding_ - count_ / 8; }
  // Stops reading ahead: the next bytes are read straight from the input
  // (stored blocks). False when the bits read ran past the end.
  bool unload(const std::uint8_t*& at) {
    if (padding_ * 8 > count_) return false;
    p_ -= count_ / 8 - padding_;
    buf_ = 0, count_ = 0, padding_ = 0;
    at = p_;
    return true;
  }
  void skip(std::size_t n) { p_ += n; }
  std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }
  std::size_t padding() const { return padding_; }

 private:
  const std::uint8_t* begin_;
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  std::uint64_t buf_ = 0;
  unsigned count_ = 0;
  std::size_t padding_ = 0;
};

// Which incomplete codes a table takes: zlib and libdeflate take a lone
// code of length one for literals and lengths, that or none at all for
// distances, and zlib no incomplete code-length code.
enum class Incomplete { kNever, kOneCode, kOneCodeOrNone };

// The table of `table_bits` for the code lengths len[0..n), with its
// canonical code; false for codes over-subscribed or incomplete beyond
// what `incomplete` allows.
template <class EntryOf>
bool build(const std::uint8_t* len, unsigned n, int table_bits, Incomplete incomplete, Entry* table,
           Code& code, EntryOf entry_of) {
  std::fill_n(code.count, kMaxBits + 1, std::uint16_t{0});
  for (unsigned s = 0; s < n; ++s) ++code.count[len[s]];
  code.count[0] = 0;
  int left = 1;
  unsigned used = 0;
  for (int l = 1; l <= kMaxBits; ++l) {
    left = 2 * left - code.count[l];
    if (left < 0) return false;
    used += code.count[l];
  }
  if (left != 0 && !(incomplete != Incomplete::kNever && used == 1 && code.count[1] == 1) &&
      !(incomplete == Incomplete::kOneCodeOrNone && used == 0))
    return false;

  std::uint16_t at[kMaxBits + 2] = {};
  for (int l = 1; l <= kMaxBits; ++l) at[l + 1] = static_cast<std::uint16_t>(at[l] + code.count[l]);
  for (unsigned s = 0; s < n; ++s)
    if (len[s]) code.symbol[at[len[s]]++] = static_cast<std::uint16_t>(s);

  std::uint16_t codes[288];
  canonical_codes(len, static_cast<int>(n), codes);
  const unsigned size = 1u << table_bits;
  std::fill_n(table, size, Entry{0});
  for (unsigned s = 0; s < n; ++s) {
    const unsigned l = len[s];
    if (l == 0) continue;
    if (l <= static_cast<unsigned>(table_bits)) {
      const Entry e = entry_of(s) | l;
      for (unsigned i = codes[s]; i < size; i += 1u << l) table[i] = e;
    } else {
      table[codes[s] & (size - 1)] = make(kLong, 0);
    }
  }
  return true;
}

// Gives each literal entry of a literal/length table the literals whose
// codes follow it within the table's bits (up to three in all). Entries are
// changed from the top down: the entries looked at, at the index shifted
// right, are below and not yet changed.
void join_literals(Entry* table, int table_bits) {
  for (unsigned i = (1u << table_bits); i-- > 0;) {
    const Entry first = table[i];
    if (kind(first) != kLiteral1) continue;
    unsigned used = bits(first), count = 1;
    std::uint64_t literals = base(first) & 0xffu;
    while (count < 3) {
      const Entry e = table[i >> used];
      if (kind(e) != kLiteral1 || used + bits(e) > static_cast<unsigned>(table_bits)) break;
      literals |= std::uint64_t{base(e) & 0xffu} << (8 * count);
      used += bits(e);
      ++count;
    }
    table[i] = make(count, literals) | used;
  }
}

// The next symbol by its canonical code, bit by bit from the next bits
// `b` (at least 15), and its code's length in `length`; -1 for no code.
// (The bit reader is not passed: it stays in registers in the loops.)
int decode_slowly(const Code& code, std::uint64_t b, unsigned& length) {
  int value = 0, first = 0, index = 0;
  for (unsigned l = 1; l <= kMaxBits; ++l) {
    value |= static_cast<int>((b >> (l - 1)) & 1u);
    const int count = code.count[l];
    if (value - count < first) {
      length = l;
      return code.symbol[index + (value - first)];
    }
    index += count;
    first = (first + count) << 1;
    value <<= 1;
  }
  return -1;
}

struct Tables {
  Entry literal[1u << kLitBits];
  Entry distance[1u << kDistBits];
  Code literal_code, distance_code;
  // The code lengths the tables were built from (a block often has the
  // codes of the one before).
  std::uint8_t len[286 + 30];
  unsigned nlit = 0, ndist = 0;
};

const Tables& fixed_tables() {
  static const Tables* const t = [] {
    auto* f = new Tables;
    std::uint8_t len[288];
    std::fill(len, len + 144, std::uint8_t{8});
    std::fill(len + 144, len + 256, std::uint8_t{9});
    std::fill(len + 256, len + 280, std::uint8_t{7});
    std::fill(len + 280, len + 288, std::uint8_t{8});
    build(len, 288, kLitBits, Incomplete::kNever, f->literal, f->literal_code, literal_length_entry);
    join_literals(f->literal, kLitBits);
    std::fill(len, len + 32, std::uint8_t{5});
    build(len, 32, kDistBits, Incomplete::kNever, f->distance, f->distance_code, distance_entry);
    return f;
  }();
  return *t;
}

// A dynamic block's codes, read into `t`.
bool read_codes(Bits& in, Tables& t) {
  in.refill();
  const unsigned nlit = in.take(5) + 257, ndist = in.take(5) + 1, npre = in.take(4) + 4;
  if (nlit > 286 || ndist > 30) return false;  // zlib refuses the two codes more libdeflate takes
  std::uint8_t pre_len[19] = {};
  for (unsigned k = 0; k < npre; ++k) {
    in.refill();
    pre_len[kPrecodeOrder[k]] = static_cast<std::uint8_t>(in.take(3));
  }
  Entry pre[1u << kPreBits];
  Code pre_code;
  if (!build(pre_len, 19, kPreBits, Incomplete::kNever, pre, pre_code, precode_entry)) return false;

  std::uint8_t len[286 + 30];
  const unsigned total = nlit + ndist;
  for (unsigned i = 0; i < total;) {
    in.refill();
    const Entry e = pre[in.peek() & ((1u << kPreBits) - 1)];
    if (kind(e) != kSymbol) return false;
    in.drop(bits(e));
    const unsigned sym = base(e);
    if (sym < 16) {
      len[i++] = static_cast<std::uint8_t>(sym);
      continue;
    }
    unsigned repeat = 0;
    std::uint8_t value = 0;
    if (sym == 16) {
      if (i == 0) return false;
      value = len[i - 1];
      repeat = 3 + in.take(2);
    } else if (sym == 17) {
      repeat = 3 + in.take(3);
    } else {
      repeat = 11 + in.take(7);
    }
    if (repeat > total - i) return false;
    std::fill_n(len + i, repeat, value);
    i += repeat;
  }
  if (len[256] == 0) return false;  // a block must be able to end
  if (nlit == t.nlit && ndist == t.ndist && std::equal(len, len + total, t.len)) return true;
  t.nlit = 0;  // (no tables until built whole)
  if (!build(len, nlit, kLitBits, Incomplete::kOneCode, t.literal, t.literal_code, literal_length_entry))
    return false;
  join_literals(t.literal, kLitBits);
  if (!build(len + nlit, ndist, kDistBits, Incomplete::kOneCodeOrNone, t.distance, t.distance_code,
             distance_entry))
    return false;
  std::copy(len, len + total, t.len);
  t.nlit = nlit, t.ndist = ndist;
  return true;
}

// One block's symbols, from its tables, into [out, out_end).
bool inflate_block(Bits& in_ref, const Tables& t, const std::uint8_t* out_begin, std::uint8_t*& out_ref,
                   std::uint8_t* out_end) {
  // Copies in locals: stores of bytes through `out` could otherwise change
  // them, as far as the compiler knows, and they would be loaded anew
  // after each.
  Bits in = in_ref;
  std::uint8_t* out = out_ref;
  for (;;) {
    in.refill();
    Entry e = t.literal[in.peek() & ((1u << kLitBits) - 1)];
    unsigned k = kind(e);
    if (is_literals(k)) {
      // One to three literals: four bytes are stored when there is room.
      // A literal entry takes at most a table's bits: four come from one
      // refill. Anything else is looked up again after the next.
      for (int round = 0;; ++round) {
        const auto literals = static_cast<std::uint32_t>(e >> 16);
        if (out_end - out >= 4) {
          std::memcpy(out, &literals, 4);
        } else {
          if (static_cast<std::size_t>(out_end - out) < k) return false;
          for (unsigned j = 0; j < k; ++j) out[j] = static_cast<std::uint8_t>(literals >> (8 * j));
        }
        out += k;
        in.drop(bits(e));
        if (round == 3) break;
        e = t.literal[in.peek() & ((1u << kLitBits) - 1)];
        k = kind(e);
        if (!is_literals(k)) break;
      }
      continue;
    }
    if (k == kLong) {
      unsigned length = 0;
      const int sym = decode_slowly(t.literal_code, in.peek(), length);
      if (sym < 0) return false;
      in.drop(length);
      e = literal_length_entry(static_cast<unsigned>(sym));
      k = kind(e);
      if (k == kLiteral1) {
        if (out == out_end) return false;
        *out++ = static_cast<std::uint8_t>(sym);
        continue;
      }
    } else {
      in.drop(bits(e));
    }
    if (k == kEnd) {
      in_ref = in;
      out_ref = out;
      return true;
    }
    if (k != kLength) return false;
    const std::size_t length = base(e) + in.take(extra(e));
    Entry d = t.distance[in.peek() & ((1u << kDistBits) - 1)];
    if (kind(d) == kLong) {
      unsigned code_length = 0;
      const int sym = decode_slowly(t.distance_code, in.peek(), code_length);
      if (sym < 0) return false;
      in.drop(code_length);
      d = distance_entry(static_cast<unsigned>(sym));
    } else {
      in.drop(bits(d));
    }
    if (kind(d) != kDistance) return false;
    const std::size_t distance = base(d) + in.take(extra(d));
    if (distance > static_cast<std::size_t>(out - out_begin)) return false;
    const std::size_t room = static_cast<std::size_t>(out_end - out);
    if (length > room) return false;
    const std::uint8_t* src = out - distance;
    std::uint8_t* const stop = out + length;
    if (distance == 1) {
      std::memset(out, *src, length);
    } else if (distance >= 8 && room >= length + 8) {
      // Eight bytes at a time, up to seven past the end (written over next).
      do {
        std::memcpy(out, src, 8);
        out += 8;
        src += 8;
      } while (out < stop);
    } else {
      while (out < stop) *out++ = *src++;
    }
    out = stop;
  }
}

}  // namespace

bool quick_zlib_inflate(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out,
                        std::size_t out_size) {
  // The zlib header: deflate, a window of at most 32 KiB, no preset
  // dictionary, the check bits right.
  if (in_size < 6) return false;
  if ((in[0] & 0x0f) != 8 || (in[0] >> 4) > 7 || (in[1] & 0x20) != 0 || ((in[0] << 8) | in[1]) % 31 != 0)
    return false;
  Bits bits_in(in + 2, in_size - 2);
  std::uint8_t* const out_end = out + out_size;
  std::uint8_t* at = out;
  Tables dynamic;
  for (bool last = false; !last;) {
    bits_in.refill();
    if (bits_in.padding() > 8) return false;  // well past the end: damaged
    last = bits_in.take(1) != 0;
    const unsigned type = bits_in.take(2);
    if (type == 0) {
      bits_in.to_byte();
      bits_in.refill();
      const unsigned length = bits_in.take(16), check = bits_in.take(16);
      const std::uint8_t* from = nullptr;
      if ((length ^ 0xffffu) != check || !bits_in.unload(from)) return false;
      if (length > bits_in.left() || length > static_cast<std::size_t>(out_end - at)) return false;
      if (length > 0) std::memcpy(at, from, length);  // (`at` may be null for no room)
      at += length;
      bits_in.skip(length);
      continue;
    }
    if (type == 3) return false;
    if (type == 2 && !read_codes(bits_in, dynamic)) return false;
    if (!inflate_block(bits_in, type == 1 ? fixed_tables() : dynamic, out, at, out_end)) return false;
  }
  if (at != out_end) return false;
  bits_in.to_byte();
  bits_in.refill();
  std::uint32_t adler = 0;
  for (int k = 0; k < 4; ++k) adler = (adler << 8) | bits_in.take(8);
  if (2 + bits_in.used() != in_size) return false;
  return libdeflate_adler32(1, out, out_size) == adler;
}

}  // namespace mylo::tramble::internal
