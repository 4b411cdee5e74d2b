#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "GuestFixture.h"
#include "guest/protocol/AgentProtocol.h"
#include "runtime/Error.h"
#include "runtime/vm/HostClock.h"
#include "tests/support/BlockedThread.h"
#include "tests/support/ErrorText.h"
#include "tests/support/GuestMachines.h"

namespace vmtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using runtime::ProcessConfig;

using testsupport::errorOf;

// One machine serves the tests that only run processes: they run side by side in it, as exec
// sessions of one computer do.
class GuestMachineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!runtime::testing::missingGuestPieces().empty()) {
      return;
    }
    folder_ = new TemporaryFolder();
    fs::create_directories(folder_->path() / "shared");
    std::ofstream(folder_->path() / "shared" / "from-host.txt") << "written on the host\n";
    std::ofstream(folder_->path() / "shared" / "owners.txt") << "the owner's\n";
    if (::geteuid() == 0) {
      // A share of another user's folder, as a service running as root meets it.
      for (const char* name : {"", "owners.txt"}) {
        if (::chown((folder_->path() / "shared" / name).c_str(), shareOwner, shareOwner) != 0) {
          throw std::runtime_error("chown the shared folder");
        }
      }
    }
    auto config = machineConfig(folder_->path(), makeRootFilesystem(folder_->path()));
    config.sharedFolders.push_back({"share0", folder_->path() / "shared", false});
    config.networkCards.push_back({"user,restrict=on", "02:00:00:00:00:2a"});
    machine_ = new Machine(bootMachine(config));

    using guest::protocol::MountKind;
    guest::protocol::SetupRequest setup;
    setup.hostname = "testbox";
    setup.hosts = {{"127.0.0.1", {"localhost"}, std::nullopt},
                   {"10.0.2.15", {"testbox"}, std::string("this machine")}};
    setup.mounts = {{MountKind::tmpfs, "tmpfs", "/dev/shm", {"size=64m"}},
                    {MountKind::hostFolder, "share0", "/mnt/share", {}},
                    {MountKind::tmpfs, "tmpfs", "/scratch/deep", {"size=1m", "nosuid"}}};
    setup.interfaces = {{"02:00:00:00:00:2a", "10.0.2.15/24", "10.0.2.2"}};
    setup.nameservers = {"10.0.2.3"};
    setup.memoryLimitBytes = 100u << 20;
    machine_->agent->setup(setup);
  }

  static void TearDownTestSuite() {
    delete machine_;
    machine_ = nullptr;
    delete folder_;
    folder_ = nullptr;
  }

  void SetUp() override {
    if (std::string missing = runtime::testing::missingGuestPieces(); !missing.empty()) {
      GTEST_SKIP() << missing;
    }
  }

  static runtime::vm::AgentClient& agent() { return *machine_->agent; }

  static TemporaryFolder* folder_;
  static Machine* machine_;
  // The shared folder's owner: another user's where the test may make it so.
  static inline const uid_t shareOwner = ::geteuid() == 0 ? 65534 : ::geteuid();
};

TemporaryFolder* GuestMachineTest::folder_ = nullptr;
Machine* GuestMachineTest::machine_ = nullptr;

TEST_F(GuestMachineTest, OutputReachesTheSinksAndEndsThem) {
  auto out = std::make_shared<CollectingSink>();
  auto err = std::make_shared<CollectingSink>();
  ProcessConfig config;
  config.arguments = {"sh", "-c", "echo to-out; echo to-err >&2; echo more-out"};
  config.standardOutput = out;
  config.standardError = err;
  agent().createProcess("output", config);
  agent().startProcess("output");
  EXPECT_EQ(agent().waitProcess("output"), 0);
  EXPECT_EQ(out->text(), "to-out\nmore-out\n");
  EXPECT_EQ(err->text(), "to-err\n");
  EXPECT_EQ(out->closes(), 1);
  EXPECT_EQ(err->closes(), 1);
  // Asking again gives the same answer.
  EXPECT_EQ(agent().waitProcess("output"), 0);
  agent().removeProcess("output");
}

