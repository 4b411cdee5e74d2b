/*
 * Makes an ext4 filesystem in a file and fills it along two ways: libext2fs writes the metadata, a
 * ContentWriter the content blocks. Content passes through appendContent(), writeContent(),
 * writeBlocks() and queueWrite(), leaving in runs_ and dataBlocks_ where it landed, which
 * writeInode() turns into extents. That state serves one file at a time: beginContent() resets it,
 * and the window must be flushed before the inode is written. format() makes the volume, and
 * close() must end it, since bitmaps, group descriptors and superblock are complete in the file
 * only then.
 */
#include "runtime/rootfs/Ext4Volume.h"

// The error-table header declares C functions without saying so.
extern "C" {
#include <et/com_err.h>
}
#include <ext2fs/ext2fs.h>
#include <ext2fs/ext3_extents.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>

#include "runtime/Error.h"
#include "runtime/rootfs/ContentWriter.h"
#include "runtime/rootfs/MetadataCache.h"

namespace runtime::rootfs {
namespace {

constexpr uint32_t blockSizeLog = 2;  // 1024 << 2 = 4096 bytes
constexpr uint32_t blockSize = 1024u << blockSizeLog;
// One inode for every four blocks: 1 GiB gives 65536 inodes.
constexpr uint64_t bytesPerInode = 16384;
constexpr uint16_t inodeSize = 256;
constexpr uint64_t minimumSize = 8ull << 20;
// The longest run one initialised extent can describe.
constexpr uint64_t maxExtentLength = 32768;
// Extents logical block numbers are 32 bits wide.
constexpr uint64_t maxFileBytes = (uint64_t{1} << 32) * blockSize;
// The largest write gathered from small pieces.
constexpr size_t gatheredWriteBytes = 2u << 20;
// The inode fields past the original 128 bytes, among them nanoseconds, epoch bits and creation
// time. What is left of the 256 bytes after them can hold small extended attributes.
constexpr uint16_t extraInodeSize = sizeof(ext2_inode_large) - EXT2_GOOD_OLD_INODE_SIZE;

std::once_flag errorTablesOnce;

// Gives a full filesystem the system's own text, "No space left on device", whether blocks, inodes
// or attribute room ran out; other codes keep the library's message.
std::string reason(errcode_t code) {
  if (code == EXT2_ET_BLOCK_ALLOC_FAIL || code == EXT2_ET_INODE_ALLOC_FAIL ||
      code == EXT2_ET_EA_NO_SPACE) {
    return std::strerror(ENOSPC);
  }
  return error_message(code);
}

void check(errcode_t code, const std::string& what) {
  if (code)
    throw Error(what + ": " + reason(code));
}

// Splits a time into the 32-bit seconds and the extra word, nanoseconds above two epoch bits. For
// 2147483648 s and 5 ns, `low` read as signed is -2147483648, the difference is 2^32, so the epoch
// is 1 and `extra` is 5 * 4 + 1 = 21. For -1 s the epoch is 0.
void encodeTime(const Timestamp& time, __u32& low, __u32& extra) {
  low = static_cast<__u32>(time.seconds);
  // The two epoch bits carry the seconds beyond the signed 32-bit range.
  int64_t epoch = (time.seconds - static_cast<int32_t>(low)) >> 32;
  extra = static_cast<__u32>(epoch & 3) | (std::min<uint32_t>(time.nanoseconds, 999999999) << 2);
}

// The type code a folder entry stores beside the inode number, so that listing a folder need not
// read each inode.
int fileTypeOf(uint32_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG:
      return EXT2_FT_REG_FILE;
    case S_IFDIR:
      return EXT2_FT_DIR;
    case S_IFLNK:
      return EXT2_FT_SYMLINK;
    case S_IFCHR:
      return EXT2_FT_CHRDEV;
    case S_IFBLK:
      return EXT2_FT_BLKDEV;
    case S_IFIFO:
      return EXT2_FT_FIFO;
    case S_IFSOCK:
      return EXT2_FT_SOCK;
    default:
      return EXT2_FT_UNKNOWN;
  }
}

void fillRandom(void* buffer, size_t size) {
  auto* bytes = static_cast<char*>(buffer);
  while (size > 0) {
    // getrandom() may give fewer bytes than asked or be interrupted by a signal, hence the loop.
    ssize_t got = getrandom(bytes, size, 0);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      throw systemError("read random bytes");
    }
    bytes += got;
    size -= static_cast<size_t>(got);
  }
}

// Linux refuses other namespaces (EOPNOTSUPP), so an unpacker running on it never keeps them
// either; the library would store them under a name the kernel never shows.
bool kernelKnows(const std::string& name) {
  for (std::string_view prefix : {"user.", "trusted.", "security."}) {
    // The length test refuses a bare prefix such as "user.", which names no attribute.
    if (name.starts_with(prefix) && name.size() > prefix.size())
      return true;
  }
  return name == "system.posix_acl_access" || name == "system.posix_acl_default";
}

