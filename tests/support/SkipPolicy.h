#pragma once

// Every test program decides what a skipped test means (see TestMain.cpp): in CI, or with
// ORVANE_NO_SKIP=1, a skip fails the program, naming what was missing, because a machine that
// lacks a right or a set-up step would otherwise turn a whole suite green without running it.
// Only the lack of hardware is allowed to skip there; such skips say so through this macro.

#include <gtest/gtest.h>

namespace testsupport {

// How a hardware skip's message begins; the test program recognises it by this.
inline constexpr const char* missingHardwarePrefix = "missing hardware: ";

}  // namespace testsupport

// Skips the current test because this machine lacks a piece of hardware (a working KVM).
#define SKIP_FOR_MISSING_HARDWARE() GTEST_SKIP() << ::testsupport::missingHardwarePrefix
