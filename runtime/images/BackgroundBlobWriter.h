#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runtime/images/ContentStore.h"

namespace runtime::images {

// Memory for the chunks that blob writers hand over, passed on from one writer to the next:
// writing into pages used before is cheaper than into fresh ones, each of which costs a page
// fault. Safe to use from any thread; holds at most what was in use at once.
class ChunkPool {
 public:
  // An empty chunk, with room for `size` bytes.
  std::string take(size_t size);
  void give(std::string chunk);

 private:
  std::mutex mutex_;
  std::vector<std::string> chunks_;
};

// A blob written into the store by a thread of its own. The thread that receives the bytes hands
// them over and goes straight back to receiving, while this one hashes and writes them, then
// checks the digest, flushes and stores the blob. A pull's transfers share one receiving thread:
// hashing and writing there would hold up every transfer, while here they run beside it, on
// another core for each blob. At most a few MiB wait between the two threads: write() waits when
// the disk falls that far behind.
//
// Used from one thread (the one handing the bytes over); `stored` runs on the writer's thread.
class BackgroundBlobWriter {
 public:
  // Creates the blob's temporary file (throws when that fails) and starts the writer's thread.
  // `chunks` must outlive the writer.
  BackgroundBlobWriter(const ContentStore& store, std::string expectedDigest, ChunkPool& chunks,
                       std::function<void()> stored);
  // Stops the writer and drops the bytes, unless the blob is already stored; waits for a
  // flush that is under way.
  ~BackgroundBlobWriter();
  BackgroundBlobWriter(const BackgroundBlobWriter&) = delete;
  BackgroundBlobWriter& operator=(const BackgroundBlobWriter&) = delete;

  // Hands bytes over. Throws what went wrong on the writer's thread so far.
  void write(std::string_view bytes);
  // No more bytes: the writer checks, flushes and stores the blob.
  void finish();
  // What went wrong on the writer's thread so far, if anything (does not wait).
  std::exception_ptr failure() const;
  // Waits until the blob is stored; throws what went wrong.
  void wait();

 private:
  void handOver(std::string chunk);
  void run();

  ContentStore::BlobWriter writer_;
  ChunkPool& chunks_;
  std::function<void()> stored_;
  std::string pending_;  // bytes not yet handed over, gathered into one large write

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  bool finished_ = false;
  bool cancelled_ = false;
  bool ended_ = false;
  std::exception_ptr failure_;

  std::thread thread_;  // last, so that it starts once everything above is in place
};

}  // namespace runtime::images