// Reads a whole block, so a shorter piece must be padded before it comes here.
bool isZeroBlock(const char* block) {
  static const char zeros[blockSize] = {};
  return std::memcmp(block, zeros, blockSize) == 0;
}

}  // namespace

// Owns the library's filesystem until close() sets `fs` to null. When a build is given up,
// ext2fs_free() releases it without the flush that ext2fs_close2() does.
struct Ext4Volume::Handle {
  ext2_filsys fs = nullptr;
  ~Handle() {
    if (fs)
      ext2fs_free(fs);
  }
};

// The writer opens the file for itself, so content and metadata reach it through separate
// descriptors. finishWrites() and forgetCachedBlocks() keep the two from overwriting each other
// when blocks change hands.
Ext4Volume::Ext4Volume(std::unique_ptr<Handle> handle, const std::filesystem::path& file)
    : handle_(std::move(handle)),
      blockSize_(blockSize),
      window_(blockSize),
      writer_(std::make_unique<ContentWriter>(file, gatheredWriteBytes)) {
  allocationGoal_ = handle_->fs->super->s_first_data_block;
}

Ext4Volume::~Ext4Volume() = default;

std::unique_ptr<Ext4Volume> Ext4Volume::format(const std::filesystem::path& file,
                                               uint64_t sizeBytes) {
  // The error table is shared by the whole process, while volumes may be formatted on several
  // threads at once.
  std::call_once(errorTablesOnce, [] { initialize_ext2_error_table(); });
  if (sizeBytes < minimumSize) {
    throw Error("a filesystem of " + std::to_string(sizeBytes) +
                " bytes is too small: ext4 needs at least " + std::to_string(minimumSize) +
                " bytes");
  }
  // Rounds down: bytes beyond the last whole block stay unused.
  uint64_t blocks = sizeBytes / blockSize;

  struct ext2_super_block parameters;
  std::memset(&parameters, 0, sizeof parameters);
  ext2fs_blocks_count_set(&parameters, blocks);
  // Reserves a twentieth of the blocks for privileged processes: 102 of the 2048 blocks of an 8
  // MiB filesystem.
  ext2fs_r_blocks_count_set(&parameters, blocks / 20);
  parameters.s_log_block_size = blockSizeLog;
  parameters.s_rev_level = EXT2_DYNAMIC_REV;
  parameters.s_inode_size = inodeSize;
  // Inode numbers are 32 bits wide, so the count is capped for very large files.
  parameters.s_inodes_count = static_cast<__u32>(
      std::min<uint64_t>(sizeBytes / bytesPerInode, std::numeric_limits<uint32_t>::max() - 1));
  // A power of two: 16 block groups share each flexible group.
  parameters.s_log_groups_per_flex = 4;
  parameters.s_desc_size = EXT2_MIN_DESC_SIZE_64BIT;
  parameters.s_min_extra_isize = extraInodeSize;
  parameters.s_want_extra_isize = extraInodeSize;
  parameters.s_default_mount_opts = EXT2_DEFM_XATTR_USER | EXT2_DEFM_ACL;
  // The journal is not among these features: the library sets its flag when the journal inode is
  // added below.
  parameters.s_feature_compat = EXT2_FEATURE_COMPAT_EXT_ATTR | EXT2_FEATURE_COMPAT_RESIZE_INODE |
                                EXT2_FEATURE_COMPAT_DIR_INDEX;
  parameters.s_feature_incompat = EXT2_FEATURE_INCOMPAT_FILETYPE | EXT3_FEATURE_INCOMPAT_EXTENTS |
                                  EXT4_FEATURE_INCOMPAT_64BIT | EXT4_FEATURE_INCOMPAT_FLEX_BG;
  parameters.s_feature_ro_compat =
      EXT2_FEATURE_RO_COMPAT_SPARSE_SUPER | EXT2_FEATURE_RO_COMPAT_LARGE_FILE |
      EXT4_FEATURE_RO_COMPAT_HUGE_FILE | EXT4_FEATURE_RO_COMPAT_DIR_NLINK |
      EXT4_FEATURE_RO_COMPAT_EXTRA_ISIZE | EXT4_FEATURE_RO_COMPAT_METADATA_CSUM;

  auto handle = std::make_unique<Handle>();
  check(ext2fs_initialize(file.c_str(), EXT2_FLAG_64BITS, &parameters, metadataCacheManager(),
                          &handle->fs),
        "format " + file.string());
  ext2_filsys fs = handle->fs;
  struct ext2_super_block* super = fs->super;

  fillRandom(super->s_uuid, sizeof super->s_uuid);
  // Marks the random bytes as a version 4 UUID: 0xab becomes 0x4b here, and 0xff in byte 8 becomes
  // 0xbf.
  super->s_uuid[6] = static_cast<__u8>((super->s_uuid[6] & 0x0f) | 0x40);
  super->s_uuid[8] = static_cast<__u8>((super->s_uuid[8] & 0x3f) | 0x80);
  fillRandom(super->s_hash_seed, sizeof super->s_hash_seed);
  super->s_def_hash_version = EXT2_HASH_HALF_MD4;
  // Folder hashes depend on whether char is signed for name bytes above 127, so the superblock
  // records which kind this platform has.
  super->s_flags |= static_cast<char>(-1) < 0 ? EXT2_FLAGS_SIGNED_HASH : EXT2_FLAGS_UNSIGNED_HASH;
  // With the interval of 0 below, turns off the periodic checks by mount count and by age.
  super->s_max_mnt_count = -1;
  super->s_checkinterval = 0;
  auto now = static_cast<__u32>(std::time(nullptr));
  super->s_mkfs_time = now;
  super->s_lastcheck = now;
  super->s_wtime = now;
  super->s_checksum_type = EXT2_CRC32C_CHKSUM;
  // The seed is computed from the UUID, so it must follow the UUID and precede anything that
  // carries a checksum.
  ext2fs_init_csum_seed(fs);

  // Bitmaps and inode tables take their places first; the journal and the content are then
  // allocated around them.
  check(ext2fs_allocate_tables(fs), "allocate group tables");
  // The file is new and sparse, so its inode tables already read as zeros: the kernel need not
  // zero them again after the first mount.
  for (dgrp_t group = 0; group < fs->group_desc_count; ++group) {
    ext2fs_bg_flags_set(fs, group, EXT2_BG_INODE_ZEROED);
    // The descriptor's checksum covers its flags, so it is set after them.
    ext2fs_group_desc_csum_set(fs, group);
  }

  // The blocks in use so far, with the journal's, are the filesystem's own as the kernel counts
  // them. Left unset, the kernel works the figure out on mount and then rewrites every backup
  // superblock to store it, on each computer's first start.
  blk64_t tables = 0;
  check(ext2fs_count_used_clusters(fs, super->s_first_data_block, ext2fs_blocks_count(super) - 1,
                                   &tables),
        "count the group tables");
  struct ext2fs_journal_params journal;
  check(ext2fs_get_journal_params(&journal, fs), "size the journal");
  // The journal does not exist yet when the used blocks are counted, so its size is added from the
  // parameters it will be made with.
  super->s_overhead_clusters = static_cast<__u32>(
      super->s_first_data_block + tables + journal.num_journal_blocks + journal.num_fc_blocks);

  // Claims the root's number and counts it as a folder; its inode and blocks are not written here.
  ext2fs_inode_alloc_stats2(fs, EXT2_ROOT_INO, +1, 1);
  // Claims the other numbers below the first ordinary inode, the resize and journal inodes among
  // them, so that allocateInode() cannot hand them out.
  for (ext2_ino_t reserved = 1; reserved < EXT2_FIRST_INODE(super); ++reserved) {
    if (reserved != EXT2_ROOT_INO)
      ext2fs_inode_alloc_stats2(fs, reserved, +1, 0);
  }
  check(ext2fs_update_bb_inode(fs, nullptr), "write the bad blocks inode");
  check(ext2fs_create_resize_inode(fs), "write the resize inode");

  // Journal blocks are zeros already in a new sparse file; only its superblock is written.
  check(ext2fs_add_journal_inode3(fs, &journal, ~blk64_t{0},
                                  EXT2_MKJOURNAL_LAZYINIT | EXT2_MKJOURNAL_NO_MNT_CHECK),
        "write the journal");

  return std::unique_ptr<Ext4Volume>(new Ext4Volume(std::move(handle), file));
}

