/*
 * Checks that each HCR construction prints exactly one "init HRC" line, by capturing stdout around
 * two constructions.
 */
#include "mylo/robot/jorvane/hcr.hpp"

#include <gtest/gtest.h>

#include "mylo/testing/test_util.hpp"

namespace {

TEST(HCR, EachConstructionPrintsOneLine) {
  std::string out = mylo::testing::capture_stdout([] {
    mylo::jorvane::HCR a;
    mylo::jorvane::HCR b;
  });
  EXPECT_EQ(out, "init HRC\ninit HRC\n");
}

}  // namespace
