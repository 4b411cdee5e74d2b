#include "runtime/process/ChildProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/Error.h"
#include "tests/support/FileContents.h"
#include "tests/support/TemporaryFolder.h"

namespace runtime {
namespace {

using namespace std::chrono_literals;
using testsupport::readFile;
using testsupport::TemporaryFolder;

// Everything until the end of the file, which the caller then closes.
std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, size_t(n));
  }
  ::close(fd);
  return text;
}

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

TEST(ChildProcessTest, PassedDescriptorsArriveInTheirOrder) {
  int first[2];
  int second[2];
  ASSERT_EQ(::pipe2(first, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(second, O_CLOEXEC), 0);
  ChildOptions options;
  // The higher number first: moving it to 3 must not overwrite the other before it moves.
  options.passedDescriptors = {second[1], first[1]};
  auto child = shell("echo to-three >&3; echo to-four >&4; ls /proc/self/fd >&3", options);
  ::close(first[1]);
  ::close(second[1]);
  EXPECT_EQ(exitCodeOf(child->wait()), 0);
  EXPECT_EQ(readAll(second[0]), "to-three\n0\n1\n2\n3\n4\n5\n");
  EXPECT_EQ(readAll(first[0]), "to-four\n");
}

TEST(ChildProcessTest, InANetworkNamespaceOfItsOwnTheChildKeepsItsUserAndSeesItsResolvers) {
  TemporaryFolder folder;
  std::ofstream(folder.path() / "resolv.conf") << "nameserver 192.0.2.53\n";
  const std::string hostResolvers = readFile("/etc/resolv.conf");
  const std::string ownNetwork = std::filesystem::read_symlink("/proc/self/ns/net").string();
  // Under a keeper too, as the qemu of a root service that changes users runs.
  for (bool ownPidNamespace : {false, true}) {
    SCOPED_TRACE(ownPidNamespace ? "under a keeper" : "alone");
    int output[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    ChildOptions options;
    options.standardOutput = output[1];
    options.ownNetworkNamespace = true;
    options.resolvConf = folder.path() / "resolv.conf";
    options.ownPidNamespace = ownPidNamespace;
    auto child = shell(
        "id -u; cat /etc/resolv.conf; readlink /proc/self/ns/net; "
        "sed -n 's/^ *\\([a-z0-9]*\\):.*/\\1/p' /proc/net/dev",
        options);
    ::close(output[1]);
    std::istringstream lines(readAll(output[0]));
    EXPECT_EQ(exitCodeOf(child->wait()), 0);
    std::string user, resolvers, network, interfaces, more;
    std::getline(lines, user);
    std::getline(lines, resolvers);
    std::getline(lines, network);
    std::getline(lines, interfaces, '\0');
    EXPECT_EQ(user, std::to_string(::geteuid()));
    EXPECT_EQ(resolvers, "nameserver 192.0.2.53");
    EXPECT_NE(network, ownNetwork);
    EXPECT_EQ(interfaces, "lo\n") << "a new network namespace has its loopback alone";
  }
  EXPECT_EQ(readFile("/etc/resolv.conf"), hostResolvers) << "the bind reached the host's mounts";
}

TEST(ChildProcessTest, AResolverListThatCannotBeBoundFailsTheStart) {
  TemporaryFolder folder;  // a folder cannot be bound over a file
  ChildOptions options;
  options.ownNetworkNamespace = true;
  options.resolvConf = folder.path();
  try {
    shell("exit 0", options);
    ADD_FAILURE() << "started";
  } catch (const Error& error) {
    EXPECT_NE(std::string(error.what()).find(folder.path().string()), std::string::npos)
        << error.what();
  }
}

TEST(ChildProcessTest, AProgramThatCannotBeRunEndsWith127) {
  auto child = ChildProcess::start("test", "/nonexistent/tool", {"tool"});
  EXPECT_EQ(exitCodeOf(child->wait()), 127);
}

}  // namespace
}  // namespace runtime
