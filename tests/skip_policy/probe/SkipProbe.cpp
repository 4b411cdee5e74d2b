// Tests that skip, for the skip policy's own test; never run by CTest itself.

#include <gtest/gtest.h>

#include "tests/support/SkipPolicy.h"

TEST(Probe, Passes) {}

TEST(Probe, SkipsForWantOfARight) {
  GTEST_SKIP() << "needs the right to make a bridge";
}

TEST(Probe, SkipsForWantOfHardware) {
  SKIP_FOR_MISSING_HARDWARE() << "no working KVM";
}
