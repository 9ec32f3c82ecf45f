// mylo::Value: the dynamic value used for options, attributes, decoded JSON,
// annotation records and network payloads.
//
// Scalars (none, bool, int, float, str, bytes) are plain values. Tuples,
// lists, dicts, image arrays, objects and callables are shared handles:
// copying a Value shares the referenced container, exactly like names bound
// to one object. deepcopy() copies in depth and keeps values that were shared
// inside the copied graph shared in the copy.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <new>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/export.hpp"

namespace mylo {

class Value;
class Dict;
namespace tramble {
class BasDataObj;
}

// An integer outside the signed 64-bit range, held exactly as decimal text.
// It is read, compared, hashed and written, never computed with.
struct MYLO_API BigInt {
  bool negative = false;
  std::string digits;  // magnitude, decimal, no leading zeros
  bool operator==(const BigInt&) const = default;
  std::string str() const { return negative ? "-" + digits : digits; }
};

// Byte string (kept apart from str, which is UTF-8 text).
struct MYLO_API Bytes {
  std::string data;
  bool operator==(const Bytes&) const = default;
};

using Callable = std::function<Value(const std::vector<Value>&)>;

// Memo for deepcopy: original handle address -> its copy.
struct MYLO_API DeepCopyMemo {
  std::unordered_map<const void*, std::shared_ptr<void>> copies;
  std::unordered_map<const void*, cv::Mat> arrays;
};

namespace detail {

struct PackedNumbers;
class PackedArena;

// The storage of a Value: one of Ts, with the index of the one it holds.
// Like std::variant, but copying, moving and destroying test the index
// directly instead of calling through a table, and alternatives that need
// no destructor (the scalars) are copied as bytes and dropped without a
// call: a decoded document holds millions of values, most of them numbers.
// The first alternative is the empty state (trivial, default-constructed).
// A moved-from union holds the first alternative.
template <class... Ts>
class TaggedUnion {
  static_assert(sizeof...(Ts) <= 64);

 public:
  template <std::size_t I>
  using Alt = std::tuple_element_t<I, std::tuple<Ts...>>;
  static constexpr std::size_t kSize = sizeof...(Ts);
  template <class T>
  static constexpr std::size_t index_of = [] {
    constexpr bool same[] = {std::is_same_v<T, Ts>...};
    std::size_t i = 0;
    while (i < kSize && !same[i]) ++i;
    return i;
  }();
  template <class T>
  static constexpr bool holds_type = index_of<T> < kSize;

  // The bytes of the storage are always set, so copying them as a whole
  // never reads indeterminate ones.
  TaggedUnion() noexcept : buf_{}, tag_(0) {
    static_assert(std::is_trivially_default_constructible_v<Alt<0>>);
  }
  template <class T>
  requires holds_type<std::remove_cvref_t<T>> TaggedUnion(T&& x)
  noexcept(std::is_nothrow_constructible_v<std::remove_cvref_t<T>, T&&>)
      : tag_(static_cast<std::uint8_t>(index_of<std::remove_cvref_t<T>>)) {
    if constexpr (sizeof(std::remove_cvref_t<T>) < sizeof buf_) std::memset(buf_, 0, sizeof buf_);
    ::new (static_cast<void*>(buf_)) std::remove_cvref_t<T>(std::forward<T>(x));
  }
  TaggedUnion(const TaggedUnion& o) noexcept : tag_(o.tag_) {
    if ((kTrivial >> tag_) & 1U) [[likely]] {
      std::memcpy(buf_, o.buf_, sizeof buf_);
      return;
    }
    dispatch(tag_, [&]<std::size_t I>() { ::new (static_cast<void*>(buf_)) Alt<I>(o.template ref<I>()); });
  }
  TaggedUnion(TaggedUnion&& o) noexcept : tag_(o.tag_) { take(o); }
  TaggedUnion& operator=(const TaggedUnion& o) noexcept {
    if (this != &o) {
      TaggedUnion copy(o);  // before this changes: o may live inside what this holds
      reset();
      tag_ = copy.tag_;
      take(copy);
    }
    return *this;
  }
  TaggedUnion& operator=(TaggedUnion&& o) noexcept {
    if (this != &o) {
      TaggedUnion moved(std::move(o));
      reset();
      tag_ = moved.tag_;
      take(moved);
    }
    return *this;
  }
  template <class T>
  requires holds_type<std::remove_cvref_t<T>> TaggedUnion& operator=(T&& x) {
    return *this = TaggedUnion(std::forward<T>(x));
  }
  ~TaggedUnion() { reset(); }

