#include "mylo/utils/tramble/values/cores.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace mylo {
namespace {

// The count follows the thread's affinity mask, not the machine's size.
TEST(UsableCores, FollowsTheAffinityMask) {
  std::thread([] {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(usable_cores(), static_cast<unsigned>(CPU_COUNT(&all)));
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(usable_cores(), 1u);
  }).join();
}

}  // namespace
}  // namespace mylo
