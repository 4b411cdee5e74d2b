// Mounts a built root filesystem with the running kernel's own ext4 driver, where the test may
// (root, with a free loop device), to see the files as the guest will: then writes into it and
// has e2fsck check it again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "Ext4Inspector.h"
#include "TarLayerWriter.h"
#include "runtime/rootfs/Ext4Builder.h"
#include "tests/support/FileContents.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using rootfs_test::Ext4Inspector;
using rootfs_test::runCommand;
using rootfs_test::TarLayerWriter;

using testsupport::readFile;

class Ext4MountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0)
      GTEST_SKIP() << "mounting needs root";
    std::filesystem::create_directories(folder_ / "mnt");
    // Whether this machine lets the test mount at all is asked with a filesystem mke2fs made,
    // so that a refusal of ours is never taken for a missing loop device.
    std::filesystem::path probe = folder_ / "probe.ext4";
    auto made = runCommand("mke2fs -q -F -t ext4 '" + probe.string() + "' 8M");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    auto probed =
        runCommand("mount -o loop '" + probe.string() + "' '" + (folder_ / "mnt").string() + "'");
    if (probed.exitCode != 0)
      GTEST_SKIP() << "this machine cannot mount a loop device: " << probed.output;
    mounted_ = true;
    unmount();
  }
  void TearDown() override {
    // Unmounted before the folder goes.
    if (mounted_)
      runCommand("umount '" + (folder_ / "mnt").string() + "'");
  }

  void mount(const std::filesystem::path& image) {
    auto result =
        runCommand("mount -o loop '" + image.string() + "' '" + (folder_ / "mnt").string() + "'");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    mounted_ = true;
  }
  void unmount() {
    auto result = runCommand("umount '" + (folder_ / "mnt").string() + "'");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    mounted_ = false;
  }

  testsupport::TemporaryFolder temporary_{"ext4-mount"};
  const std::filesystem::path folder_ = temporary_.path();
  bool mounted_ = false;
};