  std::size_t index() const noexcept { return tag_; }
  // True when the held alternative has nothing to release.
  bool trivial() const noexcept { return (kTrivial >> tag_) & 1U; }
  // Releases what it holds and holds the first alternative.
  void clear() noexcept {
    reset();
    tag_ = 0;
  }
  // Starts fetching the memory the held handle points to (nothing for the
  // trivial alternatives), for a walk that reaches it a little later.
  void prefetch() const noexcept {
    if ((kTrivial >> tag_) & 1U) return;
    dispatch(tag_, [&]<std::size_t I>() {
      if constexpr (requires { ref<I>().get(); })
        __builtin_prefetch(ref<I>().get());
      else if constexpr (requires { ref<I>().p.get(); })
        __builtin_prefetch(ref<I>().p.get());
    });
  }
  template <class T>
  bool holds() const noexcept {
    return tag_ == index_of<T>;
  }
  template <class T>
  T* get_if() noexcept {
    return tag_ == index_of<T> ? std::launder(reinterpret_cast<T*>(buf_)) : nullptr;
  }
  template <class T>
  const T* get_if() const noexcept {
    return tag_ == index_of<T> ? std::launder(reinterpret_cast<const T*>(buf_)) : nullptr;
  }
  // The held T; the caller has checked the index.
  template <class T>
  const T& get() const noexcept {
    return *std::launder(reinterpret_cast<const T*>(buf_));
  }

 private:
  static constexpr std::uint64_t kTrivial = [] {
    constexpr bool trivial[] = {
        (std::is_trivially_copyable_v<Ts> && std::is_trivially_destructible_v<Ts>)...};
    std::uint64_t m = 0;
    for (std::size_t i = 0; i < kSize; ++i)
      if (trivial[i]) m |= std::uint64_t{1} << i;
    return m;
  }();

  template <std::size_t I>
  Alt<I>& ref() noexcept {
    return *std::launder(reinterpret_cast<Alt<I>*>(buf_));
  }
  template <std::size_t I>
  const Alt<I>& ref() const noexcept {
    return *std::launder(reinterpret_cast<const Alt<I>*>(buf_));
  }
  // f.template operator()<I>() for the alternative I == tag of the
  // non-trivial ones (a chain of compares the compiler makes a switch of).
  template <class F>
  static void dispatch(std::size_t tag, F&& f) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((((kTrivial >> I) & 1U) == 0 && tag == I && (f.template operator()<I>(), true)) || ...);
    }
    (std::index_sequence_for<Ts...>{});
  }
  // Moves o's alternative (this->tag_ already set to o's) into this; o is
  // left empty.
  void take(TaggedUnion& o) noexcept {
    if ((kTrivial >> tag_) & 1U) [[likely]] {
      std::memcpy(buf_, o.buf_, sizeof buf_);
    } else {
      dispatch(tag_, [&]<std::size_t I>() {
        ::new (static_cast<void*>(buf_)) Alt<I>(std::move(o.template ref<I>()));
        std::destroy_at(&o.template ref<I>());
      });
    }
    o.tag_ = 0;
  }
  void reset() noexcept {
    if ((kTrivial >> tag_) & 1U) [[likely]]
      return;
    dispatch(tag_, [&]<std::size_t I>() { std::destroy_at(&ref<I>()); });
    tag_ = 0;
  }

  alignas(Ts...) unsigned char buf_[std::max({sizeof(Ts)...})];
  std::uint8_t tag_;
};

}  // namespace detail

class MYLO_API Value {
 public:
  enum class Kind : std::uint8_t {
    None,
    Bool,
    Int,
    Float,
    Str,
    Bytes,
    Tuple,
    List,
    Dict,
    Array,
    Object,
    Callable
  };

