#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/rootfs/AlignedBuffer.h"

namespace runtime::rootfs {

// Writes file content into the filesystem image on a thread of its own, so that the unpacking
// never waits for a write. Every few dozen MiB written, a third thread syncs the file: the disk
// takes the bytes while the build goes on, instead of all of them at the final sync (0.15-0.2 s
// of a 0.6 s build for 200 MiB).
//
// The writes go through the page cache. Written past it (O_DIRECT), each write waited for the
// virtual disk, one at a time, and the disk still had to flush its own cache at every sync: the
// writes took 0.3-0.45 s of a 0.55 s build and held the unpacking up for most of it, where
// copying the bytes into the cache costs the writer thread 0.05 s and the kernel writes them back
// in large runs.
//
// The caller fills the buffer it holds and hands it over with submit(), getting an empty one back;
// the writes of submitted buffers follow each other in order. One thread calls; not thread-safe.
class ContentWriter {
 public:
  // Opens `file` for its own writes; every buffer is `bufferBytes` long, a multiple of 4 KiB.
  ContentWriter(const std::filesystem::path& file, size_t bufferBytes);
  ~ContentWriter();
  ContentWriter(const ContentWriter&) = delete;
  ContentWriter& operator=(const ContentWriter&) = delete;

  // The buffer to fill next.
  char* buffer() { return filling_->data(); }
  size_t bufferSize() const { return filling_->size(); }

  // Queues the first `size` bytes of buffer() (a multiple of 4 KiB) for `offset` in the file and
  // makes a free buffer the next to fill, waiting for one when all are queued. Throws
  // runtime::Error for a write that failed before.
  void submit(uint64_t offset, size_t size);

  // Waits until every submitted byte is written. Throws runtime::Error when a write failed.
  void drain();

 private:
  struct Write {
    std::unique_ptr<AlignedBuffer> buffer;
    uint64_t offset;
    size_t size;
  };

  void run();
  void syncWhenAsked();
  // Returns the failure; empty when the bytes are written.
  std::string write(const char* data, size_t size, uint64_t offset);
  void throwIfFailed();

  int fd_ = -1;
  std::unique_ptr<AlignedBuffer> filling_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Write> queued_;
  std::vector<std::unique_ptr<AlignedBuffer>> free_;
  bool writing_ = false;
  bool stopping_ = false;
  std::string failure_;
  uint64_t bytesSinceSync_ = 0;
  bool syncWanted_ = false;
  std::thread thread_;
  std::thread syncer_;
};

}  // namespace runtime::rootfs