// Looks for a free inode starting from the parent's group and marks it used at once, so that the
// next call cannot return it again. The inode's content stays unwritten until writeInode().
uint32_t Ext4Volume::allocateInode(uint32_t parent, bool folder) {
  ext2_filsys fs = handle_->fs;
  ext2_ino_t inode = 0;
  errcode_t code =
      ext2fs_new_inode(fs, parent, folder ? LINUX_S_IFDIR : LINUX_S_IFREG, nullptr, &inode);
  // Says that inodes ran out, since free blocks may remain and "no space" alone would mislead.
  if (code == EXT2_ET_INODE_ALLOC_FAIL) {
    throw Error(std::string(std::strerror(ENOSPC)) + " (no free inodes)");
  }
  check(code, "allocate an inode");
  ext2fs_inode_alloc_stats2(fs, inode, +1, folder ? 1 : 0);
  return inode;
}

// Claims one stretch of free blocks, possibly shorter than `wanted` (at least 1), so callers loop.
// With the goal at 1000, 10 wanted and block 1004 in use, the search ends at 1009, finds 1004 and
// returns {1000, 4}; the goal becomes 1004. Starting each search where the last ended keeps a
// file's blocks together.
std::pair<uint64_t, uint64_t> Ext4Volume::allocateBlocks(uint64_t wanted) {
  ext2_filsys fs = handle_->fs;
  // The filesystem's very last block is left alone: libext2fs fails to give back an extent
  // that ends on it ("Illegal block number"), which a whiteout of that file would need.
  blk64_t last = ext2fs_blocks_count(fs->super) - 2;
  blk64_t start = 0;
  errcode_t code = ENOENT;
  // The goal can lie past `last` once the end was reached; the preset ENOENT then leads straight
  // to the search from the beginning.
  if (allocationGoal_ <= last) {
    code = ext2fs_find_first_zero_block_bitmap2(fs->block_map, allocationGoal_, last, &start);
  }
  if (code == ENOENT) {
    // Blocks given back by removed files lie behind the goal.
    code = ext2fs_find_first_zero_block_bitmap2(fs->block_map, fs->super->s_first_data_block, last,
                                                &start);
  }
  if (code == ENOENT)
    throw Error(std::strerror(ENOSPC));
  check(code, "allocate blocks");
  blk64_t searchEnd = std::min<blk64_t>(last, start + wanted - 1);
  blk64_t used = 0;
  uint64_t length;
  code = ext2fs_find_first_set_block_bitmap2(fs->block_map, start, searchEnd, &used);
  if (code == ENOENT) {
    length = searchEnd - start + 1;
  } else {
    check(code, "allocate blocks");
    length = used - start;
  }
  ext2fs_block_alloc_stats_range(fs, start, static_cast<blk_t>(length), +1);
  allocationGoal_ = start + length;
  return {start, length};
}

