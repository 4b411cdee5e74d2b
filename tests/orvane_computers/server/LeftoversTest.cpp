// What a service killed outright leaves behind, and what the next start on its root removes; and
// who may read what the service keeps under its root. Real program, real computers.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "ServerProcess.h"
#include "tests/support/ScopedUmask.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The identity of a process's network namespace; 0 when it is gone.
ino_t networkNamespaceOf(pid_t pid) {
  struct stat info {};
  std::string path = "/proc/" + std::to_string(pid) + "/ns/net";
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Processes in the network namespace `identity`, by their command names.
std::vector<std::string> processesInNamespace(ino_t identity) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    if (networkNamespaceOf(std::stoi(name)) != identity)
      continue;
    std::ifstream comm(entry.path() / "comm");
    std::string command;
    std::getline(comm, command);
    found.push_back(name + " " + command);
  }
  return found;
}

// Waits (bounded) until `condition` holds; false when it never did.
template <typename Condition>
bool eventually(Condition condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::vector<std::string> namesIn(const fs::path& folder, const std::string& prefix) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    if (entry.path().filename().string().starts_with(prefix))
      names.push_back(entry.path().filename());
  return names;
}

// A sparse file named as a root filesystem that a killed build left half written.
void leavePartialFile(const fs::path& file) {
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0) << file;
  ASSERT_EQ(ftruncate(fd, off_t(16) << 30), 0);
  close(fd);
}

class Leftovers : public testing::Test {
 protected:
  void SetUp() override {
    if (std::string missing = missingRuntimePieces(); !missing.empty())
      GTEST_SKIP() << missing;
    root = folder.path() / "root";
    fs::path layout = makeBusyboxImage(folder.path(), testImage);
    ProgramRun load = loadImage(root, layout);
    ASSERT_EQ(load.status, 0) << load.err;
  }

  // A started computer of `server`; its identifier.
  static std::string startedComputer(const ServeProcess& server) {
    json created = server.request(
        {{"op", "create"}, {"image", testImage}, {"memoryBytes", 256ull << 20}, {"cpus", 1}});
    EXPECT_EQ(created["ok"], true) << created;
    std::string id = created["result"]["record"]["id"];
    json started = server.request({{"op", "start"}, {"id", id}});
    EXPECT_EQ(started["ok"], true) << started;
    return id;
  }

  // The modes under the root are the service's own choice, not the mask's.
  testsupport::ScopedUmask usualMask{022};
  TemporaryFolder folder;
  fs::path root;
};

}  // namespace

TEST_F(Leftovers, AKilledServiceOnTheUserModeNetworkLeavesNoProcess) {
  std::vector<std::string> arguments = {"serve",
                                        "--root",
                                        root.string(),
                                        "--kernel",
                                        quickestGuestKernel().string(),
                                        "--socket",
                                        (folder.path() / "s.sock").string()};
  fs::path program = testsupport::computersProgram();
  if (geteuid() == 0) {
    // Without the right to make the bridge, as a desktop user's service.
    arguments.insert(arguments.begin(), {"--bounding-set=-net_admin", program.string()});
    program = "/usr/bin/setpriv";
  }
  ServeProcess server(arguments, folder.path() / "s.sock", {}, program);
  startedComputer(server);
  std::vector<pid_t> machines = processesMentioning(root.string());
  std::erase(machines, server.pid());
  ASSERT_EQ(machines.size(), 1u) << "one qemu for the computer";
  // slirp4netns names the namespace it serves by qemu's process.
  const std::string uplinkMark = "/proc/" + std::to_string(machines[0]) + "/ns/user";
  ASSERT_EQ(processesMentioning(uplinkMark).size(), 1u) << "no slirp4netns for the computer";

  EXPECT_EQ(server.stop(SIGKILL), 128 + SIGKILL);
  EXPECT_TRUE(eventually([&] {
    return processesMentioning(root.string()).empty() && processesMentioning(uplinkMark).empty();
  })) << "the machine or its slirp4netns outlived the service";
}

TEST_F(Leftovers, AStartOnTheRootOfAKilledServiceRemovesWhatItLeft) {
  std::string id;
  {
    ServeProcess server(root, folder.path() / "s.sock");
    const ino_t ownNamespace = networkNamespaceOf(getpid());
    const ino_t serverNamespace = networkNamespaceOf(server.pid());
    id = startedComputer(server);
    ASSERT_FALSE(processesMentioning((root / "containers" / id).string()).empty())
        << "no qemu for the computer";
    leavePartialFile(root / "containers" / id / ".rootfs.ext4.partial-Kx81Qa");
    leavePartialFile(root / ".initfs.ext4.partial-p0Zr2c");

    EXPECT_EQ(server.stop(SIGKILL), 128 + SIGKILL);
    // The machine and, where the service made a bridge network, its DNS forwarder end with it.
    EXPECT_TRUE(eventually([&] { return processesMentioning(root.string()).empty(); }))
        << "a process started by the service outlived it";
    if (serverNamespace != ownNamespace) {
      std::vector<std::string> left;
      EXPECT_TRUE(eventually([&] {
        left = processesInNamespace(serverNamespace);
        return left.empty();
      })) << "left in the service's network namespace: "
          << testing::PrintToString(left);
    }
  }
  EXPECT_EQ(namesIn(root / "run", "vm-").size(), 1u) << "the killed machine's folder";
  EXPECT_TRUE(fs::exists(root / "containers" / id / "rootfs.ext4"));

  ServeProcess next(root, folder.path() / "s.sock");
  EXPECT_EQ(namesIn(root / "run", "vm-"), std::vector<std::string>{});
  EXPECT_EQ(namesIn(root / "containers" / id, ".rootfs.ext4.partial-"), std::vector<std::string>{});
  EXPECT_EQ(namesIn(root, ".initfs.ext4.partial-"), std::vector<std::string>{});
  // The computer's finished disk stays, and boots again.
  EXPECT_TRUE(fs::exists(root / "containers" / id / "rootfs.ext4"));
  json started = next.request({{"op", "start"}, {"id", id}});
  EXPECT_EQ(started["result"]["running"], true) << started;
  EXPECT_EQ(next.stop(SIGTERM), 0);
  // A clean stop leaves no socket folder either: with a long root it lies outside, in
  // $XDG_RUNTIME_DIR or /tmp, where no later start on this root would look for it.
  EXPECT_FALSE(fs::exists(root / "run")) << "the machines' socket folder outlived a clean stop";
}

TEST_F(Leftovers, EverythingUnderTheRootIsTheOwnersAlone) {
  ServeProcess server(root, folder.path() / "s.sock");
  std::string id = startedComputer(server);
  ASSERT_TRUE(fs::exists(root / "containers" / id / "console.log"));
  ASSERT_TRUE(fs::exists(root / "images" / "references.json"));

  std::vector<std::string> wrong;
  auto check = [&](const fs::path& path, fs::file_type type) {
    struct stat info {};
    ASSERT_EQ(lstat(path.c_str(), &info), 0) << path;
    mode_t wanted = type == fs::file_type::directory ? 0700 : 0600;
    if ((info.st_mode & 07777) != wanted) {
      char mode[8];
      snprintf(mode, sizeof mode, "%04o", info.st_mode & 07777);
      wrong.push_back(path.string() + " " + mode);
    }
  };
  check(root, fs::file_type::directory);
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    fs::file_type type = entry.symlink_status().type();
    if (type == fs::file_type::directory || type == fs::file_type::regular)
      check(entry.path(), type);
  }
  EXPECT_EQ(wrong, std::vector<std::string>{});
}
