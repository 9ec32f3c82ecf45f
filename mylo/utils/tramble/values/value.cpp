/*
 * Implements the dynamic Value type. Tuples and lists share Seq nodes and dicts keep insertion
 * order. Numbers compare and hash alike across bool, int, BigInt and float. Hashes are keyed per
 * process, and a dict switches from linear search to a hash index once it grows past kLinearMax.
 * Packed numeric lists are carved from arena blocks that live on while any list in them does, and
 * are unpacked on first demand. deepcopy shares one memo across the whole walk, so shared or
 * cyclic parts map to a single copy.
 */
#include "mylo/utils/tramble/values/value.hpp"

#include <sys/mman.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <ostream>
#include <random>

#include "mylo/utils/tramble/values/basdataobj.hpp"
#include "mylo/utils/tramble/values/internal/huge_pages.hpp"
#include "mylo/utils/tramble/values/literal.hpp"

namespace mylo {

using tramble::BasDataObj;

// Any variant alternative that widens Value past three words fails to compile here.
static_assert(sizeof(Value) == 24, "a value stays three words");

namespace {

// The half-open range [-2^63, 2^63) holds exactly the doubles that convert to int64 without
// overflow.
constexpr double kTwo63 = 9223372036854775808.0;

// ---- keyed key hashing ----
// Dict keys come from outside (literal text, JSON from any peer), so their
// hashes are keyed with a per-process random seed: no one can choose keys
// that fall into one bucket (integers hashing to themselves would, for
// multiples of the bucket counts). Texts go through SipHash-1-3, numbers
// through a keyed 64-bit finaliser; equal keys (1, 1.0, True) still hash alike.

struct HashKey {
  // The two halves of the process key, used by both keyed_bytes and keyed_word.
  std::uint64_t k0, k1;
};

const HashKey& hash_key() {
  // The static local is initialised once, even across threads. If getrandom fails or returns fewer
  // bytes than asked, each word is built from two random_device draws instead.
  static const HashKey key = [] {
    std::uint64_t k[2] = {0, 0};
    if (::getrandom(k, sizeof k, 0) != static_cast<ssize_t>(sizeof k)) {
      std::random_device rd;
      k[0] = (std::uint64_t{rd()} << 32) ^ rd();
      k[1] = (std::uint64_t{rd()} << 32) ^ rd();
    }
    return HashKey{k[0], k[1]};
  }();
  return key;
}

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// SipHash-1-3 of `s` under the process key, seeded apart per `tag`.
std::uint64_t keyed_bytes(std::string_view s, std::uint64_t tag) {
  const HashKey& key = hash_key();
  // The tag is XORed into k1 so that equal bytes hash apart by role. Text uses tag 1, bytes tag 2,
  // and big integers and large integral floats tag 4.
  std::uint64_t v0 = key.k0 ^ 0x736f6d6570736575ULL, v1 = (key.k1 ^ tag) ^ 0x646f72616e646f6dULL;
  std::uint64_t v2 = key.k0 ^ 0x6c7967656e657261ULL, v3 = (key.k1 ^ tag) ^ 0x7465646279746573ULL;
  auto round = [&] {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  };
  const std::size_t n = s.size();
  const char* p = s.data();
  std::size_t i = 0;
  // Each full 8-byte word is absorbed with one round.
  for (; i + 8 <= n; i += 8) {
    std::uint64_t m;
    std::memcpy(&m, p + i, 8);  // little-endian hosts; any fixed order would do
    v3 ^= m;
    round();
    v0 ^= m;
  }
  // The last word holds the length modulo 256 in its top byte and the remaining 0–7 bytes below
  // it. For "abc", b = 3<<56 | 'c'<<16 | 'b'<<8 | 'a'.
  std::uint64_t b = static_cast<std::uint64_t>(n) << 56;
  for (std::size_t j = 0; i + j < n; ++j) b |= std::uint64_t{static_cast<unsigned char>(p[i + j])} << (8 * j);
  v3 ^= b;
  round();
  v0 ^= b;
  // Finalisation: a flag in v2, then three rounds.
  v2 ^= 0xff;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// A keyed bijection of 64-bit words (the murmur/splitmix finaliser around
// the key): distinct integers never share a hash.
std::uint64_t keyed_word(std::uint64_t x) {
  // Every step can be undone: XOR with the key, xorshift, multiplication by an odd constant modulo
  // 2^64, and adding the key. So the mapping is a bijection for any key.
  const HashKey& key = hash_key();
  x ^= key.k0;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  x ^= x >> 31;
  x = (x + key.k1) * 0xff51afd7ed558ccdULL;
  return x ^ (x >> 33);
}

// Rotating h before each element makes the fold depend on order, so (1, 2) and (2, 1) mix
// differently.
std::size_t mix(std::size_t h, std::size_t v) { return keyed_word(rotl(h, 23) ^ v) + v; }

// Exact decimal text of an integral double (any magnitude).
std::string integral_double_digits(double d) {
  // frexp gives |d| = m * 2^exp with 53 significant bits. Scaling m by 2^53 makes mant an exact
  // integer, with |d| = mant * 2^(exp-53). For example, 2^70 gives mant = 2^52 and 18 doublings.
  int exp = 0;
  double m = std::frexp(std::fabs(d), &exp);  // |d| = m * 2^exp, m in [0.5, 1)
  auto mant = static_cast<std::uint64_t>(std::ldexp(m, 53));
  exp -= 53;
  // digits little-endian, base 10
  std::vector<int> dig;
  while (mant) {
    dig.push_back(static_cast<int>(mant % 10));
    mant /= 10;
  }
  // A negative exponent means |d| < 2^53, so the value fits uint64 and converts exactly; zero also
  // lands here and gives "0".
  if (exp < 0) {
    // integral with negative binary exponent: shift right exactly
    auto v = static_cast<std::uint64_t>(std::fabs(d));
    return std::to_string(v);
  }
  // Each pass doubles the little-endian decimal digits with carry, which multiplies by 2 exactly
  // without any floating point.
  for (int i = 0; i < exp; ++i) {
    int carry = 0;
    for (auto& x : dig) {
      int y = x * 2 + carry;
      x = y % 10;
      carry = y / 10;
    }
    if (carry) dig.push_back(carry);
  }
  std::string s;
  for (auto it = dig.rbegin(); it != dig.rend(); ++it) s.push_back(static_cast<char>('0' + *it));
  return s.empty() ? "0" : s;
}

// Infinity and NaN fail here, so neither ever equals an integer.
bool double_is_integral(double d) { return std::isfinite(d) && std::trunc(d) == d; }

// Numeric equality across bool / int / BigInt / float.
struct Num {
  enum { I, B, F } k;
  std::int64_t i = 0;
  const BigInt* b = nullptr;
  double f = 0;
};

bool num_eq(const Num& x, const Num& y) {
  if (x.k == Num::I && y.k == Num::I) return x.i == y.i;
  if (x.k == Num::B && y.k == Num::B) return *x.b == *y.b;
  if (x.k == Num::F && y.k == Num::F) return x.f == y.f;
  if (x.k == Num::F || y.k == Num::F) {
    const Num& fl = x.k == Num::F ? x : y;
    const Num& ot = x.k == Num::F ? y : x;
    double d = fl.f;
    if (!double_is_integral(d)) return false;
    // The float is cast to int rather than the int to double. Converting the int would round:
    // 2^53+1 would become 2^53.0 and wrongly equal it.
    if (ot.k == Num::I) {
      if (d < -kTwo63 || d >= kTwo63) return false;
      return static_cast<std::int64_t>(d) == ot.i;
    }
    // BigInt vs float
    if (d >= -kTwo63 && d < kTwo63) return false;
    return (d < 0) == ot.b->negative && integral_double_digits(d) == ot.b->digits;
  }
  // Int against BigInt is always unequal for the same reason.
  return false;  // int vs BigInt: a BigInt never fits 64 bits
}

}  // namespace

Value::Value(BigInt b) {
  // Normalise to int64 when it fits.
  const std::string& d = b.digits;
  // At 19 digits, comparing the text is the same as comparing the numbers. The negative limit is
  // one larger because -2^63 fits in int64.
  bool fits = d.size() < 19 ||
              (d.size() == 19 && (b.negative ? d <= "9223372036854775808" : d <= "9223372036854775807"));
  if (d.empty()) {
    v_ = std::int64_t{0};
  } else if (fits) {
    std::uint64_t u = 0;
    for (char c : d) u = u * 10 + static_cast<std::uint64_t>(c - '0');
    // The negation is done in unsigned arithmetic so that u = 2^63 becomes INT64_MIN without
    // signed overflow.
    v_ = b.negative ? static_cast<std::int64_t>(0 - u) : static_cast<std::int64_t>(u);
  } else {
    v_ = std::make_shared<const BigInt>(std::move(b));
  }
}

// scalars_only is set when every item's storage reports trivial; an empty list counts as
// all-scalar.
std::shared_ptr<Value::Seq> Value::make_seq(std::vector<Value>&& items) {
  auto p = std::make_shared<Seq>();
  p->items = std::move(items);
  p->scalars_only.store(
      std::all_of(p->items.begin(), p->items.end(), [](const Value& e) { return e.v_.trivial(); }),
      std::memory_order_relaxed);
  return p;
}

void Value::Seq::unpack() {
  // One lock of a few, by address: unpacking is rare and short.
  static std::array<std::mutex, 16> locks;
  // 16 locks shared by address at 64-byte granularity. The flag is checked again under the lock,
  // so only one thread fills items.
  std::lock_guard<std::mutex> lock(locks[(reinterpret_cast<std::uintptr_t>(this) >> 6) % locks.size()]);
  if (unpacked.load(std::memory_order_relaxed)) return;
  items.reserve(packed_size);
  for (std::size_t i = 0; i < packed_size; ++i) {
    if (packed_floats)
      items.emplace_back(std::bit_cast<double>(packed[i]));
    else
      items.emplace_back(static_cast<std::int64_t>(packed[i]));
  }
  // The release store publishes items to any reader that loads unpacked with acquire.
  unpacked.store(true, std::memory_order_release);
}

namespace detail {

// A block of packed lists: this header, then the lists and their numbers.
struct PackedArena::Block {
  // A count of holders.
  std::atomic<std::size_t> refs{1};  // one per list made in it, one for the arena while it fills it
  // Also picks the release path.
  std::size_t bytes = 0;             // the whole block: mapped pages from kMapped on, else from malloc