TEST_F(Ext4MountTest, KernelSeesTheLayersAndWritesIntoTheFilesystem) {
  {
    TarLayerWriter lower(folder_ / "lower");
    lower.file("etc/passwd", "root:x:0:0::/root:/bin/sh\n");
    lower.file("usr/bin/tool", "tool",
               {.mode = 04755, .uid = 0, .gid = 0, .mtime = 1, .xattrs = {}});
    lower.file("old/future", "f",
               {.mode = 0644, .uid = 0, .gid = 0, .mtime = 4102444800, .xattrs = {}});
    lower.file("old/past", "p", {.mode = 0644, .uid = 0, .gid = 0, .mtime = -86400, .xattrs = {}});
    lower.file(
        "home/user/notes", "n",
        {.mode = 0600, .uid = 1000, .gid = 1000, .mtime = 1, .xattrs = {{"user.origin", "lower"}}});
    for (int index = 0; index < 2000; ++index)
      lower.file("many/entry-" + std::to_string(index), "");
  }
  {
    TarLayerWriter upper(folder_ / "upper");
    upper.hardlink("usr/bin/tool-alias", "usr/bin/tool");
    upper.symlink("bin", "usr/bin");
    upper.special("dev/null", 'c', 1, 3,
                  {.mode = 0666, .uid = 0, .gid = 0, .mtime = 1, .xattrs = {}});
    upper.file("many/.wh.entry-7", "");
  }
  std::filesystem::path image = folder_ / "rootfs.ext4";
  runtime::buildExt4(
      image, 256ull << 20,
      {{folder_ / "lower", "application/vnd.oci.image.layer.v1.tar+gzip", "sha256:l"},
       {folder_ / "upper", "application/vnd.oci.image.layer.v1.tar+gzip", "sha256:u"}});
  mount(image);
  std::filesystem::path root = folder_ / "mnt";

  EXPECT_EQ(readFile(root / "etc/passwd"), "root:x:0:0::/root:/bin/sh\n");
  EXPECT_EQ(readFile(root / "bin/tool"), "tool");
  struct stat tool {
  }, alias{}, notes{}, null{}, future{}, past{};
  ASSERT_EQ(::stat((root / "usr/bin/tool").c_str(), &tool), 0);
  ASSERT_EQ(::stat((root / "usr/bin/tool-alias").c_str(), &alias), 0);
  EXPECT_EQ(tool.st_ino, alias.st_ino);
  EXPECT_EQ(tool.st_nlink, 2u);
  EXPECT_EQ(tool.st_mode & 07777, 04755u);
  ASSERT_EQ(::stat((root / "home/user/notes").c_str(), &notes), 0);
  EXPECT_EQ(notes.st_uid, 1000u);
  EXPECT_EQ(notes.st_mode & 07777, 0600u);
  char origin[16] = {};
  EXPECT_EQ(::getxattr((root / "home/user/notes").c_str(), "user.origin", origin, sizeof origin),
            5);
  EXPECT_STREQ(origin, "lower");
  ASSERT_EQ(::stat((root / "dev/null").c_str(), &null), 0);
  EXPECT_TRUE(S_ISCHR(null.st_mode));
  EXPECT_EQ(major(null.st_rdev), 1u);
  EXPECT_EQ(minor(null.st_rdev), 3u);
  ASSERT_EQ(::stat((root / "old/future").c_str(), &future), 0);
  EXPECT_EQ(future.st_mtime, 4102444800);
  ASSERT_EQ(::stat((root / "old/past").c_str(), &past), 0);
  EXPECT_EQ(past.st_mtime, -86400);
  EXPECT_FALSE(std::filesystem::exists(root / "many/entry-7"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root / "many"),
                          std::filesystem::directory_iterator()),
            1999);

  // The kernel writes into what was built: new files in a large folder, a new folder.
  for (int index = 0; index < 500; ++index) {
    std::ofstream(root / "many" / ("added-" + std::to_string(index))) << index;
  }
  std::filesystem::create_directories(root / "var/lib/new");
  std::ofstream(root / "var/lib/new/data") << std::string(1 << 20, 'd');
  std::filesystem::remove(root / "etc/passwd");
  unmount();

  auto checked = Ext4Inspector(image).check();
  EXPECT_EQ(checked.exitCode, 0) << checked.output;
}

// The superblock copy at the start of the second block group, as bytes.
std::string backupSuperblock(const std::filesystem::path& image) {
  std::ifstream file(image, std::ios::binary);
  char primary[1024];
  file.seekg(1024).read(primary, sizeof primary);
  uint32_t logBlockSize, blocksPerGroup;
  std::memcpy(&logBlockSize, primary + 24, 4);
  std::memcpy(&blocksPerGroup, primary + 32, 4);
  std::string copy(1024, '\0');
  file.seekg(static_cast<std::streamoff>(blocksPerGroup) << (10 + logBlockSize))
      .read(copy.data(), 1024);
  return copy;
}

// A built filesystem is complete: the kernel's first mount finds nothing to fill in, where an
// unset figure had it rewrite every backup superblock on each computer's first start.
TEST_F(Ext4MountTest, FirstMountLeavesTheBackupSuperblocksAlone) {
  {
    TarLayerWriter layer(folder_ / "layer");
    layer.file("etc/hostname", "box\n");
  }
  std::filesystem::path image = folder_ / "rootfs.ext4";
  runtime::buildExt4(
      image, 1ull << 30,
      {{folder_ / "layer", "application/vnd.oci.image.layer.v1.tar+gzip", "sha256:l"}});
  std::string built = backupSuperblock(image);
  mount(image);
  unmount();
  EXPECT_TRUE(backupSuperblock(image) == built);
  auto checked = Ext4Inspector(image).check();
  EXPECT_EQ(checked.exitCode, 0) << checked.output;
}

}  // namespace
