// The choices made before a machine with shared folders starts: which user qemu writes them as,
// and how many fit. No machine boots here.

#include "runtime/vm/SharedFolders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "runtime/Error.h"
#include "runtime/vm/QemuMachine.h"
#include "tests/support/TemporaryFolder.h"

namespace runtime::vm {
namespace {

namespace fs = std::filesystem;

class SharedFoldersTest : public ::testing::Test {
 protected:
  // A folder below the test's own, owned by `owner` where the test may give it one.
  fs::path folderOf(const std::string& name, uid_t owner) {
    fs::path path = temporary.path() / name;
    fs::create_directories(path);
    if (::geteuid() == 0 && ::chown(path.c_str(), owner, owner) != 0) {
      ADD_FAILURE() << "chown " << path;
    }
    return path;
  }

  testsupport::TemporaryFolder temporary{"shared-folders"};
};

TEST_F(SharedFoldersTest, QemuWritesTheSharesAsTheirOwner) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "only root can give a folder to another user";
  }
  const fs::path root = folderOf("root", 0);
  const fs::path nobody = folderOf("nobody", 65534);
  const fs::path other = folderOf("other", 1234);
  struct Case {
    std::vector<SharedFolder> shares;
    std::optional<std::string> writer;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{{"s0", root, false}}, std::nullopt},  // the service's own user already
      {{{"s0", nobody, false}}, "65534:65534"},
      // Read-only shares take no writes: their owners do not matter.
      {{{"s0", nobody, true}}, std::nullopt},
      {{{"s0", other, true}, {"s1", nobody, false}, {"s2", nobody, false}}, "65534:65534"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shareWriter(c.shares), c.writer) << c.shares.size() << " shares";
  }

  try {
    shareWriter({{"s0", nobody, false}, {"s1", root, false}});
    ADD_FAILURE() << "writable shares of two users were accepted";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()),
              "virtual machine: the writable shared folders \"" + nobody.string() +
                  "\" (user 65534) and \"" + root.string() +
                  "\" (user 0) belong to different users; a computer writes all its shares as "
                  "one user");
  }
}

TEST_F(SharedFoldersTest, NoShareIsEverMountedWithTheGuestsOwnersAndModes) {
  std::vector<std::string> arguments =
      sharedFolderArguments({{"s0", "/a", false}, {"s1", "/b,c", true}});
  EXPECT_EQ(arguments, (std::vector<std::string>{
                           "-fsdev", "local,id=fs0,path=/a,security_model=mapped-xattr", "-device",
                           "virtio-9p-device,fsdev=fs0,mount_tag=s0", "-fsdev",
                           "local,id=fs1,path=/b,,c,security_model=mapped-xattr,readonly=on",
                           "-device", "virtio-9p-device,fsdev=fs1,mount_tag=s1"}));
}

TEST_F(SharedFoldersTest, MoreSharesThanTheMachineHasRoomForFailBeforeQemuStarts) {
  QemuMachineConfig config;
  for (const char* file : {"kernel", "initfs.ext4", "rootfs.ext4"}) {
    std::ofstream(temporary.path() / file) << "x";
  }
  config.kernel = temporary.path() / "kernel";
  config.initFilesystem = temporary.path() / "initfs.ext4";
  config.rootFilesystem = temporary.path() / "rootfs.ext4";
  config.qemu = "/nonexistent/qemu";  // never reached
  config.networkCards.push_back({"user", "02:00:00:00:00:01"});
  for (int i = 0; i < 5; ++i) {
    config.sharedFolders.push_back({"share" + std::to_string(i), temporary.path(), false});
  }
  try {
    QemuMachine::launch(config);
    ADD_FAILURE() << "a machine with five shares and a network card was started";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()),
              "virtual machine: 5 shared folders and 1 network cards do not fit: the machine has "
              "room for 5 of them together");
  }
}

}  // namespace
}  // namespace runtime::vm
