#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/rootfs/AlignedBuffer.h"

namespace runtime::rootfs {

// Decompresses a layer blob (gzip, zstd or none) on a thread of its own, a few small chunks ahead
// of the reader, so that inflating the next bytes overlaps writing the previous ones. Until the
// reader asks for its first chunk, up to 64 MiB more are kept in a memory file: a layer then
// inflates while the layer below it is still being written, on the processor the writing leaves
// idle. The reader takes chunks in order from one thread.
class LayerDecompressor {
 public:
  // Reads from `fd`, which must stay open until this object is destroyed.
  explicit LayerDecompressor(int fd);
  ~LayerDecompressor();
  LayerDecompressor(const LayerDecompressor&) = delete;
  LayerDecompressor& operator=(const LayerDecompressor&) = delete;

  // Decompressed bytes: `size` of them at the start of `bytes`.
  struct Chunk {
    char* bytes = nullptr;
    size_t size = 0;
  };

  // The next chunk, valid until the next call; nullptr at the end or on failure, with `error`
  // set on failure. Never throws: it is called from inside libarchive.
  const Chunk* next(std::string& error);

 private:
  void run();
  // Pushes chunks that `fill` writes until it answers 0 (the end: true) or less (false), or
  // until the reader is gone (true).
  bool produce(const std::function<long(char*, size_t)>& fill);
  void readThroughLibarchive(std::string& error);
  Chunk takeSpare();
  bool push(Chunk chunk);

  bool spill(const Chunk& chunk, std::unique_lock<std::mutex>& lock);
  const Chunk* takeSpilled(std::unique_lock<std::mutex>& lock, std::string& error);

  int fd_;
  // Every chunk's bytes, in one mapping, filled again and again.
  AlignedBuffer storage_;
  // The memory file of bytes inflated before the reader came (-1 where none can be made), how
  // many it holds and how many the reader took back, into a chunk of its own.
  int spill_ = -1;
  uint64_t spilled_ = 0;
  uint64_t unspilled_ = 0;
  std::unique_ptr<AlignedBuffer> unspillBuffer_;
  bool spillRefused_ = false;
  bool reading_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Chunk> ready_;
  Chunk current_;
  // Chunks free to be filled: at first all of them, later those the reader has finished with.
  std::vector<Chunk> spare_;
  bool finished_ = false;
  bool cancelled_ = false;
  std::string error_;
  std::thread thread_;
};

}  // namespace runtime::rootfs
