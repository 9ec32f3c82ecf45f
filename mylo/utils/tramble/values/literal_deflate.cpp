#include "mylo/utils/tramble/values/internal/literal_deflate.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <queue>
#include <vector>

namespace mylo::tramble::internal {

namespace {

// Input bytes per block: each block gets its own code.
constexpr std::size_t kBlock = std::size_t{1} << 17;
// Deflate's limit on a stored block.
constexpr std::size_t kStoredMax = 65535;
constexpr int kEob = 256;
// Longest literal code: four codes fit between two flushes of the bit
// writer (7 + 4 x 13 bits <= 64). Deflate allows 15 bits; codes this long
// are rare in a block and shortening them costs a fraction of a per cent.
constexpr int kMaxBits = 13;
// A dynamic block's header: 3 + 5 + 5 + 4 bits, at most 19 x 3 bits of
// code-length code lengths and at most 258 x (7 + 7) bits of code lengths.
constexpr std::size_t kHeaderBytesMax = (17 + 19 * 3 + 258 * 14) / 8 + 1;

// Code lengths (at most `limit` bits) of a prefix code for the counts
// freq[0..n): 0 for symbols that do not occur. A code has at least two
// symbols of length 1 or more (a lone symbol gets a second one beside it).
// The lengths of an optimal (Huffman) code are made, then, when some are
// longer than `limit`, moved up the tree as JPEG's encoders do (leaves
// too deep are paired under a shallower leaf), and given out again in order
// of the counts: the code stays complete and close to optimal.
void code_lengths(const std::uint32_t* freq, int n, int limit, std::uint8_t* len) {
  std::vector<std::uint64_t> f(freq, freq + n);
  int used = 0;
  for (int s = 0; s < n; ++s) used += f[s] != 0;
  for (int s = 0; s < n && used < 2; ++s)
    if (f[s] == 0) f[s] = 1, ++used;

  // Huffman's construction; parent links give each leaf its depth.
  struct Node {
    std::uint64_t w;
    int id;
    bool operator>(const Node& o) const { return w != o.w ? w > o.w : id > o.id; }
  };
  std::priority_queue<Node, std::vector<Node>, std::greater<>> q;
  std::vector<int> parent(static_cast<std::size_t>(2 * n), -1);
  for (int s = 0; s < n; ++s)
    if (f[s]) q.push({f[s], s});
  int next = n;
  while (q.size() > 1) {
    const Node a = q.top();
    q.pop();
    const Node b = q.top();
    q.pop();
    parent[static_cast<std::size_t>(a.id)] = parent[static_cast<std::size_t>(b.id)] = next;
    q.push({a.w + b.w, next++});
  }
  // Merged nodes come after their children: walk back from the root.
  std::vector<int> depth(static_cast<std::size_t>(next), 0);
  for (int id = next - 2; id >= 0; --id) {
    const int up = parent[static_cast<std::size_t>(id)];
    if (up >= 0) depth[static_cast<std::size_t>(id)] = depth[static_cast<std::size_t>(up)] + 1;
  }

  // Leaves per depth, the deep ones moved up.
  std::vector<int> count(static_cast<std::size_t>(n) + 2, 0);
  int deepest = 0;
  for (int s = 0; s < n; ++s)
    if (f[s]) {
      const int d = depth[static_cast<std::size_t>(s)];
      ++count[static_cast<std::size_t>(d)];
      deepest = std::max(deepest, d);
    }
  for (int i = deepest; i > limit; --i) {
    while (count[static_cast<std::size_t>(i)] > 0) {
      int j = i - 2;
      while (count[static_cast<std::size_t>(j)] == 0) --j;
      count[static_cast<std::size_t>(i)] -= 2;      // two leaves leave depth i:
      ++count[static_cast<std::size_t>(i - 1)];     // one takes their parent's place,
      count[static_cast<std::size_t>(j + 1)] += 2;  // the other pairs with a leaf
      --count[static_cast<std::size_t>(j)];         // from depth j, one level down
    }
  }

  // Shortest lengths to the most frequent symbols.
  std::vector<int> order;
  for (int s = 0; s < n; ++s)
    if (f[s]) order.push_back(s);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return f[static_cast<std::size_t>(a)] > f[static_cast<std::size_t>(b)];
  });
  std::fill(len, len + n, std::uint8_t{0});
  std::size_t k = 0;
  for (int bits = 1; bits <= std::min(deepest, limit); ++bits)
    for (int c = 0; c < count[static_cast<std::size_t>(bits)]; ++c)
      len[order[k++]] = static_cast<std::uint8_t>(bits);
}

