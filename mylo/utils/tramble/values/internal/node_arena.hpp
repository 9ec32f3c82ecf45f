// Nodes of a decoded document taken from one arena.
//
// A decoder that builds a large document (a JSON file of annotation records)
// takes the shared nodes of its values (dicts, lists, texts) from a few large
// blocks instead of one allocation each, so loading touches fewer, denser
// pages and releasing the document frees a few blocks instead of every node.
//
// Sharing stays as with any value: every node holds the arena, so a value
// taken out of the document keeps its nodes alive after the document is
// gone; the blocks are freed when the last node of the arena is released
// (from any thread). The memory of a released node is not reused before then.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mylo/utils/tramble/values/value.hpp"

namespace mylo::detail {

class NodeArena {
 public:
  // A new arena, held by its builder until finish(). `size_hint` is about
  // the bytes of nodes expected.
  static NodeArena* create(std::size_t size_hint);

  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;

  // Memory for one node; only the builder allocates.
  void* allocate(std::size_t n, std::size_t align) {
    auto at = (reinterpret_cast<std::uintptr_t>(cur_) + align - 1) & ~(std::uintptr_t{align} - 1);
    if (at + n > reinterpret_cast<std::uintptr_t>(end_)) {
      add_block(n + align);
      at = (reinterpret_cast<std::uintptr_t>(cur_) + align - 1) & ~(std::uintptr_t{align} - 1);
    }
    cur_ = reinterpret_cast<char*>(at + n);
    ++nodes_;
    return reinterpret_cast<void*>(at);
  }

  // One node released (any thread); the last one frees the blocks.
  void release() noexcept {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy();
  }

  // The builder is done: from now on the nodes alone hold the arena.
  void finish() noexcept {
    const std::size_t drop = kBuilding - nodes_;
    if (refs_.fetch_sub(drop, std::memory_order_acq_rel) == drop) destroy();
  }

 private:
  // While building, the count holds this much for the builder, so nodes
  // released meanwhile never bring it to zero; finish() trades it for the
  // number of nodes made.
  static constexpr std::size_t kBuilding = std::size_t{1} << 60;

  explicit NodeArena(std::size_t first_block) : next_block_(first_block) {}
  ~NodeArena();
  void add_block(std::size_t at_least);
  void destroy() noexcept;

  std::atomic<std::size_t> refs_{kBuilding};
  std::size_t nodes_ = 0;
  char* cur_ = nullptr;
  char* end_ = nullptr;
  std::size_t next_block_;
  std::vector<void*> blocks_;
};

// The allocator that shared nodes of an arena are made with.
template <class T>
struct ArenaAllocator {
  using value_type = T;
  NodeArena* arena;

  explicit ArenaAllocator(NodeArena* a) noexcept : arena(a) {}
  template <class U>
  ArenaAllocator(const ArenaAllocator<U>& other) noexcept : arena(other.arena) {}

  T* allocate(std::size_t n) { return static_cast<T*>(arena->allocate(n * sizeof(T), alignof(T))); }
  void deallocate(T*, std::size_t) noexcept { arena->release(); }

  template <class U>
  bool operator==(const ArenaAllocator<U>& other) const noexcept {
    return arena == other.arena;
  }
};

// Values whose nodes come from an arena; otherwise the same as the values
// Value's own factories make.
struct ValueNodes {
  static Value list(NodeArena& a, std::vector<Value>&& items) {
    Value v;
    v.v_ = Value::ListP{std::allocate_shared<Value::Seq>(ArenaAllocator<Value::Seq>(&a),
                                                         Value::Seq{std::move(items)})};
    return v;
  }
  static Value dict(NodeArena& a) {
    Value v;
    v.v_ = std::allocate_shared<Dict>(ArenaAllocator<Dict>(&a));
    return v;
  }
  static Value str(NodeArena& a, std::string s) {
    Value v;
    v.v_ = std::allocate_shared<const std::string>(ArenaAllocator<std::string>(&a), std::move(s));
    return v;
  }
};

}  // namespace mylo::detail