  struct Seq {
    std::vector<Value> items;
    // Set while every item is known to be a scalar (nothing to release):
    // the list is then freed without a visit to each item. Made when the
    // container is built from its items; any access to the items clears it
    // (atomic: readers on several threads may clear it at once).
    std::atomic<bool> scalars_only{false};
    // A list read from text whose items are all integers or all floats
    // keeps them packed here, eight bytes each instead of a value each,
    // until its items are first asked for: then they are unpacked into
    // `items` once (under a lock, as readers on several threads may ask at
    // once). The packed numbers never change and stay until the list is
    // freed, so a writer may read them while another thread unpacks.
    std::atomic<bool> unpacked{true};
    bool packed_floats = false;
    std::size_t packed_size = 0;
    const std::uint64_t* packed = nullptr;  // int64 or double bits, stored with the list

    void touch() noexcept {
      if (scalars_only.load(std::memory_order_relaxed)) [[unlikely]]
        scalars_only.store(false, std::memory_order_relaxed);
    }
    // The items, unpacked first when still packed.
    std::vector<Value>& get() {
      if (!unpacked.load(std::memory_order_acquire)) [[unlikely]]
        unpack();
      touch();
      return items;
    }
    std::size_t size() const noexcept {
      return unpacked.load(std::memory_order_acquire) ? items.size() : packed_size;
    }
    MYLO_API void unpack();
    Seq() = default;
    Seq(const Seq&) = delete;
    Seq& operator=(const Seq&) = delete;
    ~Seq() {
      if (scalars_only.load(std::memory_order_relaxed) && items.capacity() != 0) {
        // The items hold nothing to release: hand back their storage as is
        // and leave an empty vector to be destroyed.
        Value* data = items.data();
        const std::size_t capacity = items.capacity();
        ::new (static_cast<void*>(&items)) std::vector<Value>();
        std::allocator<Value>().deallocate(data, capacity);
      } else {
        release_ahead(items.data(), items.size());
      }
    }
  };