// Bits written least significant first, as deflate packs them.
class BitWriter {
 public:
  explicit BitWriter(std::uint8_t* out) : out_(out) {}
  void put(std::uint64_t bits, int n) {
    buf_ |= bits << fill_;
    fill_ += n;
    if (fill_ >= 32) flush();
  }
  // Adds without flushing: at most 56 bits between flushes.
  [[gnu::always_inline]] void add(std::uint64_t bits, int n) {
    buf_ |= bits << fill_;
    fill_ += n;
  }
  // Stores the whole bytes (eight bytes are written, so the room ends at
  // least seven bytes past the stream); at most 7 bits are left.
  [[gnu::always_inline]] void flush() {
    std::memcpy(out_, &buf_, 8);  // deflate's order on a little-endian machine
    const int bytes = fill_ >> 3;
    out_ += bytes;
    buf_ >>= bytes * 8;
    fill_ -= bytes * 8;
  }
  // Pads to a byte boundary and returns where the next byte goes.
  std::uint8_t* align() {
    while (fill_ > 0) {
      *out_++ = static_cast<std::uint8_t>(buf_);
      buf_ >>= 8;
      fill_ = std::max(0, fill_ - 8);
    }
    buf_ = 0;
    return out_;
  }
  void skip_to(std::uint8_t* p) { out_ = p; }

 private:
  std::uint8_t* out_;
  std::uint64_t buf_ = 0;
  int fill_ = 0;
};

static_assert(std::endian::native == std::endian::little, "the bit writer stores little-endian words");

// Counts of byte values, in four tables so that runs of one value do not
// wait on one counter.
class ByteCounts {
 public:
  void add(const std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      ++part_[0][p[i]];
      ++part_[1][p[i + 1]];
      ++part_[2][p[i + 2]];
      ++part_[3][p[i + 3]];
    }
    for (; i < n; ++i) ++part_[0][p[i]];
  }
  std::uint32_t of(int b) const { return part_[0][b] + part_[1][b] + part_[2][b] + part_[3][b]; }

 private:
  std::array<std::array<std::uint32_t, 256>, 4> part_{};
};

// The order deflate sends the code-length code's lengths in.
constexpr int kLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// One block of literals [in, in + n) with a code of its own, or stored when
// that is smaller.
void write_block(BitWriter& w, const std::uint8_t* in, std::size_t n, bool last) {
  std::array<std::uint32_t, 257> freq{};
  ByteCounts counts;
  counts.add(in, n);
  for (int b = 0; b < 256; ++b) freq[b] = counts.of(b);
  freq[kEob] = 1;
  std::array<std::uint8_t, 257> len{};
  code_lengths(freq.data(), 257, kMaxBits, len.data());

  // The code lengths of the literals and of the one distance code (length
  // 1, never used), runs of zeros folded (17: 3-10, 18: 11-138).
  std::array<std::uint8_t, 258> lengths{};
  std::copy(len.begin(), len.end(), lengths.begin());
  lengths[257] = 1;
  struct Item {
    std::uint8_t sym, extra;
  };
  std::vector<Item> items;
  for (std::size_t i = 0; i < lengths.size();) {
    std::size_t run = 1;
    while (lengths[i] == 0 && i + run < lengths.size() && lengths[i + run] == 0 && run < 138) ++run;
    if (lengths[i] == 0 && run >= 11) {
      items.push_back({18, static_cast<std::uint8_t>(run - 11)});
    } else if (lengths[i] == 0 && run >= 3) {
      items.push_back({17, static_cast<std::uint8_t>(run - 3)});
    } else {
      run = 1;
      items.push_back({lengths[i], 0});
    }
    i += run;
  }
  std::array<std::uint32_t, 19> cl_freq{};
  for (const Item& it : items) ++cl_freq[it.sym];
  std::array<std::uint8_t, 19> cl_len{};
  code_lengths(cl_freq.data(), 19, 7, cl_len.data());
  int hclen = 19;
  while (hclen > 4 && cl_len[kLengthOrder[hclen - 1]] == 0) --hclen;

  // Its size in bits against a stored block's.
  std::uint64_t bits = 3 + 5 + 5 + 4 + 3 * static_cast<std::uint64_t>(hclen);
  for (const Item& it : items) bits += cl_len[it.sym] + (it.sym == 17 ? 3 : it.sym == 18 ? 7 : 0);
  for (int s = 0; s < 257; ++s) bits += std::uint64_t{freq[s]} * len[s];
  const std::size_t stored_blocks = std::max<std::size_t>(1, (n + kStoredMax - 1) / kStoredMax);
  const std::uint64_t stored_bits = 8 * (n + 5 * stored_blocks) + 7;
  if (bits >= stored_bits) {
    for (std::size_t at = 0; at < n || (n == 0 && at == 0);) {
      const std::size_t m = std::min(kStoredMax, n - at);
      w.put((last && at + m == n) ? 1 : 0, 3);
      std::uint8_t* p = w.align();
      p[0] = static_cast<std::uint8_t>(m), p[1] = static_cast<std::uint8_t>(m >> 8);
      p[2] = static_cast<std::uint8_t>(~m), p[3] = static_cast<std::uint8_t>(~m >> 8);
      if (m) std::memcpy(p + 4, in + at, m);
      w.skip_to(p + 4 + m);
      at += m;
      if (n == 0) break;
    }
    return;
  }

  std::array<std::uint16_t, 19> cl_code{};
  canonical_codes(cl_len.data(), 19, cl_code.data());
  std::array<std::uint16_t, 257> code{};
  canonical_codes(len.data(), 257, code.data());

  w.put(last ? 1 : 0, 1);
  w.put(2, 2);          // dynamic Huffman codes
  w.put(257 - 257, 5);  // HLIT: 257 literal/length codes
  w.put(1 - 1, 5);      // HDIST: one distance code
  w.put(static_cast<std::uint64_t>(hclen - 4), 4);
  for (int k = 0; k < hclen; ++k) w.put(cl_len[kLengthOrder[k]], 3);
  for (const Item& it : items) {
    w.put(cl_code[it.sym], cl_len[it.sym]);
    if (it.sym == 17) w.put(it.extra, 3);
    if (it.sym == 18) w.put(it.extra, 7);
  }
  // Four literals (at most 52 bits) between flushes, which leave at most 7.
  std::array<std::uint32_t, 256> packed;  // code | length << 16
  for (int s = 0; s < 256; ++s) packed[s] = code[s] | std::uint32_t{len[s]} << 16;
  std::size_t i = 0;
  w.flush();
  // On a copy of the writer: its stores through a byte pointer could change
  // the caller's writer as far as the compiler knows, whose fields would
  // then be loaded and stored anew around each.
  BitWriter local = w;
  for (; i + 4 <= n; i += 4) {
    const std::uint32_t a = packed[in[i]], b = packed[in[i + 1]], c = packed[in[i + 2]],
                        d = packed[in[i + 3]];
    local.add(a & 0xffff, static_cast<int>(a >> 16));
    local.add(b & 0xffff, static_cast<int>(b >> 16));
    local.add(c & 0xffff, static_cast<int>(c >> 16));
    local.add(d & 0xffff, static_cast<int>(d >> 16));
    local.flush();
  }
  w = local;
  for (; i < n; ++i) w.put(code[in[i]], len[in[i]]);
  w.put(code[kEob], len[kEob]);
}

}  // namespace