// Stores `count` blocks that follow each other in the file, in as many free stretches as it takes,
// and records them in runs_. A stretch that continues the last run both in the file and on disk
// lengthens it, up to the longest extent, which keeps the number of extents low.
void Ext4Volume::writeBlocks(uint64_t logical, const char* data, uint64_t count) {
  while (count > 0) {
    auto [physical, length] = allocateBlocks(std::min(count, maxExtentLength));
    queueWrite(physical, data, length);
    if (!runs_.empty()) {
      Run& previous = runs_.back();
      if (previous.logical + previous.length == logical &&
          previous.physical + previous.length == physical &&
          previous.length + length <= maxExtentLength) {
        previous.length += length;
        length = 0;
      }
    }
    if (length > 0)
      runs_.push_back({logical, physical, length});
    // Taken from the run because `length` is 0 after a merge. If the last run covers logical 0 to
    // 3 and 3 blocks for logical 4 were joined to it, this is 0 + 7 - 4 = 3.
    uint64_t written = runs_.back().logical + runs_.back().length - logical;
    logical += written;
    data += written * blockSize_;
    count -= written;
    dataBlocks_ += written;
  }
}

// Copies the blocks into the writer's buffer, gathering those that are neighbours on disk into one
// write, so `data` may be reused on return. The last piece stays pending until a later call or
// flushWrites() submits it.
void Ext4Volume::queueWrite(uint64_t physical, const char* data, uint64_t count) {
  uint64_t capacity = writer_->bufferSize() / blockSize_;
  while (count > 0) {
    // Submits first when the new blocks do not follow the pending ones or the buffer is full. With
    // room for 512 blocks, 500 pending and 20 adjoining ones to add, 12 are taken, the buffer is
    // submitted, and the other 8 start the next.
    if (pendingCount_ > 0 &&
        (physical != pendingStart_ + pendingCount_ || pendingCount_ == capacity))
      flushWrites();
    if (pendingCount_ == 0)
      pendingStart_ = physical;
    uint64_t taken = std::min(count, capacity - pendingCount_);
    std::memcpy(writer_->buffer() + pendingCount_ * blockSize_, data, taken * blockSize_);
    pendingCount_ += taken;
    physical += taken;
    data += taken * blockSize_;
    count -= taken;
  }
}

void Ext4Volume::flushWrites() {
  if (pendingCount_ > 0) {
    // submit() swaps the buffer for an empty one, so a pointer from writer_->buffer() must not be
    // kept across this call.
    writer_->submit(pendingStart_ * blockSize_, pendingCount_ * blockSize_);
    pendingCount_ = 0;
  }
}

// On return the submitted content has been written to the file, though not necessarily synced to
// the disk.
void Ext4Volume::finishWrites() {
  flushWrites();
  writer_->drain();
}

// Must come before the first appendContent() of each file, or the runs of the previous one would
// end up in its inode. Skipping zero blocks is the default; writers whose blocks must exist turn
// it off afterwards.
void Ext4Volume::beginContent() {
  windowStart_ = 0;
  windowFill_ = 0;
  skipZeroBlocks_ = true;
  runs_.clear();
  dataBlocks_ = 0;
}