  Value() noexcept = default;
  // Moves never throw (cv::Mat's move only takes over pointers), so vectors
  // of values move their elements when they grow instead of copying them.
  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;
  Value(std::nullptr_t) noexcept {}
  Value(bool b) noexcept : v_(b) {}
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) Value(T i) : v_(static_cast<std::int64_t>(i)) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
      if (i > static_cast<T>(INT64_MAX))
        v_ = std::make_shared<const BigInt>(BigInt{false, std::to_string(i)});
    }
  }
  Value(double d) noexcept : v_(d) {}
  Value(float f) noexcept : v_(static_cast<double>(f)) {}
  Value(const char* s) : Value(std::string(s)) {}
  Value(std::string s) : v_(std::make_shared<const std::string>(std::move(s))) {}
  Value(std::string_view s) : Value(std::string(s)) {}
  Value(Bytes b) : v_(std::make_shared<const Bytes>(std::move(b))) {}
  // Normalises: a BigInt that fits in 64 bits becomes a plain int.
  Value(BigInt b);
  Value(cv::Mat m) : v_(std::make_shared<cv::Mat>(std::move(m))) {}
  template <class T>
  requires std::derived_from<T, tramble::BasDataObj> Value(std::shared_ptr<T> obj)
      : v_(std::shared_ptr<tramble::BasDataObj>(std::move(obj))) {
    if (!v_.get<ObjP>()) v_ = Empty{};
  }
  Value(Callable f) : v_(std::make_shared<Callable>(std::move(f))) {}

  // Containers (each call makes a new, unshared container).
  static Value tuple(std::vector<Value> items = {});
  static Value list(std::vector<Value> items = {});
  static Value dict();
  static Value dict(std::initializer_list<std::pair<Value, Value>> items);
  static Value bytes(std::string data) { return Value(Bytes{std::move(data)}); }

  Kind kind() const noexcept;  // defined below the class
  bool is_none() const noexcept { return kind() == Kind::None; }
  bool is_bool() const noexcept { return kind() == Kind::Bool; }
  bool is_int() const noexcept { return kind() == Kind::Int; }  // bool excluded
  bool is_bigint() const noexcept { return v_.holds<BigP>(); }  // an int beyond 64 bits
  bool is_float() const noexcept { return kind() == Kind::Float; }
  bool is_number() const noexcept {  // bool, int or float
    auto k = kind();
    return k == Kind::Bool || k == Kind::Int || k == Kind::Float;
  }
  bool is_str() const noexcept { return kind() == Kind::Str; }
  bool is_bytes() const noexcept { return kind() == Kind::Bytes; }
  bool is_tuple() const noexcept { return kind() == Kind::Tuple; }
  bool is_list() const noexcept { return kind() == Kind::List; }
  bool is_sequence() const noexcept { return is_tuple() || is_list(); }
  bool is_dict() const noexcept { return kind() == Kind::Dict; }
  bool is_array() const noexcept { return kind() == Kind::Array; }
  bool is_object() const noexcept { return kind() == Kind::Object; }
  bool is_callable() const noexcept { return kind() == Kind::Callable; }

  // Accessors; each throws TypeError on the wrong kind.
  // The common cases are inline; the others and the errors are not.
  bool as_bool() const {  // bool only
    if (auto p = v_.get_if<bool>()) [[likely]]
      return *p;
    kind_error("bool");
  }
  std::int64_t as_int() const {  // bool or int; ValueError for a BigInt
    if (auto p = v_.get_if<std::int64_t>()) [[likely]]
      return *p;
    return as_int_other();
  }
  const BigInt& as_bigint() const;  // a BigInt only
  double as_float() const {         // bool, int (BigInt too) or float
    if (auto p = v_.get_if<double>()) [[likely]]
      return *p;
    return as_float_other();
  }
  const std::string& as_str() const {
    if (auto p = v_.get_if<StrP>()) [[likely]]
      return **p;
    kind_error("str");
  }
  const std::string& as_bytes() const;
  std::vector<Value>& items() const {  // tuple or list elements (shared)
    if (auto p = v_.get_if<ListP>()) [[likely]]
      return p->p->get();
    if (auto p = v_.get_if<TupleP>()) return p->p->get();
    kind_error("tuple or list");
  }
  Dict& as_dict() const {
    if (auto p = v_.get_if<DictP>()) [[likely]]
      return **p;
    kind_error("dict");
  }
  const cv::Mat& as_array() const;
  cv::Mat& as_array();
  std::shared_ptr<tramble::BasDataObj> as_object() const;
  template <class T>
  std::shared_ptr<T> as() const {
    auto p = std::dynamic_pointer_cast<T>(as_object());
    if (!p) throw TypeError("object is not of the expected class");
    return p;
  }
  const Callable& as_callable() const;
  Value operator()(const std::vector<Value>& args = {}) const { return as_callable()(args); }

  // Element access on tuples and lists (negative counts from the end) and
  // dicts (by key). Throw IndexError / KeyError / TypeError.
  Value& operator[](std::int64_t i) const;
  Value& operator[](int i) const { return (*this)[static_cast<std::int64_t>(i)]; }
  Value& operator[](const char* key) const { return (*this)[Value(key)]; }
  Value& operator[](const std::string& key) const { return (*this)[Value(key)]; }
  Value& operator[](const Value& key) const;
  std::size_t size() const;  // str, bytes, tuple, list, dict

  // Python-style truth value.
  bool truthy() const;
  // "NoneType", "bool", "int", "float", "str", "bytes", "tuple", "list",
  // "dict", "ndarray", the object's class name, or "function".
  std::string type_name() const;

  // True when both refer to the same container or object (or are equal scalars).
  bool is(const Value& other) const noexcept;

  bool hashable() const noexcept;
  // Key hash: equal keys (1, 1.0, True) hash alike. TypeError when unhashable.
  std::size_t hash() const;

  Value deepcopy() const;
  Value deepcopy(DeepCopyMemo& memo) const;

  friend MYLO_API bool operator==(const Value& a, const Value& b);
  friend bool operator!=(const Value& a, const Value& b) { return !(a == b); }

  // Text for messages and test output: the literal text where there is one,
  // a short description for arrays, objects and callables.
  std::string repr() const;

 private:
  [[noreturn]] void kind_error(const char* wanted) const;
  // Fetches what the values `ahead` places on point to while each is
  // released, as a list of records is freed; the values are left empty.
  template <class T, class Get>
  static void release_ahead(T* items, std::size_t n, Get get) noexcept {
    constexpr std::size_t kAhead = 4;
    for (std::size_t i = 0; i < n; ++i) {
      if (i + kAhead < n) get(items[i + kAhead]).v_.prefetch();
      get(items[i]).v_.clear();
    }
  }
  static void release_ahead(Value* items, std::size_t n) noexcept {
    release_ahead(items, n, [](Value& v) -> Value& { return v; });
  }
  friend class Dict;
  friend struct detail::PackedNumbers;
  friend class detail::PackedArena;
  static std::shared_ptr<Seq> make_seq(std::vector<Value>&& items);
  std::int64_t as_int_other() const;
  double as_float_other() const;

  using SeqP = std::shared_ptr<Seq>;
  struct TupleP {
    SeqP p;
  };
  struct ListP {
    SeqP p;
  };
  using DictP = std::shared_ptr<Dict>;
  using ObjP = std::shared_ptr<tramble::BasDataObj>;
  using CallP = std::shared_ptr<Callable>;
  using BigP = std::shared_ptr<const BigInt>;
  // The array header lives outside the value, so a value stays small; a
  // value that hands out its header for change gets a header of its own
  // first (the pixels stay shared, as with a copied cv::Mat).
  using ArrP = std::shared_ptr<cv::Mat>;
  // Texts live outside the value as well (they never change), keeping every
  // value at 24 bytes: a decoded file of numbers takes that much per number.
  using StrP = std::shared_ptr<const std::string>;
  using BytesP = std::shared_ptr<const Bytes>;

  struct Empty {};
  detail::TaggedUnion<Empty, bool, std::int64_t, BigP, double, StrP, BytesP, TupleP, ListP, DictP, ArrP, ObjP,
                      CallP>
      v_;
};

