#include "runtime/process/ChildProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "runtime/Error.h"

namespace runtime {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<ChildProcess> shell(const std::string& script, const ChildOptions& options = {}) {
  return ChildProcess::start("test", "/bin/sh", {"sh", "-c", script}, options);
}

TEST(ChildProcessTest, ExitCodesAndDeathsBySignal) {
  struct Case {
    const char* script;
    int exitCode;
  };
  const Case cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"kill -TERM $$", 128 + SIGTERM},
      {"kill -KILL $$", 128 + SIGKILL},
  };
  for (const Case& c : cases) {
    auto child = shell(c.script);
    EXPECT_GT(child->pid(), 0) << c.script;
    EXPECT_EQ(exitCodeOf(child->wait()), c.exitCode) << c.script;
    EXPECT_FALSE(child->running()) << c.script;
    // Once reaped, the status stays and signals go nowhere.
    child->signal(SIGKILL);
    child->kill();
    EXPECT_EQ(exitCodeOf(child->wait()), c.exitCode) << c.script;
  }
}

TEST(ChildProcessTest, AWaitThatTimesOutLeavesTheChildRunningUntilKilled) {
  auto child = shell("exec sleep 100");
  EXPECT_EQ(child->wait(20ms), std::nullopt);
  EXPECT_TRUE(child->running());
  child->signal(SIGTERM);
  EXPECT_EQ(exitCodeOf(child->wait()), 128 + SIGTERM);

  auto killed = shell("exec sleep 100");
  killed->kill();
  EXPECT_FALSE(killed->running());
  EXPECT_EQ(exitCodeOf(killed->wait()), 128 + SIGKILL);
}

TEST(ChildProcessTest, GetsTheGivenDescriptorsAndNoOthers) {
  int output[2];
  ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
  int stray = ::dup(output[1]);  // not close-on-exec: the child must still not keep it
  ChildOptions options;
  options.standardOutput = output[1];
  options.standardError = output[1];
  auto child = shell("read line; echo \"in:[$line]\"; echo err >&2; ls /proc/self/fd", options);
  ::close(output[1]);
  ::close(stray);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(output[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, size_t(n));
  ::close(output[0]);
  EXPECT_EQ(exitCodeOf(child->wait()), 0);
  // Standard input is /dev/null: `read` gets nothing. Only 0, 1, 2 and ls's own are open.
  EXPECT_EQ(text, "in:[]\nerr\n0\n1\n2\n3\n");
}

TEST(ChildProcessTest, InAPidNamespaceOfItsOwnTheProgramAndWhatItStartsEndTogether) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "only root makes PID namespaces";
  ChildOptions options;
  options.ownPidNamespace = true;
  EXPECT_EQ(exitCodeOf(shell("exit 7", options)->wait()), 7);

  int output[2];
  ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
  options.standardOutput = output[1];
  // A child of the program outlives it unless the namespace takes it along.
  auto child = shell("sleep 1000 & echo \"$$ $!\"; exec sleep 1000", options);
  ::close(output[1]);
  std::string text;
  char buffer[256];
  auto readSome = [&] {
    pollfd ready{output[0], POLLIN, 0};
    if (::poll(&ready, 1, 30'000) != 1)
      return false;
    ssize_t n = ::read(output[0], buffer, sizeof buffer);
    text.append(buffer, size_t(std::max<ssize_t>(n, 0)));
    return n > 0;
  };
  while (text.find('\n') == std::string::npos && readSome()) {
  }
  // The keeper is the namespace's first process, the program its second.
  EXPECT_EQ(text, "2 3\n");
  child->kill();
  // Both sleeps held the pipe; it ends only when both are gone.
  while (readSome()) {
  }
  pollfd ended{output[0], POLLIN, 0};
  EXPECT_EQ(::poll(&ended, 1, 0), 1);
  EXPECT_EQ(::read(output[0], buffer, sizeof buffer), 0) << "a process of the namespace lives on";
  ::close(output[0]);
}

TEST(ChildProcessTest, AProgramThatCannotBeRunEndsWith127) {
  auto child = ChildProcess::start("test", "/nonexistent/tool", {"tool"});
  EXPECT_EQ(exitCodeOf(child->wait()), 127);
}

}  // namespace
}  // namespace runtime
