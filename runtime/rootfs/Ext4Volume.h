#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "runtime/rootfs/AlignedBuffer.h"
#include "runtime/rootfs/InodeAttributes.h"

namespace runtime::rootfs {

class ContentWriter;

// One name in a folder as it is written to disk.
struct FolderEntry {
  std::string name;
  uint32_t inode = 0;
  uint32_t mode = 0;  // only the file type bits matter
};

// A freshly formatted ext4 filesystem inside a file, written without mounting it. Inodes are
// handed out first and written once their content is known; folders are written last, when
// every name in them is known. Not thread-safe. Every failure is thrown as runtime::Error with a
// short reason ("No space left on device"); callers add which path it concerns.
class Ext4Volume {
 public:
  // Formats `file` (which must exist, holding zeros, at least `sizeBytes` long) the way
  // `mke2fs -t ext4` would: 4 KiB blocks, 256-byte inodes, one inode per 16 KiB, flex_bg,
  // extents, 64bit, metadata checksums and a journal.
  static std::unique_ptr<Ext4Volume> format(const std::filesystem::path& file, uint64_t sizeBytes);

  ~Ext4Volume();
  Ext4Volume(const Ext4Volume&) = delete;
  Ext4Volume& operator=(const Ext4Volume&) = delete;

  static constexpr uint32_t rootInode = 2;

  // Reserves an inode, near `parent` where there is room.
  uint32_t allocateInode(uint32_t parent, bool folder);

  // Writes a regular file's inode and content. Blocks that hold only zeros become holes.
  void writeRegularFile(uint32_t inode, const InodeAttributes& attributes, uint64_t size,
                        ContentSource& content);
  void writeSymlink(uint32_t inode, const InodeAttributes& attributes, const std::string& target);
  // Character and block devices, FIFOs and sockets (the device numbers matter only for devices).
  void writeSpecialFile(uint32_t inode, const InodeAttributes& attributes, uint32_t major,
                        uint32_t minor);
  // Writes a folder with "." and ".." and the given entries, at least `minimumBlocks` long.
  void writeFolder(uint32_t inode, uint32_t parent, const InodeAttributes& attributes,
                   const std::vector<FolderEntry>& entries, uint32_t linkCount,
                   uint32_t minimumBlocks = 0);

  void setLinkCount(uint32_t inode, uint32_t linkCount);

  // Gives back an inode and everything it holds. A folder's inode is never written before the
  // end, so only its number is given back.
  void releaseInode(uint32_t inode, bool folder);

  // Writes the remaining metadata and closes the filesystem (the caller syncs the file).
  void close();

 private:
  struct Run {
    uint64_t logical;
    uint64_t physical;
    uint64_t length;
  };
  struct Handle;

  Ext4Volume(std::unique_ptr<Handle> handle, const std::filesystem::path& file);

  void beginContent();
  void appendContent(uint64_t offset, const char* data, size_t size);
  // Writes the block begun, its end filled with zeros.
  void flushContent();
  // Writes whole blocks of content from their first logical block on, leaving out blocks of
  // zeros where they become holes.
  void writeContent(uint64_t firstLogical, const char* data, uint64_t blocks);
  void writeBlocks(uint64_t logical, const char* data, uint64_t count);
  void queueWrite(uint64_t physical, const char* data, uint64_t count);
  // Hands gathered content to the writer; finishWrites() also waits until it is in the file.
  void flushWrites();
  void finishWrites();
  std::pair<uint64_t, uint64_t> allocateBlocks(uint64_t wanted);
  void writeInode(uint32_t inode, const InodeAttributes& attributes, uint64_t size,
                  uint32_t linkCount, const std::vector<Run>& runs, uint64_t dataBlocks,
                  const void* inlineBlock, size_t inlineSize);
  void writeExtendedAttributes(uint32_t inode, const InodeAttributes& attributes);

  std::unique_ptr<Handle> handle_;
  uint32_t blockSize_ = 0;
  uint64_t allocationGoal_ = 0;
  // The file being written: the block begun, copied until it is whole (whole blocks go straight
  // from the caller's bytes), and where its blocks went.
  AlignedBuffer window_;
  uint64_t windowStart_ = 0;
  size_t windowFill_ = 0;
  bool skipZeroBlocks_ = true;
  std::vector<Run> runs_;
  uint64_t dataBlocks_ = 0;
  // Consecutive blocks of consecutive small files, gathered in the writer's buffer into one write.
  std::unique_ptr<ContentWriter> writer_;
  uint64_t pendingStart_ = 0;
  uint64_t pendingCount_ = 0;
};

}  // namespace runtime::rootfs
