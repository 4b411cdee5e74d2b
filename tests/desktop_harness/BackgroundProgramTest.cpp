/*
 * Pins the error texts that tests see when a helper program cannot be started or ends too soon.
 * Each case makes the failure happen with a real command and compares the whole message through
 * failureOf.
 */
#include "tests/support/desktop/BackgroundProgram.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "tests/support/TemporaryFolder.h"

namespace {

// Catches std::runtime_error only; an exception of another type passes through and fails the test.
// The fixed text for success makes a missing failure readable in the comparison.
std::string failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "(no failure)";
}

// A session part that is not installed is named, with the reason it could not run, instead of
// an empty log.
TEST(BackgroundProgramTest, AProgramThatCannotRunIsNamedWithTheReason) {
  testsupport::TemporaryFolder folder("harness");
  EXPECT_EQ(failureOf([&] {
              testsupport::BackgroundProgram({"orvane-no-such-program"}, {}, folder / "log");
            }),
            "cannot run orvane-no-such-program: No such file or directory");
  // The log file doubles as a program that exists but is not executable, which gives a different
  // reason than a missing one.
  EXPECT_EQ(failureOf([&] {
              testsupport::BackgroundProgram({(folder / "log").string()}, {}, folder / "log");
            }),
            "cannot run " + (folder / "log").string() + ": Permission denied");
}

TEST(BackgroundProgramTest, AProgramThatEndsEarlyShowsItsOutputOrSaysItPrintedNothing) {
  testsupport::TemporaryFolder folder("harness");
  testsupport::BackgroundProgram silent({"true"}, {}, folder / "silent.log");
  EXPECT_EQ(failureOf([&] {
              // The readiness check never succeeds, so the wait has to end in a failure, here with
              // an empty log.
              testsupport::waitUntilReady(silent, "true", folder / "silent.log",
                                          [] { return false; });
            }),
            "true ended before it was ready; it printed nothing");
  testsupport::BackgroundProgram talking({"sh", "-c", "echo no display"}, {},
                                         folder / "talking.log");
  EXPECT_EQ(failureOf([&] {
              testsupport::waitUntilReady(talking, "sh", folder / "talking.log",
                                          [] { return false; });
            }),
            "sh ended before it was ready; its output:\nno display\n");
}

}  // namespace