// The kind of every alternative of the value's variant, found by type: a new
// alternative without a kind here does not compile, and no code depends on
// the order of the alternatives.
inline Value::Kind Value::kind() const noexcept {
  using V = decltype(v_);
  constexpr auto kind_of = []<class T>() constexpr {
    if constexpr (std::is_same_v<T, Empty>)
      return Kind::None;
    else if constexpr (std::is_same_v<T, bool>)
      return Kind::Bool;
    else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, BigP>)
      return Kind::Int;
    else if constexpr (std::is_same_v<T, double>)
      return Kind::Float;
    else if constexpr (std::is_same_v<T, StrP>)
      return Kind::Str;
    else if constexpr (std::is_same_v<T, BytesP>)
      return Kind::Bytes;
    else if constexpr (std::is_same_v<T, TupleP>)
      return Kind::Tuple;
    else if constexpr (std::is_same_v<T, ListP>)
      return Kind::List;
    else if constexpr (std::is_same_v<T, DictP>)
      return Kind::Dict;
    else if constexpr (std::is_same_v<T, ArrP>)
      return Kind::Array;
    else if constexpr (std::is_same_v<T, ObjP>)
      return Kind::Object;
    else if constexpr (std::is_same_v<T, CallP>)
      return Kind::Callable;
    else
      static_assert(sizeof(T) == 0, "every alternative of Value has a kind");
  };
  static constexpr auto kinds = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Kind, sizeof...(I)>{kind_of.template operator()<typename V::template Alt<I>>()...};
  }
  (std::make_index_sequence<V::kSize>{});
  return kinds[v_.index()];
}

namespace detail {

// Lists of numbers held packed (see Value::Seq), for the text readers that
// make them and the writers that walk large documents.
//
// A reader makes the packed lists of one document from a PackedArena: each
// list and its numbers take one piece of a few large blocks instead of two
// allocations, so loading touches fewer, denser pages (huge pages where the
// system offers them) and freeing the document frees a block per few
// megabytes instead of two allocations per list. Sharing is as with any
// value: a list taken out of the document keeps its block alive after the
// document is gone (blocks are at most 4 MiB); a block is freed when its
// last list is (from any thread) and the arena is done with it.
class MYLO_API PackedArena {
 public:
  // `size_hint`: about the bytes of text being read.
  explicit PackedArena(std::size_t size_hint);
  ~PackedArena();
  PackedArena(const PackedArena&) = delete;
  PackedArena& operator=(const PackedArena&) = delete;

  // A list of the n numbers whose bits are at `bits`: int64 or, when
  // `floats`, double.
  Value list(const std::uint64_t* bits, std::size_t n, bool floats);

