#include "runtime/rootfs/MetadataCache.h"

// The error-table header declares C functions without saying so.
extern "C" {
#include <et/com_err.h>
}
#include <ext2fs/ext2fs.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "tests/support/FileContents.h"
#include "tests/support/RandomBytes.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using runtime::rootfs::forgetCachedBlocks;
using runtime::rootfs::metadataCacheManager;

constexpr int blockSize = 4096;
// More blocks than the cache keeps, so that it writes and forgets everything on the way.
constexpr unsigned long long fileBlocks = 2048;

class MetadataCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(file_).close();
    std::filesystem::resize_file(file_, fileBlocks * blockSize);
    expected_.assign(fileBlocks * blockSize, '\0');
    ASSERT_EQ(metadataCacheManager()->open(file_.c_str(), IO_FLAG_RW, &channel_), 0);
    ASSERT_EQ(io_channel_set_blksize(channel_, blockSize), 0);
  }
  void TearDown() override {
    if (channel_)
      io_channel_close(channel_);
  }

  // Writes `count` blocks of fresh bytes at `block` through the channel.
  void write(unsigned long long block, int count, unsigned seed) {
    std::string bytes = testsupport::randomBytes(static_cast<size_t>(count) * blockSize, seed);
    ASSERT_EQ(io_channel_write_blk64(channel_, block, count, bytes.data()), 0);
    expected_.replace(block * blockSize, bytes.size(), bytes);
  }

  void expectReadsBack(unsigned long long block, int count) {
    std::string read(static_cast<size_t>(count) * blockSize, '\0');
    ASSERT_EQ(io_channel_read_blk64(channel_, block, count, read.data()), 0);
    EXPECT_TRUE(read == expected_.substr(block * blockSize, read.size()))
        << "blocks from " << block << " read back differently";
  }

  void closeAndExpectTheFile() {
    ASSERT_EQ(io_channel_close(channel_), 0);
    channel_ = nullptr;
    EXPECT_TRUE(testsupport::readFile(file_) == expected_) << "the file holds other bytes";
  }

  testsupport::TemporaryFolder folder_{"metadata-cache"};
  std::filesystem::path file_ = folder_ / "image";
  std::string expected_;
  io_channel channel_ = nullptr;
};

TEST_F(MetadataCacheTest, WritesReachTheFileByCloseAndReadsSeeTheLatest) {
  // Single blocks scattered over the file, runs of several blocks, and a bulk run that goes to
  // the file at once; then some of each written again.
  unsigned seed = 1;
  for (unsigned long long block = 3; block < fileBlocks; block += 5)
    write(block, 1, seed++);
  write(100, 4, seed++);
  write(1500, 64, seed++);
  for (unsigned long long block = 8; block < fileBlocks; block += 35)
    write(block, 2, seed++);
  write(1510, 1, seed++);
  expectReadsBack(0, 16);
  expectReadsBack(1500, 64);
  expectReadsBack(fileBlocks - 16, 16);

  // Part of a block, as the library writes the superblock, lands on what the cache changed.
  std::string head = testsupport::randomBytes(1024, seed++);
  ASSERT_EQ(io_channel_write_blk64(channel_, 8, -1024, head.data()), 0);
  expected_.replace(8 * blockSize, head.size(), head);
  expectReadsBack(8, 1);

  // Blocks of another size, as the library switches to for the primary superblock.
  ASSERT_EQ(io_channel_set_blksize(channel_, 1024), 0);
  std::string super = testsupport::randomBytes(1024, seed++);
  ASSERT_EQ(io_channel_write_blk64(channel_, 1, -1024, super.data()), 0);
  expected_.replace(1024, super.size(), super);
  ASSERT_EQ(io_channel_set_blksize(channel_, blockSize), 0);
  expectReadsBack(0, 1);

  closeAndExpectTheFile();
}

TEST_F(MetadataCacheTest, ForgottenBlocksAreNeitherReadNorWrittenBackOverNewerBytes) {
  write(40, 1, 1);
  write(41, 1, 2);
  expectReadsBack(40, 2);
  ASSERT_EQ(forgetCachedBlocks(channel_), 0);
  // The changes are in the file at once.
  EXPECT_TRUE(testsupport::readFile(file_).substr(40 * blockSize, 2 * blockSize) ==
              expected_.substr(40 * blockSize, 2 * blockSize));

  // Content then written past the channel, as file content is.
  std::string content = testsupport::randomBytes(2 * blockSize, 3);
  int fd = ::open(file_.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, content.data(), content.size(), 40 * blockSize),
            static_cast<ssize_t>(content.size()));
  ::close(fd);
  expected_.replace(40 * blockSize, content.size(), content);

  expectReadsBack(40, 2);
  closeAndExpectTheFile();
}

}  // namespace