// Takes the content in stretches of rising offset. window_ holds the one block that is begun but
// not full: windowStart_ is a multiple of the block size, and on return windowFill_ is below it.
// The caller ends with flushContent() when a part block may be left.
void Ext4Volume::appendContent(uint64_t offset, const char* data, size_t size) {
  uint64_t end = windowStart_ + windowFill_;
  if (offset < end)
    throw Error("content stretches overlap");
  // The second test catches an offset so large that the sum wraps around 64 bits.
  if (offset + size > maxFileBytes || offset + size < offset)
    throw Error(std::strerror(EFBIG));
  if (offset > end) {
    // A hole: the block begun ends with zeros, and the content goes on in the block of `offset`.
    if (windowFill_ > 0 && offset < windowStart_ + blockSize_) {
      std::memset(window_.data() + windowFill_, 0, offset - end);
      windowFill_ = offset - windowStart_;
    } else {
      // After 100 bytes at offset 0, a stretch at 10000 flushes block 0 and opens the window at
      // 8192 with 10000 - 8192 = 1808 zeros. Block 1 is never written and becomes a hole.
      flushContent();
      windowStart_ = offset / blockSize_ * blockSize_;
      windowFill_ = offset - windowStart_;
      std::memset(window_.data(), 0, windowFill_);
    }
  }
  if (windowFill_ > 0) {
    size_t taken = std::min<size_t>(size, blockSize_ - windowFill_);
    std::memcpy(window_.data() + windowFill_, data, taken);
    windowFill_ += taken;
    data += taken;
    size -= taken;
    if (windowFill_ == blockSize_)
      flushContent();
  }
  // Whole blocks go from the caller's bytes straight into the writer's buffer.
  uint64_t blocks = size / blockSize_;
  // If whole blocks remain here, the window is empty, so windowStart_ is the file offset of
  // `data`.
  if (blocks > 0) {
    writeContent(windowStart_ / blockSize_, data, blocks);
    windowStart_ += blocks * blockSize_;
    data += blocks * blockSize_;
    size -= blocks * blockSize_;
  }
  if (size > 0) {
    std::memcpy(window_.data(), data, size);
    windowFill_ = size;
  }
}

// Pads the begun block with zeros and writes it. The padding does not show in the file, whose size
// is kept apart in the inode.
void Ext4Volume::flushContent() {
  if (windowFill_ == 0)
    return;
  std::memset(window_.data() + windowFill_, 0, blockSize_ - windowFill_);
  writeContent(windowStart_ / blockSize_, window_.data(), 1);
  windowStart_ += blockSize_;
  windowFill_ = 0;
}

// Passes on stretches of non-zero blocks and leaves the rest out, so that they read as holes. Of
// four blocks where the second is zero, the first goes out alone and the last two together, each
// at its own logical number.
void Ext4Volume::writeContent(uint64_t firstLogical, const char* data, uint64_t blocks) {
  auto skipped = [&](uint64_t index) {
    return skipZeroBlocks_ && isZeroBlock(data + index * blockSize_);
  };
  uint64_t index = 0;
  while (index < blocks) {
    if (skipped(index)) {
      ++index;
      continue;
    }
    uint64_t end = index + 1;
    while (end < blocks && !skipped(end))
      ++end;
    writeBlocks(firstLogical + index, data + index * blockSize_, end - index);
    index = end;
  }
}

