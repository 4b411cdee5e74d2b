#include "runtime/process/HostCommand.h"

#include <signal.h>

#include <gtest/gtest.h>

#include "runtime/Error.h"

namespace runtime {
namespace {

TEST(HostCommandTest, ArgumentsReachTheProgramWithoutAShell) {
  const std::string tricky[] = {"$(touch /tmp/never)", "a b", "`id`", ";", "'\"", "*"};
  for (const std::string& argument : tricky) {
    CommandResult result = runCommand({"printf", "%s", argument});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, argument);
  }
}

TEST(HostCommandTest, FeedsInputAndKeepsOutputAndErrorsApart) {
  std::string input(300000, 'x');  // larger than a pipe holds
  CommandResult result = runCommand({"sh", "-c", "wc -c; echo oops >&2; exit 3"}, input);
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.output, "300000\n");
  EXPECT_EQ(result.errors, "oops\n");
}

TEST(HostCommandTest, AProgramThatIgnoresItsInputDoesNotHurtTheCaller) {
  CommandResult result = runCommand({"true"}, std::string(1 << 20, 'y'));
  EXPECT_EQ(result.exitCode, 0);
}

TEST(HostCommandTest, CheckedRunsReportTheToolsMessage) {
  try {
    runChecked("make thing", {"sh", "-c", "echo 'RTNETLINK answers: File exists' >&2; exit 2"});
    FAIL() << "a failing command passed";
  } catch (const Error& error) {
    EXPECT_STREQ(error.what(), "make thing: RTNETLINK answers: File exists");
  }
  try {
    runChecked("make thing", {"false"});
    FAIL() << "a failing command passed";
  } catch (const Error& error) {
    EXPECT_STREQ(error.what(), "make thing: false ended with status 1");
  }
}

TEST(HostCommandTest, ErrorsPassedOnAreNotCollected) {
  CommandResult result =
      runCommand({"sh", "-c", "echo out; echo err >&2"}, {}, {.collectErrors = false});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "out\n");
  EXPECT_EQ(result.errors, "");
}

// A program that leaves a child behind holding its output (as xclip does) is done when it ends:
// read until the pipe closes, this would wait for the sleeper.
TEST(HostCommandTest, ReadingUntilExitDoesNotWaitForWhatHoldsThePipe) {
  CommandResult result = runCommand({"sh", "-c", "sleep 1000 & echo $!; echo last"}, {},
                                    {.collectErrors = false, .readUntilExit = true});
  EXPECT_EQ(result.exitCode, 0);
  ASSERT_NE(result.output.find('\n'), std::string::npos) << result.output;
  pid_t sleeper = std::stoi(result.output.substr(0, result.output.find('\n')));
  EXPECT_EQ(::kill(sleeper, SIGKILL), 0);
  EXPECT_EQ(result.output.substr(result.output.find('\n') + 1), "last\n");
}

TEST(HostCommandTest, AMissingProgramIsAClearError) {
  EXPECT_EQ(findProgram("orvane-no-such-tool"), std::nullopt);
  try {
    runCommand({"orvane-no-such-tool"});
    FAIL() << "a missing program ran";
  } catch (const Error& error) {
    EXPECT_STREQ(error.what(),
                 "run orvane-no-such-tool: program not found in PATH, /usr/sbin or /sbin");
  }
}

}  // namespace
}  // namespace runtime
