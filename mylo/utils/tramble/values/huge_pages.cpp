/*
 * Advises huge pages for the 2 MiB-aligned interior of a buffer of at least 4 MiB; for example, p
 * at 1 MiB with n of 5 MiB advises 2 MiB to 6 MiB.
 */
#include "mylo/utils/tramble/values/internal/huge_pages.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace mylo::detail {

void advise_huge_pages(void* p, std::size_t n) noexcept {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (n < 2 * kHuge) return;
  const auto a = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const auto e = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(kHuge - 1);
  if (e > a) ::madvise(reinterpret_cast<void*>(a), e - a, MADV_HUGEPAGE);  // advice: nothing to report
#else
  (void)p, (void)n;
#endif
}

}  // namespace mylo::detail