  struct Block;

 private:
  template <class T>
  friend struct BlockAllocator;
  void* take(std::size_t bytes) noexcept;
  void room_for(std::size_t bytes);
  Block* block_ = nullptr;
  char* cur_ = nullptr;
  char* end_ = nullptr;
  std::size_t next_size_;
};

struct PackedNumbers {
  // The numbers of a list still packed: their bits (int64 or double, as
  // `floats` says) and count; null for any other value.
  static const std::uint64_t* of(const Value& v, std::size_t& n, bool& floats) noexcept {
    const auto* l = v.v_.get_if<Value::ListP>();
    if (!l || l->p->unpacked.load(std::memory_order_acquire)) return nullptr;
    n = l->p->packed_size;
    floats = l->p->packed_floats;
    return l->p->packed;
  }
};

}  // namespace detail

// Insertion-ordered dictionary with Python key equality (1, 1.0 and True
// are one key). When a key repeats, the first key and its place stay and
// the value is replaced.
class MYLO_API Dict {
 public:
  using Item = std::pair<Value, Value>;

  Dict() = default;
  Dict(const Dict&) = default;
  Dict(Dict&&) noexcept = default;
  Dict& operator=(const Dict&) = default;
  Dict& operator=(Dict&&) noexcept = default;
  ~Dict();

  std::size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  bool contains(const Value& key) const { return find_index(key) != npos; }
  Value* find(const Value& key);
  const Value* find(const Value& key) const;
  Value& at(const Value& key);  // KeyError when absent
  const Value& at(const Value& key) const;
  void set(const Value& key, Value value);
  void set(Value&& key, Value value);
  Value& operator[](const Value& key);  // inserts none when absent
  bool erase(const Value& key);
  void clear();
  void reserve(std::size_t n) { items_.reserve(n); }
  std::vector<Value> keys() const;
  std::vector<Value> values() const;

  const std::vector<Item>& items() const noexcept { return items_; }
  std::vector<Item>::iterator begin() noexcept { return items_.begin(); }
  std::vector<Item>::iterator end() noexcept { return items_.end(); }
  std::vector<Item>::const_iterator begin() const noexcept { return items_.begin(); }
  std::vector<Item>::const_iterator end() const noexcept { return items_.end(); }

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  std::size_t find_index(const Value& key) const;

 private:
  // Dicts up to this size have no index_ and are searched in order.
  static constexpr std::size_t kLinearMax = 8;
  Value& append(Value key, Value value);  // a key known to be absent
  void reindex();
  std::vector<Item> items_;
  std::unordered_multimap<std::size_t, std::size_t> index_;
};

// Typed extraction used by get<T>(): throws TypeError when the value is of
// another kind.
template <class T>
T value_cast(const Value& v);

namespace detail {
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_shared_ptr : std::false_type {};
template <class T>
struct is_shared_ptr<std::shared_ptr<T>> : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

template <class T>
T value_cast(const Value& v) {
  if constexpr (std::is_same_v<T, Value>) {
    return v;
  } else if constexpr (std::is_same_v<T, bool>) {
    return v.as_bool();
  } else if constexpr (std::is_integral_v<T>) {
    std::int64_t i = v.as_int();
    if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        (i > 0 && static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
      throw ValueError("integer " + std::to_string(i) + " out of range");
    return static_cast<T>(i);
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(v.as_float());
  } else if constexpr (std::is_same_v<T, std::string>) {
    return v.as_str();
  } else if constexpr (std::is_same_v<T, cv::Mat>) {
    return v.as_array();
  } else if constexpr (detail::is_optional<T>::value) {
    if (v.is_none()) return std::nullopt;
    return value_cast<typename T::value_type>(v);
  } else if constexpr (detail::is_shared_ptr<T>::value) {
    return v.as<typename T::element_type>();
  } else if constexpr (detail::is_vector<T>::value) {
    T out;
    for (const auto& e : v.items()) out.push_back(value_cast<typename T::value_type>(e));
    return out;
  } else {
    static_assert(sizeof(T) == 0, "value_cast: unsupported type");
  }
}

// For GoogleTest output.
MYLO_API void PrintTo(const Value& v, std::ostream* os);

}  // namespace mylo
