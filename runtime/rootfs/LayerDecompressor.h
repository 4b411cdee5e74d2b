#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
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
// inflates while the layer below it is still being written. Until then it inflates at a low
// priority, mostly on a processor that the layer below leaves idle, hardly slowing that layer
// down; from the reader's first chunk on, a thread of normal priority carries on. The reader takes
// chunks in order from one thread.
class LayerDecompressor {
 public:
  // Whom the decompressor works for from the start: a reader that comes at once, or one that
  // comes once the layers below are written (read ahead at a low priority until then).
  enum class Start { forReader, ahead };

  // Reads from `fd`, which must stay open until this object is destroyed.
  LayerDecompressor(int fd, Start start);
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

  // How many decompressed bytes wait for the reader. Any thread may ask.
  uint64_t bytesAhead();

  // Decompressed bytes, in order, from a blob.
  class Source {
   public:
    virtual ~Source() = default;
    // Fills `out` with up to `capacity` bytes and returns how many; 0 at the end, -1 on
    // failure with `error` set.
    virtual long read(char* out, size_t capacity, std::string& error) = 0;
  };

 private:
  // Decompresses until the end, a failure or cancellation, or, for the thread that reads ahead,
  // until the reader has come.
  void run(bool readingAhead);
  void finish(std::string error);
  Chunk takeSpare();
  // Hands a filled chunk to the reader; false when cancelled.
  bool push(const Chunk& chunk);

  bool spill(const Chunk& chunk, std::unique_lock<std::mutex>& lock);
  const Chunk* takeSpilled(std::unique_lock<std::mutex>& lock, std::string& error);

  int fd_;
  const bool startsAhead_;
  std::unique_ptr<Source> source_;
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
  // The thread that starts, and, where it reads ahead, the one that carries on once the reader
  // has come, which joins the former.
  std::thread ahead_;
  std::thread streaming_;
  bool handedOver_ = false;
};

}  // namespace runtime::rootfs