// Fills i_block either with `inlineBlock` (a short link target, a device number) or with extents
// made from `runs`, which must rise by logical block without overlapping. The inode is replaced as
// a whole, so extended attributes and a changed link count have to be written after it.
void Ext4Volume::writeInode(uint32_t inode, const InodeAttributes& attributes, uint64_t size,
                            uint32_t linkCount, const std::vector<Run>& runs, uint64_t dataBlocks,
                            const void* inlineBlock, size_t inlineSize) {
  ext2_filsys fs = handle_->fs;
  // The whole on-disk inode is written so that nothing of an earlier owner of the number stays.
  std::vector<char> buffer(EXT2_INODE_SIZE(fs->super), 0);
  auto* large = reinterpret_cast<ext2_inode_large*>(buffer.data());
  auto* small = reinterpret_cast<ext2_inode*>(buffer.data());
  large->i_mode = static_cast<__u16>(attributes.mode);
  // Owner ids are stored in two halves: uid 100000 is 34464 in the low one and 1 in the high one.
  large->i_uid = static_cast<__u16>(attributes.uid & 0xffff);
  large->osd2.linux2.l_i_uid_high = static_cast<__u16>(attributes.uid >> 16);
  large->i_gid = static_cast<__u16>(attributes.gid & 0xffff);
  large->osd2.linux2.l_i_gid_high = static_cast<__u16>(attributes.gid >> 16);
  large->i_size = static_cast<__u32>(size);
  large->i_size_high = static_cast<__u32>(size >> 32);
  large->i_links_count = static_cast<__u16>(linkCount);
  large->i_extra_isize = extraInodeSize;
  encodeTime(attributes.accessTime, large->i_atime, large->i_atime_extra);
  encodeTime(attributes.modificationTime, large->i_mtime, large->i_mtime_extra);
  encodeTime(attributes.changeTime, large->i_ctime, large->i_ctime_extra);
  encodeTime(attributes.modificationTime, large->i_crtime, large->i_crtime_extra);
  // The inode counts in 512-byte units, so 3 blocks are stored as 24. Blocks for an extent tree or
  // for attributes are added by the library when it makes them.
  check(ext2fs_iblk_set(fs, small, dataBlocks), "count blocks");

  bool needsTree = false;
  if (inlineBlock) {
    std::memcpy(large->i_block, inlineBlock, inlineSize);
  } else {
    large->i_flags |= EXT4_EXTENTS_FL;
    auto* header = reinterpret_cast<ext3_extent_header*>(large->i_block);
    auto* extents = reinterpret_cast<ext3_extent*>(header + 1);
    header->eh_magic = EXT3_EXT_MAGIC;
    // i_block has 60 bytes; after the 12-byte header it holds (60 - 12) / 12 = 4 extents, so a
    // fifth run calls for a tree.
    header->eh_max = (sizeof large->i_block - sizeof *header) / sizeof *extents;
    header->eh_depth = 0;
    needsTree = runs.size() > header->eh_max;
    if (!needsTree) {
      header->eh_entries = static_cast<__u16>(runs.size());
      for (size_t index = 0; index < runs.size(); ++index) {
        extents[index].ee_block = static_cast<__u32>(runs[index].logical);
        extents[index].ee_len = static_cast<__u16>(runs[index].length);
        extents[index].ee_start = static_cast<__u32>(runs[index].physical);
        extents[index].ee_start_hi = static_cast<__u16>(runs[index].physical >> 32);
      }
    }
  }
  // When a tree is needed, the inode goes out with a valid header and no entries, which is what
  // the library opens and extends below.
  check(ext2fs_write_inode_full(fs, inode, small, static_cast<int>(buffer.size())), "write inode");
  if (!needsTree)
    return;

  // More runs than the inode holds: let the library grow an extent tree, appending in order.
  ext2_extent_handle_t extents = nullptr;
  check(ext2fs_extent_open2(fs, inode, small, &extents), "write extents");
  // Frees the extent handle also when a check below throws.
  std::unique_ptr<std::remove_pointer_t<ext2_extent_handle_t>, void (*)(ext2_extent_handle_t)>
      guard(extents, ext2fs_extent_free);
  for (size_t index = 0; index < runs.size(); ++index) {
    struct ext2fs_extent extent = {};
    extent.e_lblk = runs[index].logical;
    extent.e_pblk = runs[index].physical;
    extent.e_len = static_cast<__u32>(runs[index].length);
    // The first extent goes into an empty tree; each later one goes after the one just inserted,
    // keeping them in logical order.
    check(ext2fs_extent_insert(extents, index == 0 ? 0 : EXT2_EXTENT_INSERT_AFTER, &extent),
          "write extents");
  }
  check(ext2fs_extent_fix_parents(extents), "write extents");
}

// Works on the inode as it stands on disk, so it must run after writeInode(). Names the kernel
// would refuse are left out, and with none left the inode is not touched.
void Ext4Volume::writeExtendedAttributes(uint32_t inode, const InodeAttributes& attributes) {
  if (std::none_of(attributes.extendedAttributes.begin(), attributes.extendedAttributes.end(),
                   [](const auto& attribute) { return kernelKnows(attribute.first); })) {
    return;
  }
  struct ext2_xattr_handle* handle = nullptr;
  check(ext2fs_xattrs_open(handle_->fs, inode, &handle), "open extended attributes");
  struct Closer {
    // A reference, so that the destructor sees the null that ext2fs_xattrs_close() leaves and does
    // not close a second time.
    ext2_xattr_handle*& handle;
    ~Closer() {
      if (handle)
        ext2fs_xattrs_close(&handle);
    }
  } closer{handle};
  check(ext2fs_xattrs_read(handle), "read extended attributes");
  for (const auto& [name, value] : attributes.extendedAttributes) {
    if (!kernelKnows(name))
      continue;
    errcode_t code = ext2fs_xattr_set(handle, name.c_str(), value.data(), value.size());
    if (code == EXT2_ET_EA_NO_SPACE) {
      // What Linux answers too, but here the disk is not full: the file's attributes are.
      throw Error("set extended attribute " + name + ": " + std::strerror(ENOSPC) +
                  " (a file's extended attributes must fit in one block)");
    }
    check(code, "set extended attribute " + name);
  }
  check(ext2fs_xattrs_close(&handle), "write extended attributes");
}

// `size` is the least size the file gets: 100 bytes of content with a size of 10000 leave a hole
// up to the end, while content reaching further raises it. The link count starts at 1;
// setLinkCount() changes it for further names.
void Ext4Volume::writeRegularFile(uint32_t inode, const InodeAttributes& attributes, uint64_t size,
                                  ContentSource& content) {
  if (size > maxFileBytes)
    throw Error(std::strerror(EFBIG));
  beginContent();
  const void* data = nullptr;
  size_t length = 0;
  int64_t offset = 0;
  while (content.nextBlock(data, length, offset)) {
    if (offset < 0)
      throw Error("content at a negative offset");
    // Passed over so that its offset neither opens a new block nor raises the size.
    if (length == 0)
      continue;
    appendContent(static_cast<uint64_t>(offset), static_cast<const char*>(data), length);
    size = std::max<uint64_t>(size, static_cast<uint64_t>(offset) + length);
  }
  flushContent();
  InodeAttributes regular = attributes;
  regular.mode = (attributes.mode & 07777) | S_IFREG;
  writeInode(inode, regular, size, 1, runs_, dataBlocks_, nullptr, 0);
  writeExtendedAttributes(inode, regular);
}