TEST_F(GuestMachineTest, OneSinkForBothStreamsIsClosedOnce) {
  auto both = std::make_shared<CollectingSink>();
  ProcessConfig config;
  config.arguments = {"sh", "-c", "echo a; echo b >&2"};
  config.standardOutput = both;
  config.standardError = both;
  agent().createProcess("shared-sink", config);
  agent().startProcess("shared-sink");
  EXPECT_EQ(agent().waitProcess("shared-sink"), 0);
  // The two streams travel apart, so either may come first; both come whole.
  EXPECT_THAT(both->text(), testing::AnyOf("a\nb\n", "b\na\n"));
  EXPECT_EQ(both->closes(), 1);
  agent().removeProcess("shared-sink");
}

TEST_F(GuestMachineTest, LargeOutputArrivesWholeBeforeTheExit) {
  RunResult result =
      run(agent(), "large", {"sh", "-c", "yes 0123456789 | head -c 3000000; exit 4"});
  EXPECT_EQ(result.exitCode, 4);
  ASSERT_EQ(result.out.size(), 3000000u);
  EXPECT_EQ(result.out.substr(0, 22), "0123456789\n0123456789\n");
}

// A process that closes its output while the host gives no credit leaves an idle agent: the
// agent's CPU time (PID 1's ticks) barely moves while the process then waits. Its exit follows
// the output the pipe still holds, once the host takes it.
TEST_F(GuestMachineTest, OutputWithoutCreditLeavesTheAgentIdle) {
  auto err = std::make_shared<CollectingSink>();
  ProcessConfig config;
  // One window of output and a little more, which stays in the pipe; then the end of the pipe.
  config.arguments = {
      "sh", "-c",
      "head -c " + std::to_string(guest::protocol::streamWindowBytes + 10) +
          " /dev/zero; exec >&-; "
          "ticks() { set -- $(cut -d' ' -f14,15 /proc/1/stat); echo $(($1 + $2)); }; "
          "before=$(ticks); sleep 2; echo $(($(ticks) - before)) >&2"};
  config.environment = {"PATH=/bin"};
  auto out = std::make_shared<StalledSink>();
  config.standardOutput = out;
  config.standardError = err;
  agent().createProcess("no-credit", config);
  agent().startProcess("no-credit");
  for (int look = 0; look < 3000 && !err->closed(); ++look) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(err->closed()) << "the process did not end";
  out->release();
  EXPECT_EQ(agent().waitProcess("no-credit"), 0) << err->text();
  EXPECT_EQ(out->held(), guest::protocol::streamWindowBytes + 10);
  // 2 s of a busy agent would be about 200 ticks.
  EXPECT_LT(std::stoi(err->text()), 20) << "agent ticks while waiting: " << err->text();
  agent().removeProcess("no-credit");
}

TEST_F(GuestMachineTest, StandardInputReachesTheProcessAndEnds) {
  std::string input;
  for (int i = 0; i < 20000; ++i) {
    input += "line " + std::to_string(i) + "\n";
  }
  RunResult result =
      run(agent(), "stdin", {"sh", "-c", "wc -l; echo done >&2"}, [&](ProcessConfig& config) {
        config.standardInput = std::make_shared<runtime::testing::TextInput>(input);
      });
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "20000\n");
  EXPECT_EQ(result.err, "done\n");

  RunResult echo = run(agent(), "stdin-echo", {"cat"}, [](ProcessConfig& config) {
    config.standardInput = std::make_shared<runtime::testing::TextInput>("hello\n");
  });
  EXPECT_EQ(echo.out, "hello\n");

  // Without an input source the process reads the end at once.
  RunResult none = run(agent(), "stdin-none", {"sh", "-c", "cat; echo eof"});
  EXPECT_EQ(none.out, "eof\n");
}

TEST_F(GuestMachineTest, ExitCodesIncludeDeathsBySignal) {
  struct Case {
    const char* script;
    int32_t code;
  };
  const Case cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"kill -KILL $$", 128 + SIGKILL},
      {"kill -TERM $$", 128 + SIGTERM},
      {"kill -SEGV $$", 128 + SIGSEGV},
  };
  int index = 0;
  for (const Case& c : cases) {
    RunResult result = run(agent(), "code-" + std::to_string(index++), {"sh", "-c", c.script});
    EXPECT_EQ(result.exitCode, c.code) << c.script;
  }
}