  static Block* make(std::size_t bytes) {
    void* p = nullptr;
    if (bytes >= kMapped) {
      // Whole huge pages: mapped with a page's slack, then trimmed to start
      // on one.
      bytes = (bytes + kHuge - 1) & ~(kHuge - 1);
      void* m = ::mmap(nullptr, bytes + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (m == MAP_FAILED) throw std::bad_alloc();
      const auto start = reinterpret_cast<std::uintptr_t>(m);
      const auto aligned = (start + kHuge - 1) & ~(kHuge - 1);
      if (aligned != start) ::munmap(m, aligned - start);
      ::munmap(reinterpret_cast<void*>(aligned + bytes), start + kHuge - aligned);
      p = reinterpret_cast<void*>(aligned);
      advise_huge_pages(p, bytes);
    } else {
      p = std::malloc(bytes);
      if (!p) throw std::bad_alloc();
    }
    // The header is constructed at the start of the block; the lists follow it.
    auto* b = ::new (p) Block;
    b->bytes = bytes;
    return b;
  }
  // The last holder destroys the header and frees the memory by munmap or free, matching how the
  // block was obtained.
  void release() noexcept {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    const std::size_t n = bytes;
    this->~Block();
    if (n >= kMapped)
      ::munmap(this, n);
    else
      std::free(this);
  }
  // 2 MiB huge pages; blocks of 4 MiB and up are mapped. Block growth is capped at the same 4 MiB.
  static constexpr std::size_t kHuge = std::size_t{2} << 20, kMapped = 2 * kHuge, kMax = kMapped;
};

// Allocates the node of a packed list (the list and its share count) from
// the arena's current block, which the arena has made room in first; the
// node's release gives its hold on that block back.
template <class T>
struct BlockAllocator {
  using value_type = T;
  PackedArena* arena;
  PackedArena::Block* block;

