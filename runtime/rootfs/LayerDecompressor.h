#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace runtime::rootfs {

// Decompresses a layer blob (gzip, zstd or none) on a thread of its own, a few MiB ahead of the
// reader, so that inflating the next bytes overlaps writing the previous ones. The reader takes
// chunks in order from one thread.
class LayerDecompressor {
 public:
  // Reads from `fd`, which must stay open until this object is destroyed.
  explicit LayerDecompressor(int fd);
  ~LayerDecompressor();
  LayerDecompressor(const LayerDecompressor&) = delete;
  LayerDecompressor& operator=(const LayerDecompressor&) = delete;

  // The next chunk, valid until the next call; nullptr at the end or on failure, with `error`
  // set on failure. Never throws: it is called from inside libarchive.
  const std::vector<char>* next(std::string& error);

 private:
  void run();
  bool push(std::vector<char> chunk);

  int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<char>> ready_;
  std::vector<char> current_;
  bool finished_ = false;
  bool cancelled_ = false;
  std::string error_;
  std::thread thread_;
};

}  // namespace runtime::rootfs