// The agent ignores SIGPIPE and blocks SIGCHLD for itself; a program gets neither, and leads a
// session of its own. Read by the program itself (cat), as a shell would change them.
TEST_F(GuestMachineTest, AProgramStartsWithDefaultSignalsInASessionOfItsOwn) {
  RunResult status = run(agent(), "signals", {"cat", "/proc/self/status"});
  EXPECT_EQ(status.exitCode, 0) << status.err;
  EXPECT_THAT(status.out, testing::HasSubstr("SigBlk:\t0000000000000000\n"));
  EXPECT_THAT(status.out, testing::HasSubstr("SigIgn:\t0000000000000000\n"));

  // /proc/self/stat: pid (name) state parent group session ...
  RunResult stat = run(agent(), "session", {"cat", "/proc/self/stat"});
  std::istringstream fields(stat.out);
  std::string pid, name, state, parent, group, session;
  fields >> pid >> name >> state >> parent >> group >> session;
  EXPECT_EQ(name, "(cat)");
  EXPECT_EQ(session, pid);
  EXPECT_EQ(group, pid);
  EXPECT_EQ(parent, "1");
}

TEST_F(GuestMachineTest, EnvironmentAndWorkingDirectoryAreTheProcesses) {
  RunResult result = run(agent(), "env", {"sh", "-c", "echo \"$GREETING|$HOME|$PATH\"; pwd"},
                         [](ProcessConfig& config) {
                           config.environment = {"PATH=/usr/bin:/bin", "GREETING=hello world"};
                           config.workingDir = "/data";
                         });
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "hello world|/root|/usr/bin:/bin\n/data\n");

  // Without PATH the program is still found, and the process gets the usual PATH.
  RunResult noPath = run(agent(), "env-nopath", {"sh", "-c", "echo $PATH"},
                         [](ProcessConfig& config) { config.environment.clear(); });
  EXPECT_EQ(noPath.out, "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\n");
}

TEST_F(GuestMachineTest, UsersByNumberAndByNameFromTheComputersFiles) {
  struct Case {
    std::function<void(runtime::ProcessUser&)> user;
    const char* expected;
  };
  const Case cases[] = {
      {[](runtime::ProcessUser&) {}, "0 0 0 /root"},
      {[](runtime::ProcessUser& user) {
         user.uid = 1001;
         user.gid = 1001;
       },
       "1001 1001 1001 /home/bob"},
      {[](runtime::ProcessUser& user) {
         user.uid = 4000;
         user.gid = 4001;
         user.additionalGroups = {7, 8};
       },
       "4000 4001 4001 7 8 /"},
      {[](runtime::ProcessUser& user) { user.username = "alice"; },
       "1000 1000 1000 50 /home/alice"},
      {[](runtime::ProcessUser& user) { user.username = "alice:staff"; }, "1000 50 50 /home/alice"},
      {[](runtime::ProcessUser& user) { user.username = "bob:50"; }, "1001 50 50 /home/bob"},
  };
  int index = 0;
  for (const Case& c : cases) {
    RunResult result = run(agent(), "user-" + std::to_string(index++),
                           {"sh", "-c", "echo $(id -u) $(id -g) $(id -G) $HOME"},
                           [&](ProcessConfig& config) { c.user(config.user); });
    EXPECT_EQ(result.exitCode, 0) << c.expected << ": " << result.err;
    EXPECT_EQ(result.out, std::string(c.expected) + "\n");
  }
}