  BlockAllocator(PackedArena* a, PackedArena::Block* b) noexcept : arena(a), block(b) {}
  template <class U>
  BlockAllocator(const BlockAllocator<U>& o) noexcept : arena(o.arena), block(o.block) {}
  // Bumps the arena cursor and takes a hold on the block. Memory is never reused piecemeal:
  // deallocate only drops that hold.
  T* allocate(std::size_t n) noexcept { return static_cast<T*>(arena->take(n * sizeof(T))); }
  void deallocate(T*, std::size_t) noexcept { block->release(); }
  template <class U>
  bool operator==(const BlockAllocator<U>& o) const noexcept {
    // Allocators are equal when they draw from the same block.
    return block == o.block;
  }
};

namespace {
// Room for a list's node beside its numbers: more than the node takes.
constexpr std::size_t kNodeRoom = 256;
// Rounds up to a multiple of 8, e.g. 13 to 16, so every piece stays 8-byte aligned.
constexpr std::size_t round8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }
}  // namespace

// Starting from a 4096-byte hint, successive blocks grow as 4096, 8192 and so on, up to 4 MiB.
PackedArena::PackedArena(std::size_t size_hint)
    : next_size_(std::clamp<std::size_t>(size_hint, 4096, Block::kMax)) {}

PackedArena::~PackedArena() {
  // Drops only the arena's own hold; blocks still holding lists live until those lists go.
  if (block_) block_->release();
}

void PackedArena::room_for(std::size_t bytes) {
  if (static_cast<std::size_t>(end_ - cur_) >= bytes) return;
  // A request larger than the planned block gets a block of exactly header plus request.
  const std::size_t size = std::max(next_size_, round8(sizeof(Block)) + bytes);
  Block* b = Block::make(size);
  // The old block's unused tail is abandoned; its lists keep it alive.
  if (block_) block_->release();
  block_ = b;
  cur_ = reinterpret_cast<char*>(b) + round8(sizeof(Block));
  end_ = reinterpret_cast<char*>(b) + size;
  next_size_ = std::min(2 * next_size_, Block::kMax);
}

void* PackedArena::take(std::size_t bytes) noexcept {
  void* p = cur_;
  // There is no bounds check here. The caller must call room_for for the full size beforehand.
  cur_ += round8(bytes);  // room_for has made room
  block_->refs.fetch_add(1, std::memory_order_relaxed);
  return p;
}

Value PackedArena::list(const std::uint64_t* bits, std::size_t n, bool floats) {
  // Capping n keeps n * 8 from overflowing size_t.
  if (n > (std::size_t{1} << 56)) throw std::bad_alloc();
  const std::size_t numbers = n * sizeof *bits;
  // Room for the shared node and the numbers is reserved together, so both come from the same
  // block as block_.
  room_for(kNodeRoom + numbers);
  const char* node_end = cur_ + kNodeRoom;
  auto p = std::allocate_shared<Value::Seq>(BlockAllocator<Value::Seq>(this, block_));
  if (cur_ > node_end) std::abort();  // the node outgrew its room: kNodeRoom is wrong
  auto* numbers_at = reinterpret_cast<std::uint64_t*>(cur_);
  cur_ += numbers;
  if (n != 0) std::memcpy(numbers_at, bits, numbers);
  p->packed = numbers_at;
  p->packed_size = n;
  p->packed_floats = floats;
  // An empty list has nothing to unpack, so it starts out unpacked.
  p->unpacked.store(n == 0, std::memory_order_relaxed);
  Value v;
  v.v_ = Value::ListP{std::move(p)};
  return v;
}
}  // namespace detail

Dict::~Dict() {
  // The values first, fetched a few ahead (a record's lists and dicts), then
  // the keys, which the dicts of one document mostly share.
  Value::release_ahead(items_.data(), items_.size(), [](Item& item) -> Value& { return item.second; });
}

Value Value::tuple(std::vector<Value> items) {
  Value v;
  v.v_ = TupleP{make_seq(std::move(items))};
  return v;
}

Value Value::list(std::vector<Value> items) {
  Value v;
  v.v_ = ListP{make_seq(std::move(items))};
  return v;
}

Value Value::dict() {
  Value v;
  v.v_ = std::make_shared<Dict>();
  return v;
}

Value Value::dict(std::initializer_list<std::pair<Value, Value>> items) {
  Value v = dict();
  for (const auto& [k, val] : items) v.as_dict().set(k, val);
  return v;
}

void Value::kind_error(const char* wanted) const {
  throw TypeError(std::string("expected ") + wanted + ", got " + type_name());
}

static TypeError kind_mismatch(const Value& v, const char* wanted) {
  return TypeError(std::string("expected ") + wanted + ", got " + v.type_name());
}

std::int64_t Value::as_int_other() const {
  // True and False read as 1 and 0. A BigInt is an int that does not fit, so it raises ValueError
  // rather than TypeError.
  if (auto p = v_.get_if<bool>()) return *p ? 1 : 0;
  if (auto p = v_.get_if<BigP>()) throw ValueError("integer " + (*p)->str() + " does not fit in 64 bits");
  kind_error("int");
}

const BigInt& Value::as_bigint() const {
  if (auto p = v_.get_if<BigP>()) return **p;
  throw kind_mismatch(*this, "big int");
}

double Value::as_float_other() const {
  if (auto p = v_.get_if<std::int64_t>()) return static_cast<double>(*p);
  if (auto p = v_.get_if<bool>()) return *p ? 1.0 : 0.0;
  if (auto p = v_.get_if<BigP>()) {
    // Goes through the decimal text; a BigInt past double's range makes std::stod throw
    // std::out_of_range.
    return std::stod(std::string((*p)->negative ? "-" : "") + (*p)->digits);
  }
  throw kind_mismatch(*this, "float");
}

const std::string& Value::as_bytes() const {
  if (auto p = v_.get_if<BytesP>()) return (*p)->data;
  throw kind_mismatch(*this, "bytes");
}

const cv::Mat& Value::as_array() const {
  if (auto p = v_.get_if<ArrP>()) return **p;
  throw kind_mismatch(*this, "array");
}

cv::Mat& Value::as_array() {
  if (auto p = v_.get_if<ArrP>()) {
    if (p->use_count() > 1) *p = std::make_shared<cv::Mat>(**p);
    return **p;
  }
  throw kind_mismatch(*this, "array");
}

std::shared_ptr<BasDataObj> Value::as_object() const {
  if (auto p = v_.get_if<ObjP>()) return *p;
  throw kind_mismatch(*this, "object");
}

const Callable& Value::as_callable() const {
  if (auto p = v_.get_if<CallP>()) return **p;
  throw kind_mismatch(*this, "callable");
}

Value& Value::operator[](std::int64_t i) const {
  // A dict treats the integer as a key. A sequence counts negative indexes from the end, so -1 on
  // three items gives 2.
  if (is_dict()) return as_dict().at(Value(i));
  auto& v = items();
  auto n = static_cast<std::int64_t>(v.size());
  if (i < 0) i += n;
  if (i < 0 || i >= n) throw IndexError(type_name() + " index out of range");
  return v[static_cast<std::size_t>(i)];
}

Value& Value::operator[](const Value& key) const {
  if (is_dict()) return as_dict().at(key);
  // Bools index sequences like ints: True is item 1.
  if (key.is_int() || key.is_bool()) return (*this)[key.as_int()];
  throw kind_mismatch(*this, "dict");
}

std::size_t Value::size() const {
  switch (kind()) {
    case Kind::Str:
      return as_str().size();
    case Kind::Bytes:
      return as_bytes().size();
    case Kind::Tuple:
      return v_.get<TupleP>().p->size();
    case Kind::List:
      return v_.get<ListP>().p->size();
    case Kind::Dict:
      return as_dict().size();
    default:
      throw TypeError("object of type '" + type_name() + "' has no len()");
  }
}

bool Value::truthy() const {
  switch (kind()) {
    case Kind::None:
      return false;
    case Kind::Bool:
      return as_bool();
    case Kind::Int:
      // A BigInt is never zero, so it is always true.
      return is_bigint() || as_int() != 0;
    case Kind::Float:
      return as_float() != 0.0;
    case Kind::Str:
    case Kind::Bytes:
    case Kind::Tuple:
    case Kind::List:
    case Kind::Dict:
      return size() != 0;
    case Kind::Array:
      return !as_array().empty();
    default:
      return true;
  }
}

std::string Value::type_name() const {
  switch (kind()) {
    case Kind::None:
      return "NoneType";
    case Kind::Bool:
      return "bool";
    case Kind::Int:
      return "int";
    case Kind::Float:
      return "float";
    case Kind::Str:
      return "str";
    case Kind::Bytes:
      return "bytes";
    case Kind::Tuple:
      return "tuple";
    case Kind::List:
      return "list";
    case Kind::Dict:
      return "dict";
    case Kind::Array:
      return "ndarray";
    case Kind::Object: {
      auto o = v_.get<ObjP>();
      // An empty object pointer reports itself as NoneType.
      return o ? o->class_name() : "NoneType";
    }
    default:
      return "function";
  }
}

bool Value::is(const Value& o) const noexcept {
  // Different stored alternatives are never identical, so 1 and True are not the same object even
  // though they compare equal.
  if (v_.index() != o.v_.index()) return false;
  switch (kind()) {
    case Kind::Tuple:
      return v_.get<TupleP>().p == o.v_.get<TupleP>().p;
    case Kind::List:
      return v_.get<ListP>().p == o.v_.get<ListP>().p;
    case Kind::Dict:
      return v_.get<DictP>() == o.v_.get<DictP>();
    case Kind::Array:
      // Arrays are identical when both the data pointer and the allocation handle match.
      return v_.get<ArrP>()->data == o.v_.get<ArrP>()->data && v_.get<ArrP>()->u == o.v_.get<ArrP>()->u;
    case Kind::Object:
      return v_.get<ObjP>() == o.v_.get<ObjP>();
    case Kind::Callable:
      return v_.get<CallP>() == o.v_.get<CallP>();
    default:
      // Scalars have no identity of their own, so equal scalars count as the same.
      return *this == o;
  }
}

bool Value::hashable() const noexcept {
  switch (kind()) {
    case Kind::None:
    case Kind::Bool:
    case Kind::Int:
    case Kind::Float:
    case Kind::Str:
    case Kind::Bytes:
      return true;
    case Kind::Tuple:
      // A tuple is hashable only if all of its items are; lists, dicts and the rest never are.
      for (const auto& e : items())
        if (!e.hashable()) return false;
      return true;
    default:
      return false;
  }
}

std::size_t Value::hash() const {
  switch (kind()) {
    case Kind::None:
      return 0x6e6f6e65;
    case Kind::Bool:
    case Kind::Int:
      // bool and int share keyed_word, so True and 1 hash alike, matching operator==.
      if (is_bigint()) return keyed_bytes(as_bigint().str(), 4);
      return keyed_word(static_cast<std::uint64_t>(as_int()));
    case Kind::Float: {
      double d = as_float();
      if (double_is_integral(d)) {
        // An integral float in int64 range hashes as that int, so 2.0 and 2 collide as they must.
        if (d >= -kTwo63 && d < kTwo63)
          return keyed_word(static_cast<std::uint64_t>(static_cast<std::int64_t>(d)));
        // An integral float out of range hashes as its signed decimal text under the BigInt tag 4.
        std::string text(d < 0 ? "-" : "");
        text += integral_double_digits(d);
        return keyed_bytes(text, 4);
      }
      std::uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      // Every NaN bit pattern hashes alike.
      if (std::isnan(d)) bits = 0x7ff8000000000000ULL;
      return keyed_word(bits ^ 0x5bd1e9955bd1e995ULL);
    }
    case Kind::Str:
      return keyed_bytes(as_str(), 1);
    case Kind::Bytes:
      return keyed_bytes(as_bytes(), 2);
    case Kind::Tuple: {
      // An empty tuple hashes to the starting value 3.
      std::size_t h = 3;
      for (const auto& e : items()) h = mix(h, e.hash());
      return h;
    }
    default:
      throw TypeError("unhashable type: '" + type_name() + "'");
  }
}

bool operator==(const Value& a, const Value& b) {
  using K = Value::Kind;
  K ka = a.kind(), kb = b.kind();
  auto num = [](const Value& v) {
    Num n{Num::I};
    if (v.is_bigint()) {
      n.k = Num::B;
      n.b = &v.as_bigint();
    } else if (v.is_float()) {
      n.k = Num::F;
      n.f = v.as_float();
    } else {
      n.i = v.as_int();
    }
    return n;
  };
  // Numbers are compared by value before kinds are checked, so 1 == 1.0 == True.
  if (a.is_number() && b.is_number()) return num_eq(num(a), num(b));
  if (ka != kb) return false;
  switch (ka) {
    case K::None:
      return true;
    case K::Str:
      return a.as_str() == b.as_str();
    case K::Bytes:
      return a.as_bytes() == b.as_bytes();
    case K::Tuple:
    case K::List: {
      const auto& x = a.items();
      const auto& y = b.items();
      // Two values sharing one item vector are equal without a walk.
      if (&x == &y) return true;
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (!(x[i] == y[i])) return false;
      return true;
    }
    case K::Dict: {
      const Dict& x = a.as_dict();
      const Dict& y = b.as_dict();
      if (&x == &y) return true;
      if (x.size() != y.size()) return false;
      // Order is ignored: each key is looked up in the other dict, and the sizes already match.
      for (const auto& [k, v] : x) {
        const Value* w = y.find(k);
        if (!w || !(v == *w)) return false;
      }
      return true;
    }
    case K::Array: {
      const cv::Mat& x = a.as_array();
      const cv::Mat& y = b.as_array();
      if (x.type() != y.type() || x.dims != y.dims) return false;
      for (int i = 0; i < x.dims; ++i)
        if (x.size[i] != y.size[i]) return false;
      if (x.empty()) return true;
      if (x.isContinuous() && y.isContinuous())
        return std::memcmp(x.data, y.data, x.total() * x.elemSize()) == 0;
      // Non-continuous views are cloned into compact form so that one memcmp covers every element.
      cv::Mat xc = x.clone(), yc = y.clone();
      return std::memcmp(xc.data, yc.data, xc.total() * xc.elemSize()) == 0;
    }
    default:
      // Objects and callables compare by identity.
      return a.is(b);
  }
}

Value Value::deepcopy() const {
  DeepCopyMemo memo;
  return deepcopy(memo);
}

Value Value::deepcopy(DeepCopyMemo& memo) const {
  switch (kind()) {
    case Kind::Tuple:
    case Kind::List: {
      const SeqP& src = is_tuple() ? v_.get<TupleP>().p : v_.get<ListP>().p;
      Value out;
      auto it = memo.copies.find(src.get());
      if (it != memo.copies.end()) {
        auto p = std::static_pointer_cast<Seq>(it->second);
        if (is_tuple())
          out.v_ = TupleP{p};
        else
          out.v_ = ListP{p};
        return out;
      }
      auto p = std::make_shared<Seq>();
      // The copy is registered before its items are copied. A cycle back to src, or a second
      // reference to it, then gets this same copy.
      memo.copies.emplace(src.get(), p);
      const auto& items = src->get();
      p->items.reserve(items.size());
      for (const auto& e : items) p->items.push_back(e.deepcopy(memo));
      if (is_tuple())
        out.v_ = TupleP{p};
      else
        out.v_ = ListP{p};
      return out;
    }
    case Kind::Dict: {
      const DictP& src = v_.get<DictP>();
      Value out;
      auto it = memo.copies.find(src.get());
      if (it != memo.copies.end()) {
        out.v_ = std::static_pointer_cast<Dict>(it->second);
        return out;
      }
      auto p = std::make_shared<Dict>();
      memo.copies.emplace(src.get(), p);
      for (const auto& [k, v] : *src) p->set(k.deepcopy(memo), v.deepcopy(memo));
      out.v_ = p;
      return out;
    }
    case Kind::Array: {
      const cv::Mat& m = *v_.get<ArrP>();
      // Arrays are keyed by their allocation, or by their data pointer when there is none. A
      // cached clone is reused only when the size and type match, because views of one buffer
      // share a key but can differ in shape.
      const void* key = m.u ? static_cast<const void*>(m.u) : static_cast<const void*>(m.data);
      if (!key) return Value(cv::Mat());
      auto it = memo.arrays.find(key);
      if (it != memo.arrays.end() && it->second.size == m.size && it->second.type() == m.type())
        return Value(it->second);
      cv::Mat c = m.clone();
      memo.arrays.emplace(key, c);
      return Value(c);
    }
    case Kind::Object: {
      const ObjP& src = v_.get<ObjP>();
      Value out;
      auto it = memo.copies.find(src.get());
      if (it != memo.copies.end()) {
        out.v_ = std::static_pointer_cast<BasDataObj>(it->second);
        return out;
      }
      out.v_ = src->deepcopy(memo);
      return out;
    }
    default:
      return *this;  // scalars, BigInt (immutable) and callables
  }
}

std::string Value::repr() const {
  switch (kind()) {
    case Kind::Array: {
      const cv::Mat& m = as_array();
      std::string s = "array(shape=(";
      for (int i = 0; i < m.dims; ++i) s += (i ? ", " : "") + std::to_string(m.size[i]);
      // Channels are shown as a last dimension only when there is more than one; the type is the
      // raw OpenCV type code.
      if (m.channels() > 1) s += ", " + std::to_string(m.channels());
      return s + "), type=" + std::to_string(m.type()) + ")";
    }
    case Kind::Object:
      return "<" + type_name() + " object>";
    case Kind::Callable:
      return "<function>";
    case Kind::Tuple:
    case Kind::List: {
      std::string s = is_tuple() ? "(" : "[";
      const auto& v = items();
      for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + v[i].repr();
      // A one-item tuple gets the trailing comma, as in (1,).
      if (is_tuple() && v.size() == 1) s += ",";
      return s + (is_tuple() ? ")" : "]");
    }
    case Kind::Dict: {
      std::string s = "{";
      bool first = true;
      for (const auto& [k, v] : as_dict()) {
        s += (first ? "" : ", ") + k.repr() + ": " + v.repr();
        first = false;
      }
      return s + "}";
    }
    default:
      return to_literal(*this);
  }
}

void PrintTo(const Value& v, std::ostream* os) { *os << v.repr(); }

// ---- Dict ---------------------------------------------------------------

// Small dicts (the records of annotation files) are searched in order; from
// kLinearMax + 1 entries on, a hash index maps every key to its place.

std::size_t Dict::find_index(const Value& key) const {
  if (items_.size() <= kLinearMax) {
    // Checking only text keys gives the same answer as operator==, because text equals only text.
    if (key.is_str()) {  // the common case: text keys, equal only to text
      const std::string& k = key.as_str();
      for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i].first.is_str() && items_[i].first.as_str() == k) return i;
      return npos;
    }
    // Small dicts reject unhashable keys too, just as the indexed path would.
    if (!key.hashable()) key.hash();  // throws the unhashable-key error
    for (std::size_t i = 0; i < items_.size(); ++i)
      if (items_[i].first == key) return i;
    return npos;
  }
  auto h = key.hash();
  // Equal hashes can come from different keys, so each candidate is confirmed with operator==.
  auto [b, e] = index_.equal_range(h);
  for (auto it = b; it != e; ++it)
    if (items_[it->second].first == key) return it->second;
  return npos;
}