void Ext4Volume::writeSymlink(uint32_t inode, const InodeAttributes& attributes,
                              const std::string& target) {
  if (target.empty())
    throw Error("empty symbolic link target");
  // A target has to fit in one block with a zero byte after it, so 4095 bytes is the longest.
  if (target.size() >= blockSize_)
    throw Error(std::strerror(ENAMETOOLONG));
  InodeAttributes link = attributes;
  link.mode = (attributes.mode & 07777) | S_IFLNK;
  ext2_inode probe;
  // At most 59 of the 60 bytes, which leaves a closing zero. No extents flag is set then, and that
  // is how releaseInode() knows there are no blocks to free.
  if (target.size() < sizeof probe.i_block) {
    // A short target lives in the inode itself.
    char block[sizeof probe.i_block] = {};
    std::memcpy(block, target.data(), target.size());
    writeInode(inode, link, target.size(), 1, {}, 0, block, sizeof block);
  } else {
    beginContent();
    skipZeroBlocks_ = false;
    appendContent(0, target.data(), target.size());
    flushContent();
    writeInode(inode, link, target.size(), 1, runs_, dataBlocks_, nullptr, 0);
  }
  writeExtendedAttributes(inode, link);
}

// Uses the mode as given, type bits included, unlike the other writers, which set the type
// themselves. FIFOs and sockets keep an all-zero block.
void Ext4Volume::writeSpecialFile(uint32_t inode, const InodeAttributes& attributes, uint32_t major,
                                  uint32_t minor) {
  __u32 block[EXT2_N_BLOCKS] = {};
  uint32_t type = attributes.mode & S_IFMT;
  if (type == S_IFCHR || type == S_IFBLK) {
    // Small numbers use the old 16-bit form in the first slot: 8:1 is 0x0801. Others use the wider
    // form in the second, the minor's high bits above the major: 259:300 is 0x2c | 0x10300 |
    // 0x100000 = 0x11032c. The kernel reads the second slot when the first is 0.
    if (major < 256 && minor < 256) {
      block[0] = (major << 8) | minor;
    } else {
      block[1] = (minor & 0xff) | (major << 8) | ((minor & ~0xffu) << 12);
    }
  }
  writeInode(inode, attributes, 0, 1, {}, 0, block, sizeof block);
  writeExtendedAttributes(inode, attributes);
}

// Lays the folder out in memory as a plain list of records in the order of `entries`, after "."
// and "..", then writes it in one piece. No record crosses a block, and the records of a block
// must fill it up to the checksum tail.
void Ext4Volume::writeFolder(uint32_t inode, uint32_t parent, const InodeAttributes& attributes,
                             const std::vector<FolderEntry>& entries, uint32_t linkCount,
                             uint32_t minimumBlocks) {
  ext2_filsys fs = handle_->fs;
  bool checksums = ext2fs_has_feature_metadata_csum(fs->super);
  // The checksum tail takes 12 bytes, leaving 4084 of 4096 for records.
  size_t usable = blockSize_ - (checksums ? sizeof(struct ext2_dir_entry_tail) : 0);
  beginContent();
  skipZeroBlocks_ = false;
  // The folder's blocks, the last of them being filled.
  std::vector<char> content(blockSize_, 0);
  uint64_t blocks = 0;
  // Worked out anew at each use, since resizing `content` may move it. For the same reason
  // finishBlock() drops lastEntry.
  auto block = [&] { return content.data() + blocks * blockSize_; };
  size_t used = 0;
  struct ext2_dir_entry* lastEntry = nullptr;

  // Closes the current block by stretching its last record to the end of the usable part. In an
  // empty folder ".." starts at 12 and gets the length 4084 - 12 = 4072.
  auto finishBlock = [&] {
    // A block without entries still needs one record: inode 0 marks its whole length as unused.
    if (!lastEntry) {
      lastEntry = reinterpret_cast<ext2_dir_entry*>(block());
      lastEntry->inode = 0;
      used = 0;
    }
    size_t lastOffset = reinterpret_cast<char*>(lastEntry) - block();
    check(ext2fs_set_rec_len(fs, static_cast<unsigned>(usable - lastOffset), lastEntry),
          "write folder");
    if (checksums) {
      ext2fs_initialize_dirent_tail(fs, EXT2_DIRENT_TAIL(block(), blockSize_));
      // The checksum covers the block's records and depends on the folder's inode number, so it
      // comes after the last record has its final length.
      check(ext2fs_dir_block_csum_set(fs, inode, reinterpret_cast<ext2_dir_entry*>(block())),
            "write folder");
    }
    ++blocks;
    content.resize((blocks + 1) * blockSize_, 0);
    used = 0;
    lastEntry = nullptr;
  };
  auto add = [&](const std::string& name, uint32_t target, uint32_t mode) {
    if (name.size() > EXT2_NAME_LEN)
      throw Error(std::strerror(ENAMETOOLONG));
    // Eight bytes of header plus the name, rounded up to a multiple of 4: a 6-byte name takes 16.
    size_t length = EXT2_DIR_REC_LEN(name.size());
    if (used + length > usable)
      finishBlock();
    auto* entry = reinterpret_cast<ext2_dir_entry*>(block() + used);
    entry->inode = target;
    check(ext2fs_set_rec_len(fs, static_cast<unsigned>(length), entry), "write folder");
    ext2fs_dirent_set_name_len(entry, static_cast<int>(name.size()));
    ext2fs_dirent_set_file_type(entry, fileTypeOf(mode));
    std::memcpy(entry->name, name.data(), name.size());
    lastEntry = entry;
    used += length;
  };

  add(".", inode, S_IFDIR);
  add("..", parent, S_IFDIR);
  for (const FolderEntry& entry : entries)
    add(entry.name, entry.inode, entry.mode);
  finishBlock();
  // Adds empty blocks until the folder has the size asked for.
  while (blocks < minimumBlocks)
    finishBlock();
  // These are whole blocks, so nothing stays in the window and no flushContent() is needed.
  appendContent(0, content.data(), blocks * blockSize_);

  InodeAttributes folder = attributes;
  folder.mode = (attributes.mode & 07777) | S_IFDIR;
  // With dir_nlink, a count of 1 stands for "too many subfolders to count".
  uint32_t links = linkCount >= EXT2_LINK_MAX ? 1 : linkCount;
  writeInode(inode, folder, blocks * blockSize_, links, runs_, dataBlocks_, nullptr, 0);
  writeExtendedAttributes(inode, folder);
}