TEST_F(GuestMachineTest, ProgramsThatCannotStartFailTheStartWithTheReason) {
  struct Case {
    std::function<void(ProcessConfig&)> configure;
    const char* reason;
  };
  const Case cases[] = {
      {[](ProcessConfig& config) { config.arguments = {"no-such-program"}; },
       "executable \"no-such-program\" not found in PATH \"/bin\""},
      {[](ProcessConfig& config) { config.arguments = {"/bin/no-such-program"}; },
       "exec \"/bin/no-such-program\": No such file or directory"},
      {[](ProcessConfig& config) { config.arguments = {"/data/notes.txt"}; },
       "exec \"/data/notes.txt\": Permission denied"},
      {[](ProcessConfig& config) {
         config.arguments = {"true"};
         config.workingDir = "/no/such/folder";
       },
       "working directory \"/no/such/folder\": No such file or directory"},
      {[](ProcessConfig& config) {
         config.arguments = {"true"};
         config.user.username = "mallory";
       },
       "user \"mallory\" not found in the computer's /etc/passwd"},
      {[](ProcessConfig& config) {
         config.arguments = {"true"};
         config.user.username = "alice:wheel";
       },
       "group \"wheel\" not found in the computer's /etc/group"},
  };
  int index = 0;
  for (const Case& c : cases) {
    std::string id = "fail-" + std::to_string(index++);
    ProcessConfig config;
    config.environment = {"PATH=/bin"};
    c.configure(config);
    agent().createProcess(id, config);
    EXPECT_EQ(errorOf([&] { agent().startProcess(id); }), c.reason);
    agent().removeProcess(id);
  }
}

TEST_F(GuestMachineTest, HostNameHostsTableAndResolverAreSet) {
  RunResult result =
      run(agent(), "names", {"sh", "-c", "hostname; cat /etc/hosts; cat /etc/resolv.conf"});
  EXPECT_EQ(result.out,
            "testbox\n"
            "127.0.0.1\tlocalhost\n"
            "10.0.2.15\ttestbox # this machine\n"
            "nameserver 10.0.2.3\n");
}

