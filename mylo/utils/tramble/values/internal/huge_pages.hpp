// Advice for large buffers that are filled right after they are allocated.
#pragma once

#include <cstddef>

namespace mylo::detail {

// Asks the system to back [p, p + n) with huge pages where it offers them,
// so filling fresh memory takes one page fault per 2 MiB instead of one per
// 4 KiB. Advice only: nothing changes for the program, and ranges under
// 4 MiB are left alone.
void advise_huge_pages(void* p, std::size_t n) noexcept;

}  // namespace mylo::detail