void Ext4Volume::setLinkCount(uint32_t inode, uint32_t linkCount) {
  ext2_filsys fs = handle_->fs;
  std::vector<char> buffer(EXT2_INODE_SIZE(fs->super), 0);
  auto* small = reinterpret_cast<ext2_inode*>(buffer.data());
  int size = static_cast<int>(buffer.size());
  check(ext2fs_read_inode_full(fs, inode, small, size), "read inode");
  if (linkCount >= EXT2_LINK_MAX)
    throw Error(std::strerror(EMLINK));
  small->i_links_count = static_cast<__u16>(linkCount);
  check(ext2fs_write_inode_full(fs, inode, small, size), "write inode");
}

// Gives an inode number back, and for anything but a folder its attribute block and content blocks
// too. A folder's blocks are not freed, so it must not have been written with writeFolder()
// before.
void Ext4Volume::releaseInode(uint32_t inode, bool folder) {
  ext2_filsys fs = handle_->fs;
  // Blocks given back may be handed out again and written by the library itself: content for
  // them, gathered or on its way, must reach the file first.
  finishWrites();
  if (!folder) {
    std::vector<char> buffer(EXT2_INODE_SIZE(fs->super), 0);
    auto* small = reinterpret_cast<ext2_inode*>(buffer.data());
    int size = static_cast<int>(buffer.size());
    check(ext2fs_read_inode_full(fs, inode, small, size), "read inode");
    if (ext2fs_file_acl_block(fs, small)) {
      check(ext2fs_free_ext_attr(fs, inode, reinterpret_cast<ext2_inode_large*>(small)),
            "free extended attributes");
      // Read again so that ext2fs_punch() starts from the inode as it stands after the attribute
      // block is gone.
      check(ext2fs_read_inode_full(fs, inode, small, size), "read inode");
    }
    // Short links and device files keep plain data in i_block, which must not be taken for
    // extents.
    if (small->i_flags & EXT4_EXTENTS_FL) {
      check(ext2fs_punch(fs, inode, small, nullptr, 0, ~blk64_t{0}), "free blocks");
    }
    std::fill(buffer.begin(), buffer.end(), 0);
    check(ext2fs_write_inode_full(fs, inode, small, size), "clear inode");
    // The blocks given back may next hold content written past the library's channel, which
    // must then never read or write back a copy of theirs.
    check(forgetCachedBlocks(fs->io), "write");
  }
  // Comes last, once nothing of the old owner is left: from here on allocateInode() may hand the
  // number out again.
  ext2fs_inode_alloc_stats2(fs, inode, -1, folder ? 1 : 0);
}

// Writes the pending content, then the library's metadata, and leaves the sync to the caller. The
// volume cannot be used afterwards.
void Ext4Volume::close() {
  ext2_filsys fs = handle_->fs;
  finishWrites();
  // Allocations have changed the counts in the group descriptors, so their checksums are brought
  // up to date before they are written.
  for (dgrp_t group = 0; group < fs->group_desc_count; ++group) {
    ext2fs_group_desc_csum_set(fs, group);
  }
  ext2fs_mark_super_dirty(fs);
  check(ext2fs_close2(fs, EXT2_FLAG_FLUSH_NO_SYNC), "write filesystem metadata");
  // ext2fs_close2() has freed the filesystem; without this the Handle would free it again.
  handle_->fs = nullptr;
}

}  // namespace runtime::rootfs