TEST_F(GuestMachineTest, MountsAreInPlace) {
  RunResult result = run(agent(), "mounts", {"cat", "/proc/mounts"});
  EXPECT_NE(result.out.find("/dev/vdb / ext4 rw"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("tmpfs /dev/shm tmpfs rw,relatime,size=65536k"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("/scratch/deep tmpfs rw,nosuid,relatime,size=1024k"), std::string::npos)
      << result.out;
  for (const char* mount : {" /proc proc ", " /sys sysfs ", " /dev devtmpfs ", " /dev/pts devpts ",
                            "share0 /mnt/share 9p "}) {
    EXPECT_NE(result.out.find(mount), std::string::npos) << mount << " in " << result.out;
  }
  // /dev/shm is mounted once, with the size asked for.
  EXPECT_EQ(result.out.find(" /dev/shm "), result.out.rfind(" /dev/shm "));
}

// Terminals come from /dev/pts alone: the legacy BSD ones cost every boot hundreds of devices.
TEST_F(GuestMachineTest, TerminalsComeFromDevPtsAlone) {
  RunResult result = run(agent(), "terminals",
                         {"sh", "-c", "ls /dev | grep -c '^pty[p-za-e]' ; test -c /dev/ptmx"});
  EXPECT_EQ(result.out, "0\n");
  EXPECT_EQ(result.exitCode, 0);
}

// A machine that keeps a periodic tick (the jiffies clock) costs its host a few per cent of a
// processor while it does nothing; the time-stamp counter lets an idle guest sleep.
TEST_F(GuestMachineTest, ClockIsTheTimeStampCounter) {
  RunResult result =
      run(agent(), "clock",
          {"cat", "/sys/devices/system/clocksource/clocksource0/current_clocksource"});
  EXPECT_THAT(result.out, testing::AnyOf("tsc\n", "tsc-early\n", "kvm-clock\n"));
}

TEST_F(GuestMachineTest, SharedFolderCarriesFilesBothWays) {
  RunResult result = run(agent(), "share",
                         {"sh", "-c",
                          "cat /mnt/share/from-host.txt && echo back > "
                          "/mnt/share/from-guest.txt"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "written on the host\n");
  std::ifstream back(folder_->path() / "shared" / "from-guest.txt");
  std::string line;
  std::getline(back, line);
  EXPECT_EQ(line, "back");
}

// What a computer does in a writable share never reaches the host as a set-uid or set-gid file,
// a device node or a file of another owner: on the host every file it makes is a plain file or
// folder of the share's owner, while inside it keeps the modes and owners it was given.
TEST_F(GuestMachineTest, ASharedFolderTakesNoSetIdFilesDevicesOrOtherOwnersToTheHost) {
  RunResult result = run(agent(), "set-id",
                         {"sh", "-c",
                          "cd /mnt/share && cat /bin/busybox > setuid && chmod 4755 setuid && "
                          "echo g > setgid && chmod 2755 setgid && mknod -m 644 device c 1 3 && "
                          "echo o > given && chmod 644 given && chown 1234:1234 given && "
                          "mkdir folder && chmod 6777 folder && echo more >> owners.txt && "
                          "stat -c '%n %a %u %g %F' setuid setgid device given folder"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out,
            "setuid 4755 0 0 regular file\n"
            "setgid 2755 0 0 regular file\n"
            "device 644 0 0 character special file\n"
            "given 644 1234 1234 regular file\n"
            "folder 6777 0 0 directory\n");

  const fs::path shared = folder_->path() / "shared";
  for (const char* name : {"setuid", "setgid", "device", "given", "folder"}) {
    struct stat info {};
    ASSERT_EQ(::lstat((shared / name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & (S_ISUID | S_ISGID), 0u) << name;
    EXPECT_TRUE(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) << name;
    EXPECT_EQ(info.st_uid, shareOwner) << name;
  }
  // An existing file of the share's owner stays readable and writable inside.
  std::ifstream owners(shared / "owners.txt");
  std::string text((std::istreambuf_iterator<char>(owners)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "the owner's\nmore\n");
}

TEST_F(GuestMachineTest, NetworkInterfaceAndDefaultRoute) {
  RunResult result =
      run(agent(), "net", {"sh", "-c", "ifconfig eth0; cat /proc/net/route; ifconfig lo"});
  EXPECT_NE(result.out.find("HWaddr 02:00:00:00:00:2A"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("inet addr:10.0.2.15  Bcast:10.0.2.255  Mask:255.255.255.0"),
            std::string::npos)
      << result.out;
  // The default route: destination 0, gateway 10.0.2.2 (little-endian hexadecimal), flags UG.
  EXPECT_NE(result.out.find("eth0\t00000000\t0202000A\t0003"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("inet addr:127.0.0.1"), std::string::npos) << result.out;
}

TEST_F(GuestMachineTest, ProcessesRunInTheMemoryLimit) {
  RunResult result = run(agent(), "memory",
                         {"sh", "-c", "cat /sys/fs/cgroup/computer/memory.max /proc/self/cgroup"});
  EXPECT_EQ(result.out, std::to_string(100u << 20) + "\n0::/computer\n");
}

TEST_F(GuestMachineTest, ProcessesDoNotBlockEachOther) {
  // One process waits for input that never comes and another floods its output; a third runs
  // and ends meanwhile.
  class OpenSource : public runtime::InputSource {
   public:
    void read(size_t, std::function<void(std::string)>, std::function<void()>) override {}
  };
  ProcessConfig waiting;
  waiting.arguments = {"cat"};
  waiting.standardInput = std::make_shared<OpenSource>();
  agent().createProcess("waiting", waiting);
  agent().startProcess("waiting");

  auto flood = std::async(std::launch::async, [] {
    return run(agent(), "flood", {"sh", "-c", "yes | head -c 5000000 >&2"});
  });
  RunResult quick = run(agent(), "quick", {"echo", "quick"});
  EXPECT_EQ(quick.out, "quick\n");
  EXPECT_EQ(flood.get().err.size(), 5000000u);

  agent().signalProcess("waiting", SIGTERM);
  EXPECT_EQ(agent().waitProcess("waiting"), 128 + SIGTERM);
  agent().removeProcess("waiting");
}

TEST_F(GuestMachineTest, RemovingARunningProcessEndsIt) {
  ProcessConfig config;
  config.arguments = {"sh", "-c", "echo $$ > /tmp/removed.pid; exec sleep 1000"};
  config.environment = {"PATH=/bin"};
  agent().createProcess("removed", config);
  agent().startProcess("removed");
  RunResult check;
  for (int attempt = 0; attempt < 100; ++attempt) {
    check = run(agent(), "removed-check", {"sh", "-c", "test -s /tmp/removed.pid && echo yes"});
    if (check.out == "yes\n") {
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  agent().removeProcess("removed");
  EXPECT_NE(errorOf([] { agent().waitProcess("removed"); }), "(no error)");
  RunResult gone;
  for (int attempt = 0; attempt < 100; ++attempt) {
    gone =
        run(agent(), "removed-gone",
            {"sh", "-c", "kill -0 $(cat /tmp/removed.pid) 2>/dev/null && echo alive || echo gone"});
    if (gone.out == "gone\n") {
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(gone.out, "gone\n");
}

TEST_F(GuestMachineTest, RequestsForUnknownProcessesFail) {
  EXPECT_EQ(errorOf([] { agent().startProcess("never-made"); }), "no process \"never-made\"");
  EXPECT_EQ(errorOf([] { agent().waitProcess("never-made"); }), "no process \"never-made\"");
  EXPECT_EQ(errorOf([] { agent().signalProcess("never-made", SIGTERM); }),
            "no process \"never-made\"");
  ProcessConfig config;
  config.arguments = {"true"};
  agent().createProcess("twice", config);
  EXPECT_EQ(errorOf([&] { agent().createProcess("twice", config); }),
            "process \"twice\" already exists");
  EXPECT_EQ(errorOf([] { agent().waitProcess("twice"); }),
            "process \"twice\" has not been started");
  agent().removeProcess("twice");
}

// Machines of their own: these end them.

class GuestLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string missing = runtime::testing::missingGuestPieces(); !missing.empty()) {
      GTEST_SKIP() << missing;
    }
  }
  TemporaryFolder folder_;
};

TEST_F(GuestLifecycleTest, StopEndsProcessesThenSyncsAndUnmounts) {
  fs::path rootFs = makeRootFilesystem(folder_.path());
  Machine machine = bootMachine(machineConfig(folder_.path(), rootFs));
  machine.agent->setup({});

  RunResult written = run(*machine.agent, "write", {"sh", "-c", "echo kept > /root/kept.txt"});
  ASSERT_EQ(written.exitCode, 0);
  // A set-up without a hosts table leaves the computer's own.
  EXPECT_EQ(run(*machine.agent, "hosts", {"cat", "/etc/hosts"}).out,
            "127.0.0.1\tthe-computers-own\n");
  // A set-up without a /dev/shm of its own gets the usual one.
  EXPECT_EQ(run(*machine.agent, "shm",
                {"sh", "-c", "grep ' /dev/shm ' /proc/mounts; stat -c %a /dev/shm"})
                .out,
            "shm /dev/shm tmpfs rw,nosuid,nodev,relatime 0 0\n1777\n");

  ProcessConfig polite;
  polite.arguments = {"sleep", "1000"};
  machine.agent->createProcess("polite", polite);
  machine.agent->startProcess("polite");
  // This one ignores SIGTERM and is killed when the grace period ends.
  auto stubbornOut = std::make_shared<CollectingSink>();
  ProcessConfig stubborn;
  stubborn.arguments = {"sh", "-c",
                        "trap 'echo term' TERM; echo ready; while true; do sleep 0.1; done"};
  stubborn.standardOutput = stubbornOut;
  machine.agent->createProcess("stubborn", stubborn);
  machine.agent->startProcess("stubborn");
  for (int attempt = 0; attempt < 200 && stubbornOut->text().empty(); ++attempt) {
    std::this_thread::sleep_for(20ms);
  }

  auto stopped = std::chrono::steady_clock::now();
  machine.agent->shutdown(1500ms);
  auto took = std::chrono::steady_clock::now() - stopped;
  EXPECT_GE(took, 1400ms);
  EXPECT_EQ(machine.agent->waitProcess("polite"), 128 + SIGTERM);
  EXPECT_EQ(machine.agent->waitProcess("stubborn"), 128 + SIGKILL);
  EXPECT_EQ(stubbornOut->text().substr(0, 6), "ready\n");
  EXPECT_NE(stubbornOut->text().find("term"), std::string::npos);

  // After the stop the guest refuses new work.
  ProcessConfig late;
  late.arguments = {"true"};
  EXPECT_EQ(errorOf([&] { machine.agent->createProcess("late", late); }),
            "the machine is shutting down");

  machine.qemu->kill();
  EXPECT_FALSE(machine.qemu->running());
  // The filesystem was left clean and holds what was written.
  runCommand("e2fsck -fn '" + rootFs.string() + "'");
  runCommand("debugfs -R 'cat /root/kept.txt' '" + rootFs.string() + "' | grep -qx kept");
}

TEST_F(GuestLifecycleTest, MachineKilledFromOutsideFailsTheWaiters) {
  Machine machine = bootMachine(machineConfig(folder_.path(), makeRootFilesystem(folder_.path())));
  machine.agent->setup({});
  ProcessConfig config;
  config.arguments = {"sleep", "1000"};
  machine.agent->createProcess("sleeper", config);
  machine.agent->startProcess("sleeper");

  std::promise<pid_t> waiting;
  auto waiter = std::async(std::launch::async, [&] {
    waiting.set_value(testsupport::currentThreadId());
    return errorOf([&] { machine.agent->waitProcess("sleeper"); });
  });
  // Killed only once the wait is under way, so that it is the waiting call that must fail.
  EXPECT_TRUE(testsupport::waitUntilBlocked(waiting.get_future().get(), 30s));
  machine.qemu->kill();
  machine.qemu->kill();  // again: nothing happens
  EXPECT_EQ(waiter.get(), "the virtual machine's channel closed");
  EXPECT_FALSE(machine.agent->connected());
  EXPECT_EQ(errorOf([&] { machine.agent->startProcess("sleeper"); }),
            "the virtual machine's channel closed");
  ASSERT_TRUE(machine.qemu->waitForExit(0ms).has_value());
  EXPECT_TRUE(WIFSIGNALED(*machine.qemu->waitForExit(0ms)));
}

// A root process of the guest that takes the agent's channel and sends output for a process
// whose reader takes nothing: the host holds no more than the window it granted, and the channel
// ends, as when the agent dies.
TEST_F(GuestLifecycleTest, OutputBeyondTheWindowFromAHostileGuestEndsTheChannel) {
  Machine machine = bootMachine(machineConfig(folder_.path(), makeRootFilesystem(folder_.path())));
  machine.agent->setup({});
  auto stalled = std::make_shared<StalledSink>();
  ProcessConfig victim;
  victim.arguments = {"sleep", "1000"};
  victim.standardOutput = stalled;
  machine.agent->createProcess("victim", victim);
  machine.agent->startProcess("victim");

  const size_t window = guest::protocol::streamWindowBytes;
  ProcessConfig flood;
  flood.arguments = {"channel-flood", "victim", std::to_string(4 * window)};
  flood.environment = {"PATH=/bin"};
  machine.agent->createProcess("flood", flood);
  machine.agent->startProcess("flood");

  EXPECT_EQ(errorOf([&] { machine.agent->waitProcess("victim"); }),
            "broken channel: process \"victim\" sent more standard output than the 1024 KiB its "
            "window allows");
  EXPECT_FALSE(machine.agent->connected());
  EXPECT_GT(stalled->held(), 0u);
  EXPECT_LE(stalled->held(), window);
}

// The interfaces are configured beside the rest of the set-up; either failure reaches the host,
// and when both fail, the rest's is told.
TEST_F(GuestLifecycleTest, SetupFailuresNameTheirCause) {
  using guest::protocol::MountKind;
  struct Case {
    const char* name;
    std::vector<guest::protocol::Mount> mounts;
    std::string macAddress;
    std::string expected;
  };
  const Case cases[] = {
      {"unknown interface",
       {},
       "02:00:00:00:00:99",
       "set up the guest: no network interface has the MAC address 02:00:00:00:00:99"},
      {"relative mount and unknown interface",
       {{MountKind::tmpfs, "tmpfs", "scratch", {}}},
       "02:00:00:00:00:99",
       "set up the guest: mount destination \"scratch\" is not absolute"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    TemporaryFolder folder;
    auto config = machineConfig(folder.path(), makeRootFilesystem(folder.path()));
    config.networkCards.push_back({"user,restrict=on", "02:00:00:00:00:2a"});
    Machine machine = bootMachine(config);
    guest::protocol::SetupRequest setup;
    setup.mounts = test.mounts;
    setup.interfaces = {{test.macAddress, "10.0.2.15/24", "10.0.2.2"}};
    EXPECT_EQ(errorOf([&] { machine.agent->setup(setup); }), test.expected);
  }
}

TEST_F(GuestLifecycleTest, BrokenRootDiskFailsTheBootWithTheConsoleTail) {
  fs::path notExt4 = folder_.path() / "zeros.img";
  std::ofstream(notExt4).close();
  fs::resize_file(notExt4, 8u << 20);
  auto qemu = runtime::vm::QemuMachine::launch(machineConfig(folder_.path(), notExt4));
  runtime::vm::QemuMachine* raw = qemu.get();
  std::string error = errorOf([&] {
    runtime::vm::AgentClient::connect(qemu->agentSocket(), 120s,
                                      [raw] { return raw->consoleTail(); });
  });
  EXPECT_NE(error.find("guest agent: the virtual machine ended before its agent answered"),
            std::string::npos)
      << error;
  EXPECT_NE(error.find("orvane-agent: mount the root filesystem /dev/vdb at /mnt"),
            std::string::npos)
      << error;
}

TEST_F(GuestLifecycleTest, LaunchChecksItsFilesAndQuotesThem) {
  runtime::vm::QemuMachineConfig config;
  config.kernel = runtime::testing::quickestGuestKernel();
  config.initFilesystem = folder_.path() / "missing-init.ext4";
  config.rootFilesystem = folder_.path() / "missing-root.ext4";
  EXPECT_EQ(errorOf([&] { runtime::vm::QemuMachine::launch(config); }),
            "virtual machine: init filesystem \"" + config.initFilesystem.string() +
                "\": No such file or directory");
  config.qemu = "/nonexistent/qemu";
  config.initFilesystem = runtime::testing::quickestGuestKernel();
  config.rootFilesystem = runtime::testing::quickestGuestKernel();
  config.consoleLog = folder_.path() / "console.log";
  std::string error = errorOf([&] { runtime::vm::QemuMachine::launch(config); });
  EXPECT_NE(error.find("virtual machine: qemu exited with status 127 while starting"),
            std::string::npos)
      << error;
}

TEST(QemuMachineTest, KernelCommandLineNamesTheRootDiskAndTheAgent) {
  runtime::vm::QemuMachineConfig config;
  config.agentPath = "/sbin/orvane-agent";
  uint64_t kilohertz = runtime::vm::hostTscKilohertz();
  ASSERT_GT(kilohertz, 100'000u) << "every x86-64 host has a counter faster than 100 MHz";
  const std::string clock = " tsc_early_khz=" + std::to_string(kilohertz) + " tsc=reliable";
  EXPECT_EQ(runtime::vm::QemuMachine::commandLineFor(config),
            "console=ttyS0 root=/dev/vda ro rootfstype=ext4 init=/sbin/orvane-agent panic=-1 "
            "reboot=t rcupdate.rcu_expedited=1 no_timer_check pty.legacy_count=0" +
                clock);
  config.kernelArguments = "loglevel=4";
  EXPECT_EQ(runtime::vm::QemuMachine::commandLineFor(config),
            "console=ttyS0 root=/dev/vda ro rootfstype=ext4 init=/sbin/orvane-agent panic=-1 "
            "reboot=t rcupdate.rcu_expedited=1 no_timer_check pty.legacy_count=0" +
                clock + " loglevel=4");
}

}  // namespace
}  // namespace vmtest
