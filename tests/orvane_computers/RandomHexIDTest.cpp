/*
 * Checks that randomHexID gives 64 lowercase hexadecimal digits and that two calls in a row give
 * different text.
 */
#include <gtest/gtest.h>

#include "orvane_computers/ComputerRecord.h"

using namespace computers;

TEST(RandomHexID, IsSixtyFourLowercaseHexDigitsAndDiffers) {
  std::string first = randomHexID();
  ASSERT_EQ(first.size(), 64u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first, randomHexID());
}
