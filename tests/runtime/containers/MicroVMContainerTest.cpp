/*
 * Runs containers inside real QEMU machines and checks what guest and host can observe.
 * RunningComputerTest starts one computer for its suite and runs a process in it per check, so
 * files a test writes there remain for later ones. The lifecycle and manager tests make their own
 * containers, since they stop, kill or remove them. A container goes through make, create, start
 * and stop in that order; the disk path from rootFilesystemOf is then the key for finding its QEMU
 * process and for testing whether its lock is free.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>

#include "runtime/Error.h"
#include "runtime/containers/RootFilesystemLock.h"
#include "runtime/network/UserModeNetwork.h"
#include "tests/runtime/containers/TestComputer.h"
#include "tests/support/BlockedThread.h"
#include "tests/support/GuestCommands.h"
#include "tests/support/HostServer.h"

namespace runtime::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds the path from the id alone, so it also works for a container that has been stopped or
// removed.
fs::path rootFilesystemOf(const std::string& id) {
  return TestComputers::shared().store().folder() / "containers" / id / "rootfs.ext4";
}

// One running computer for the exec tests: its main process sleeps.
class RunningComputerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A skip leaves the function here, so container_ stays null and the teardown returns early.
    SKIP_WITHOUT_GUEST();
    shared_ = std::make_unique<testsupport::TemporaryFolder>("orvane-share");
    std::ofstream(shared_->path() / "from-host") << "host text";
    // Set before make, because the callback below reads id_ for the host name.
    id_ = TestComputers::shared().newId("exec");
    container_ = TestComputers::shared().make(id_, [](ContainerConfig& config) {
      // Ties the guest's network address to its host name, the first 12 characters of the id.
      config.hosts.entries.push_back({"10.0.2.15", {id_.substr(0, 12)}, std::nullopt});
      config.mounts.push_back({"tmpfs", "tmpfs", "/dev/shm", {"size=256m"}});
      config.mounts.push_back({"virtiofs", shared_->path().string(), "/shared", {}});
    });
    container_->create();
    container_->start();
  }
  static void TearDownTestSuite() {
    if (!container_) {
      return;
    }
    // The order matters: the machine has the shared folder mounted, so it is stopped before the
    // folder is deleted.
    container_->stop();
    container_.reset();
    shared_.reset();
  }
  // Repeated for each test, so that none of them dereferences a container that was never made.
  void SetUp() override { SKIP_WITHOUT_GUEST(); }

  static inline std::unique_ptr<testsupport::TemporaryFolder> shared_;
  static inline std::string id_;
  static inline std::shared_ptr<Container> container_;
};

TEST_F(RunningComputerTest, ExecPassesStandardInputAndSeparatesOutputStreams) {
  auto result =
      execIn(*container_, {"sh", "-c", "cat; echo to-err >&2"}, [](ProcessConfig& config) {
        // cat exits only at the end of its input, so this also shows that the end of the text
        // reaches the guest.
        config.standardInput = std::make_shared<TextInput>("hello\nworld\n");
      });
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "hello\nworld\n");
  EXPECT_EQ(result.err, "to-err\n");
}

TEST_F(RunningComputerTest, ExecWithoutInputReadsEndOfFile) {
  auto result = execIn(*container_, {"sh", "-c", "wc -c"});
  EXPECT_EQ(result.exitCode, 0);
  // The first character that is not a space must be the zero, whatever padding wc uses. For "   0"
  // both positions are 3; for "10" they would be 0 and 1.
  EXPECT_EQ(result.out.find_first_not_of(" "), result.out.find('0')) << result.out;
}

TEST_F(RunningComputerTest, ExitCodesIncludingDeathBySignal) {
  struct Case {
    const char* script;
    int32_t code;
  } cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"kill -KILL $$", 128 + SIGKILL},
      {"kill -TERM $$", 128 + SIGTERM},
      {"kill -SEGV $$", 128 + SIGSEGV},
  };
  // A signal death is reported as 128 plus the signal number: 137 for KILL, 143 for TERM and 139
  // for SEGV. 255 is the largest status a process can exit with.
  for (const Case& c : cases) {
    EXPECT_EQ(execIn(*container_, {"sh", "-c", c.script}).exitCode, c.code) << c.script;
  }
}

TEST_F(RunningComputerTest, EnvironmentAndWorkingDirectoryReachTheProcess) {
  auto result = execIn(*container_, {"sh", "-c", "echo \"$GREETING|$EMPTY|$(pwd)\""},
                       [](ProcessConfig& config) {
                         // The assignment replaces the whole list, so PATH has to be given again
                         // for programs to be found by name.
                         config.environment = {"PATH=/bin", "GREETING=hi there", "EMPTY="};
                         config.workingDir = "/home/alice";
                       });
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "hi there||/home/alice\n");
}

TEST_F(RunningComputerTest, UserByNumberAndByNameFromTheComputersOwnTables) {
  struct Case {
    ProcessUser user;
    const char* expected;
  } cases[] = {
      {ProcessUser{}, "0 0"},
      {ProcessUser{1000, 1000, std::nullopt, {}, ""}, "1000 1000"},
      {ProcessUser{1234, 50, std::nullopt, {}, ""}, "1234 50"},
      {ProcessUser{0, 0, std::nullopt, {}, "alice"}, "1000 1000"},
      {ProcessUser{0, 0, std::nullopt, {}, "alice:staff"}, "1000 50"},
      {ProcessUser{0, 0, std::nullopt, {}, "root"}, "0 0"},
  };
  // A user name takes precedence over the numbers beside it: alice with 0/0 runs as 1000/1000. A
  // group after the colon replaces just the group, so alice:staff becomes 1000/50.
  for (const Case& c : cases) {
    auto result = execIn(*container_, {"sh", "-c", "echo $(id -u) $(id -g)"},
                         [&](ProcessConfig& config) { config.user = c.user; });
    EXPECT_EQ(result.exitCode, 0) << c.user.username << result.err;
    EXPECT_EQ(result.out, std::string(c.expected) + "\n")
        << "user " << c.user.uid << "/" << c.user.gid << " " << c.user.username;
  }
}

TEST_F(RunningComputerTest, AnUnknownUserNameFailsTheStart) {
  auto process = container_->createProcess("exec-nobody", [](ProcessConfig& config) {
    config.arguments = {"true"};
    config.user.username = "nobody-here";
  });
  // createProcess accepts the name; it is the start that fails, once the name is looked up in the
  // computer's tables.
  EXPECT_THROW(process->start(), Error);
  // Removal has to work for a process that never ran.
  process->remove();
}

TEST_F(RunningComputerTest, HostnameAndHostsEntry) {
  auto result = execIn(*container_, {"sh", "-c", "hostname; grep -w \"$(hostname)\" /etc/hosts"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  std::string hostname = id_.substr(0, 12);
  // The newline is part of the comparison, so a longer name that merely begins with the id's
  // prefix would fail.
  EXPECT_EQ(result.out.substr(0, hostname.size() + 1), hostname + "\n");
  EXPECT_NE(result.out.find("10.0.2.15"), std::string::npos) << result.out;
  auto localhost = execIn(*container_, {"grep", "-w", "localhost", "/etc/hosts"});
  EXPECT_NE(localhost.out.find("127.0.0.1"), std::string::npos) << localhost.out;
}

TEST_F(RunningComputerTest, SharedMemoryIsATmpfsOf256MiB) {
  auto result = execIn(*container_, {"sh", "-c", "df -k /dev/shm | tail -1"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // df -k counts in KiB, and 256 MiB is 256 * 1024 = 262144.
  EXPECT_NE(result.out.find("262144"), std::string::npos) << result.out;
  auto mounts = execIn(*container_, {"grep", " /dev/shm ", "/proc/mounts"});
  EXPECT_NE(mounts.out.find("tmpfs"), std::string::npos) << mounts.out;
}

TEST_F(RunningComputerTest, AHostFolderIsSharedBothWays) {
  auto result =
      execIn(*container_, {"sh", "-c", "cat /shared/from-host && echo guest text > /shared/back"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // The host file was written without a final newline, so none is expected here.
  EXPECT_EQ(result.out, "host text");
  std::ifstream back(shared_->path() / "back");
  std::string line;
  std::getline(back, line);
  EXPECT_EQ(line, "guest text");
}

TEST_F(RunningComputerTest, TheUserModeNetworkGivesTheAddressButNotTheHostsLoopback) {
  auto address = execIn(*container_, {"ip", "-4", "addr", "show"});
  EXPECT_NE(address.out.find("10.0.2.15/24"), std::string::npos) << address.out << address.err;
  auto route = execIn(*container_, {"ip", "route"});
  EXPECT_NE(route.out.find("default via 10.0.2.2"), std::string::npos) << route.out;
  // Services bound to the host's loopback trust whoever reaches them.
  testsupport::HostServer server("127.0.0.1", "from host");
  auto fetched = execIn(*container_, {"nc", "-w", "20", "10.0.2.2", std::to_string(server.port())});
  EXPECT_NE(fetched.exitCode, 0);
  EXPECT_EQ(fetched.out, "");
  // A refusal is required, not a timeout, and the connection count below shows that the host's
  // server was never contacted.
  EXPECT_NE(fetched.err.find("refused"), std::string::npos) << fetched.err;
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(RunningComputerTest, AMissingProgramFailsTheStartWithItsName) {
  // Covers a bare name searched for in PATH, an absolute path that does not exist, and a file that
  // exists but is no program.
  for (std::vector<std::string> argv :
       {std::vector<std::string>{"no-such-program"}, {"/bin/missing", "arg"}, {"/etc/passwd"}}) {
    auto process = container_->createProcess(
        "exec-missing", [&](ProcessConfig& config) { config.arguments = argv; });
    try {
      process->start();
      ADD_FAILURE() << argv[0] << " started";
    } catch (const Error& error) {
      EXPECT_NE(std::string(error.what()).find(argv[0]), std::string::npos) << error.what();
    }
    // The next turn uses the same process name, so this one must be gone first.
    process->remove();
  }
}

TEST_F(RunningComputerTest, ProcessesRunAtTheSameTime) {
  // Each finishes only once the other has started: a runtime that ran them one after the other
  // would time both out.
  auto [firstCommand, secondCommand] = testsupport::meetingCommands("first", "second");
  // The async policy forces a separate thread. A deferred call would run only at get(), after the
  // second command had already waited in vain.
  auto first = std::async(std::launch::async, [&] { return execIn(*container_, firstCommand); });
  auto second = execIn(*container_, secondCommand);
  auto firstResult = first.get();
  EXPECT_EQ(second.out, "second\n");
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(firstResult.out, "first\n");
  EXPECT_EQ(firstResult.exitCode, 0) << firstResult.err;
}

TEST_F(RunningComputerTest, LargeOutputArrivesWhole) {
  // Zero bytes are turned into x, so a lost piece shows up in the size and a damaged one in the
  // search for any other character.
  auto result = execIn(*container_, {"sh", "-c", "head -c 3000000 /dev/zero | tr '\\0' x"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out.size(), 3000000u);
  EXPECT_EQ(result.out.find_first_not_of('x'), std::string::npos);
}

TEST(MainProcessTest, OutputReachesItsSinksAndWaitGivesTheExitCode) {
  SKIP_WITHOUT_GUEST();
  auto out = std::make_shared<CollectingSink>();
  auto err = std::make_shared<CollectingSink>();
  std::string id = TestComputers::shared().newId("main");
  auto container = TestComputers::shared().make(id, [&](ContainerConfig& config) {
    // cd without an argument goes to HOME, so the printed path shows that alice's home directory
    // reached the main process.
    config.process.arguments = {"sh", "-c", "echo out; echo err >&2; cd; pwd; exit 7"};
    config.process.user.username = "alice";
    config.process.standardOutput = out;
    config.process.standardError = err;
  });
  container->create();
  container->start();
  // The sinks are read straight after this, so output must be complete by the time wait returns.
  EXPECT_EQ(container->wait(), 7);
  EXPECT_EQ(out->text(), "out\n/home/alice\n");
  EXPECT_EQ(err->text(), "err\n");
  container->stop();
  // Checked after stop: the exit of the main process and the end of the machine are separate
  // steps.
  EXPECT_TRUE(qemuProcessesUsing(rootFilesystemOf(id)).empty());
}

TEST(LifecycleTest, StopWhileAProcessRunsEndsTheMachine) {
  SKIP_WITHOUT_GUEST();
  std::string id = TestComputers::shared().newId("stop");
  auto container = TestComputers::shared().make(id, {});
  container->create();
  container->start();
  ASSERT_EQ(qemuProcessesUsing(rootFilesystemOf(id)).size(), 1u);
  auto process = container->createProcess("exec-sleep", [](ProcessConfig& config) {
    config.arguments = {"sleep", "1000"};
  });
  process->start();
  // Waits in another thread so that stop meets a wait in progress. An Error becomes -1, because
  // the process may either be reported as killed or be lost with the machine; both satisfy the
  // check for a non-zero result.
  auto processEnd = std::async(std::launch::async, [&] {
    try {
      return process->wait();
    } catch (const Error&) {
      return -1;
    }
  });
  auto mainEnd = std::async(std::launch::async, [&] {
    try {
      return container->wait();
    } catch (const Error&) {
      return -1;
    }
  });
  container->stop();
  EXPECT_TRUE(qemuProcessesUsing(rootFilesystemOf(id)).empty()) << "qemu outlived stop";
  // The limit turns a wait that stop failed to release into a test failure at this point.
  EXPECT_EQ(processEnd.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(mainEnd.wait_for(10s), std::future_status::ready);
  EXPECT_NE(processEnd.get(), 0);
  container->stop();  // again: nothing left to do
  EXPECT_THROW(container->createProcess("exec-late", {}), Error);
  // Taking the lock proves that stop released it; the temporary gives it back at once.
  EXPECT_NO_THROW(RootFilesystemLock{rootFilesystemOf(id)}) << "the disk stayed locked";
}

TEST(LifecycleTest, StopEndsAMachineWhoseGuestDoesNotAnswer) {
  SKIP_WITHOUT_GUEST();
  std::string id = TestComputers::shared().newId("frozen");
  auto container = TestComputers::shared().make(id, {});
  container->create();
  container->start();
  auto pids = qemuProcessesUsing(rootFilesystemOf(id));
  ASSERT_EQ(pids.size(), 1u);
  ::kill(pids[0], SIGSTOP);  // the whole machine, guest agent included, stops answering
  // The guest cannot take part in a shutdown here, so stop has to end the process from the host.
  container->stop();
  EXPECT_TRUE(qemuProcessesUsing(rootFilesystemOf(id)).empty()) << "qemu outlived stop";
  // No exit code ever came from the guest, so wait must report an error instead of inventing one.
  EXPECT_THROW(container->wait(), Error);
}

TEST(LifecycleTest, FilesWrittenSurviveAStopAndTheNextStart) {
  SKIP_WITHOUT_GUEST();
  std::string id = TestComputers::shared().newId("keep");
  auto first = TestComputers::shared().make(id, {});
  first->create();
  first->start();
  auto write = execIn(*first, {"sh", "-c", "echo kept > /work/note; mkdir -p /root/deep/er"});
  ASSERT_EQ(write.exitCode, 0) << write.err;
  // The writes have to reach the disk file before the machine ends, since nothing else carries
  // them to the second one.
  first->stop();

  // Same id, but given the existing disk, so the new machine starts from the files the first one
  // left.
  auto second = TestComputers::shared().make(id, {}, rootFilesystemOf(id));
  second->create();
  second->start();
  auto read = execIn(*second, {"sh", "-c", "cat /work/note && test -d /root/deep/er"});
  EXPECT_EQ(read.exitCode, 0) << read.err;
  EXPECT_EQ(read.out, "kept\n");
  second->stop();
}

TEST(LifecycleTest, TwoMachinesNeverOpenOneRootFilesystem) {
  SKIP_WITHOUT_GUEST();
  std::string id = TestComputers::shared().newId("twice");
  auto first = TestComputers::shared().make(id, {});
  first->create();
  // The id differs while the disk is the same, so the conflict must be noticed on the file itself.
  auto second = TestComputers::shared().make(id + "-b", {}, rootFilesystemOf(id));
  try {
    second->create();
    ADD_FAILURE() << "a second machine opened the root filesystem";
  } catch (const Error& error) {
    EXPECT_NE(std::string(error.what()).find("in use"), std::string::npos) << error.what();
  }
  // The first machine's process already exists after create, without a start, and the refused one
  // must not have added another.
  EXPECT_EQ(qemuProcessesUsing(rootFilesystemOf(id)).size(), 1u);
  first->stop();
  // Stop is also called on the container whose create failed, and must cope with that.
  second->stop();
}

TEST(LifecycleTest, AMachineKilledFromOutsideMakesWaitFail) {
  SKIP_WITHOUT_GUEST();
  std::string id = TestComputers::shared().newId("killed");
  auto container = TestComputers::shared().make(id, {});
  container->create();
  container->start();
  auto pids = qemuProcessesUsing(rootFilesystemOf(id));
  ASSERT_EQ(pids.size(), 1u);
  // Hands the waiting thread's id to this one, which needs it to see when that thread blocks.
  std::promise<pid_t> waiter;
  auto waiting = std::async(std::launch::async, [&] {
    waiter.set_value(testsupport::currentThreadId());
    return container->wait();
  });
  // Killed only once the wait is under way, so that it is the waiting call that must fail.
  EXPECT_TRUE(testsupport::waitUntilBlocked(waiter.get_future().get(), 30s));
  ::kill(pids[0], SIGKILL);
  ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
  // get() rethrows what the waiting call threw in its own thread.
  EXPECT_THROW(waiting.get(), Error);
  container->stop();
}

TEST(ManagerTest, RefusesResourcesNoMachineCanHave) {
  SKIP_WITHOUT_GUEST();
  struct Case {
    int64_t cpus;
    uint64_t containerMemory;
    uint64_t machineMemory;
    const char* expected;
  } cases[] = {
      {0, 256ull << 20, 384ull << 20, "processor count 0"},
      {-3, 256ull << 20, 384ull << 20, "processor count -3"},
      {1, UINT64_MAX - 5, 5, "too large"},
  };
  for (const Case& c : cases) {
    std::string id = TestComputers::shared().newId("bad");
    try {
      Resources resources{c.cpus, c.machineMemory};
      // These values are refused by the manager itself, so no container exists afterwards and
      // there is nothing to stop.
      TestComputers::shared().manager().create(
          id, TestComputers::shared().busybox(), RootFilesystem{std::nullopt, 64ull << 20}, true,
          resources, [&](ContainerConfig& config) { config.memoryBytes = c.containerMemory; });
      ADD_FAILURE() << c.expected << ": accepted";
    } catch (const Error& error) {
      EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos) << error.what();
    }
  }
}

TEST(ManagerTest, SizesQemuRefusesFailTheCreateWithItsReason) {
  SKIP_WITHOUT_GUEST();
  std::string id = TestComputers::shared().newId("huge");
  auto container = TestComputers::shared().manager().create(
      id, TestComputers::shared().busybox(), RootFilesystem{std::nullopt, 64ull << 20}, true,
      Resources{100000, 256ull << 20}, {});
  try {
    // The manager lets 100000 processors through; the refusal comes when create launches QEMU, and
    // its message must name the container.
    container->create();
    ADD_FAILURE() << "qemu took 100000 processors";
  } catch (const Error& error) {
    EXPECT_NE(std::string(error.what()).find(id), std::string::npos) << error.what();
  }
  EXPECT_TRUE(qemuProcessesUsing(rootFilesystemOf(id)).empty());
  // A failed create must give back the disk lock as well as the process.
  EXPECT_NO_THROW(RootFilesystemLock{rootFilesystemOf(id)}) << "the disk stayed locked";
}

TEST(ManagerTest, TheConfigurationSeesTheInterfaceAndRemoveDeletesTheFolder) {
  SKIP_WITHOUT_GUEST();
  std::string id = TestComputers::shared().newId("remove");
  std::vector<NetworkInterface> seen;
  auto container = TestComputers::shared().manager().create(
      id, TestComputers::shared().busybox(), RootFilesystem{std::nullopt, 64ull << 20}, true,
      Resources{1, 384ull << 20}, [&](ContainerConfig& config) { seen = config.interfaces; });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].ipv4(), "10.0.2.15");
  EXPECT_TRUE(fs::is_regular_file(rootFilesystemOf(id)));
  auto& network = dynamic_cast<UserModeNetwork&>(TestComputers::shared().manager().network());
  // Asking again for the same id returns the existing allocation, so equal addresses show that the
  // manager had made it.
  ASSERT_EQ(network.allocate(id).macAddress, seen[0].macAddress) << "not allocated by the manager";
  // Counted after the allocate above, so that the difference of one comes from remove alone.
  size_t allocations = network.allocationCount();
  TestComputers::shared().manager().remove(id);
  EXPECT_FALSE(fs::exists(rootFilesystemOf(id).parent_path()));
  EXPECT_EQ(network.allocationCount(), allocations - 1) << "the allocation stayed";
  // Removal can be repeated: an id that is already gone is not an error.
  EXPECT_NO_THROW(TestComputers::shared().manager().remove(id)) << "removing twice";
}

TEST(ManagerTest, IdentifiersThatAreNotOnePathComponentAreRefused) {
  SKIP_WITHOUT_GUEST();
  // The id becomes a folder name under containers, and remove deletes that folder; ".." would
  // point at the store's own folder. A space is refused too, although it does not split the path.
  for (const char* id : {"", ".", "..", "a/b", "../escape", "x y"}) {
    EXPECT_THROW(TestComputers::shared().manager().remove(id), Error) << id;
    EXPECT_THROW(TestComputers::shared().manager().create(id, TestComputers::shared().busybox(),
                                                          RootFilesystem{}, false, Resources{}, {}),
                 Error)
        << id;
  }
}

}  // namespace
}  // namespace runtime::testing
