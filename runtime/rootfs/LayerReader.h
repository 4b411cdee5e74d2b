#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "runtime/images/ImageStore.h"
#include "runtime/rootfs/InodeAttributes.h"
#include "runtime/rootfs/LayerDecompressor.h"

struct archive;

namespace runtime::rootfs {

struct LayerEntry {
  enum class Kind { regular, directory, symlink, hardlink, charDevice, blockDevice, fifo, socket };
  std::string path;  // as written in the archive; not yet cleaned
  Kind kind = Kind::regular;
  std::string linkTarget;  // symbolic link target, or the path a hard link names
  InodeAttributes attributes;
  int64_t size = 0;  // logical size of a regular file (holes included)
  uint32_t deviceMajor = 0;
  uint32_t deviceMinor = 0;
};

// Streams the entries of one layer blob (tar, plain or compressed with gzip or zstd). The blob
// starts to decompress when the reader is made, so that a reader made early has bytes ready for
// its first entries. Not thread-safe; the content of an entry is read through nextBlock before
// asking for the next.
class LayerReader : public ContentSource {
 public:
  LayerReader(const std::filesystem::path& blob, LayerDecompressor::Start start);
  ~LayerReader() override;
  LayerReader(const LayerReader&) = delete;
  LayerReader& operator=(const LayerReader&) = delete;

  // Fills `entry` with the next entry; false at the end of the archive.
  bool next(LayerEntry& entry);

  bool nextBlock(const void*& data, size_t& size, int64_t& offset) override;

 private:
  void openArchive();
  [[noreturn]] void fail(const std::string& what);
  static long readDecompressed(struct archive* archive, void* reader, const void** buffer);

  std::filesystem::path blob_;
  int fd_ = -1;
  std::unique_ptr<LayerDecompressor> decompressor_;
  struct archive* archive_ = nullptr;
};

}  // namespace runtime::rootfs