void canonical_codes(const std::uint8_t* len, int n, std::uint16_t* code) {
  int count[16] = {};
  for (int s = 0; s < n; ++s) ++count[len[s]];
  count[0] = 0;
  int next[16] = {};
  for (int bits = 1, c = 0; bits < 16; ++bits) {
    c = (c + count[bits - 1]) << 1;
    next[bits] = c;
  }
  for (int s = 0; s < n; ++s) {
    const int l = len[s];
    if (!l) continue;
    unsigned c = static_cast<unsigned>(next[l]++), r = 0;
    for (int b = 0; b < l; ++b) r = (r << 1) | ((c >> b) & 1);
    code[s] = static_cast<std::uint16_t>(r);
  }
}

double order0_bits_per_byte(const std::uint8_t* p, std::size_t n) {
  constexpr std::size_t kStretch = 256;
  ByteCounts counts;
  std::size_t seen = 0;
  for (std::size_t at = 0; at < n; at += 4 * kStretch) {
    const std::size_t m = std::min(n - at, kStretch);
    counts.add(p + at, m);
    seen += m;
  }
  double bits = 0;
  for (int b = 0; b < 256; ++b) {
    const auto f = static_cast<double>(counts.of(b));
    if (f > 0) bits -= f * std::log2(f / static_cast<double>(seen));
  }
  return seen ? bits / static_cast<double>(seen) : 0;
}

std::size_t literal_zlib_bound(std::size_t n) {
  const std::size_t blocks = n / kBlock + 1;
  // A block is never longer than it is stored (plus a header it may carry).
  return 2 + n + blocks * (kHeaderBytesMax + 5 * (kBlock / kStoredMax + 1) + 8) + 4 + 8;
}

std::size_t literal_zlib_compress(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
  out[0] = 0x78, out[1] = 0x01;  // deflate, 32 KiB window, fastest
  BitWriter w(out + 2);
  std::size_t at = 0;
  do {
    const std::size_t m = std::min(kBlock, n - at);
    write_block(w, in + at, m, at + m == n);
    at += m;
  } while (at < n);
  std::uint8_t* p = w.align();
  const std::uint32_t adler = libdeflate_adler32(1, in, n);
  p[0] = static_cast<std::uint8_t>(adler >> 24), p[1] = static_cast<std::uint8_t>(adler >> 16);
  p[2] = static_cast<std::uint8_t>(adler >> 8), p[3] = static_cast<std::uint8_t>(adler);
  return static_cast<std::size_t>(p + 4 - out);
}

}  // namespace mylo::tramble::internal
