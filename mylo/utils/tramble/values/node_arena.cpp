/*
 * Keeps a list of malloc'd blocks for nodes. add_block makes a new block the current range
 * cur_..end_. Block sizes start at the clamped hint and double up to 64 MiB, and every block is
 * freed only when the arena is destroyed.
 */
#include "mylo/utils/tramble/values/internal/node_arena.hpp"
#include "mylo/utils/tramble/values/internal/huge_pages.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace mylo::detail {

namespace {
constexpr std::size_t kMinBlock = std::size_t{16} << 10;
constexpr std::size_t kMaxBlock = std::size_t{64} << 20;
}  // namespace

void advise_huge_pages(void* p, std::size_t n) noexcept {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  // Only a range holding a whole aligned 2 MiB page is advised: p at 1 MiB with n of 5 MiB advises
  // 2..6 MiB.
  if (n < 2 * kHuge) return;
  const auto a = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const auto e = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(kHuge - 1);
  if (e > a) ::madvise(reinterpret_cast<void*>(a), e - a, MADV_HUGEPAGE);  // advice: nothing to report
#else
  (void)p, (void)n;
#endif
}

NodeArena* NodeArena::create(std::size_t size_hint) {
  return new NodeArena(std::clamp(size_hint, kMinBlock, kMaxBlock));
}

NodeArena::~NodeArena() {
  for (void* b : blocks_) std::free(b);
}

void NodeArena::add_block(std::size_t at_least) {
  const std::size_t size = std::max(next_block_, at_least);
  // Reserving first means push_back cannot throw after malloc, so the block is never lost.
  blocks_.reserve(blocks_.size() + 1);
  void* b = std::malloc(size);
  if (!b) throw std::bad_alloc();
  advise_huge_pages(b, size);
  blocks_.push_back(b);
  cur_ = static_cast<char*>(b);
  end_ = cur_ + size;
  next_block_ = std::min(2 * next_block_, kMaxBlock);
}

void NodeArena::destroy() noexcept { delete this; }

}  // namespace mylo::detail