Value* Dict::find(const Value& key) {
  auto i = find_index(key);
  return i == npos ? nullptr : &items_[i].second;
}

const Value* Dict::find(const Value& key) const {
  auto i = find_index(key);
  return i == npos ? nullptr : &items_[i].second;
}

Value& Dict::at(const Value& key) {
  if (Value* v = find(key)) return *v;
  throw KeyError(key.repr());
}

const Value& Dict::at(const Value& key) const {
  if (const Value* v = find(key)) return *v;
  throw KeyError(key.repr());
}

void Dict::set(const Value& key, Value value) {
  // An existing key keeps its position; new keys go to the end, so iteration follows first
  // insertion.
  if (Value* v = find(key)) {
    *v = std::move(value);
    return;
  }
  append(key, std::move(value));
}

void Dict::set(Value&& key, Value value) {
  if (Value* v = find(key)) {
    *v = std::move(value);
    return;
  }
  append(std::move(key), std::move(value));
}

Value& Dict::operator[](const Value& key) {
  if (Value* v = find(key)) return *v;
  // A missing key is inserted with None and returned by reference.
  return append(key, Value());
}

Value& Dict::append(Value key, Value value) {
  items_.emplace_back(std::move(key), std::move(value));
  // Crossing the limit indexes every entry; beyond it, only the new entry is added.
  if (items_.size() == kLinearMax + 1)
    reindex();
  else if (items_.size() > kLinearMax + 1)
    index_.emplace(items_.back().first.hash(), items_.size() - 1);
  return items_.back().second;
}

bool Dict::erase(const Value& key) {
  auto i = find_index(key);
  if (i == npos) return false;
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
  // Erasing shifts every later position, so the whole index is rebuilt; shrinking to kLinearMax or
  // fewer leaves it empty.
  reindex();
  return true;
}

void Dict::clear() {
  items_.clear();
  index_.clear();
}

void Dict::reindex() {
  index_.clear();
  if (items_.size() <= kLinearMax) return;
  for (std::size_t i = 0; i < items_.size(); ++i) index_.emplace(items_[i].first.hash(), i);
}

std::vector<Value> Dict::keys() const {
  // Returned in insertion order.
  std::vector<Value> out;
  out.reserve(items_.size());
  for (const auto& it : items_) out.push_back(it.first);
  return out;
}

std::vector<Value> Dict::values() const {
  std::vector<Value> out;
  out.reserve(items_.size());
  for (const auto& it : items_) out.push_back(it.second);
  return out;
}

}  // namespace mylo
