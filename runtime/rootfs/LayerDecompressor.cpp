#include "runtime/rootfs/LayerDecompressor.h"

#include <archive.h>
#include <archive_entry.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "runtime/rootfs/GzipInflater.h"

namespace runtime::rootfs {
namespace {

// Small chunks, few of them: the reader then finds the bytes still in the processor's cache,
// and a build touches little fresh memory, whose first touch costs dearly on a virtual machine
// (a tenth of a build's processor time with 1 MiB chunks, eight ahead, new for every layer).
constexpr size_t chunkBytes = 256u << 10;
constexpr size_t chunksAhead = 8;
// Besides the chunks ahead, the reader holds one and the decompressor fills one.
constexpr size_t chunkCount = chunksAhead + 2;
// The most kept in the memory file before the reader comes.
constexpr uint64_t maxSpilledBytes = 64u << 20;
// The thread that reads ahead yields to the build's other threads, a tenth of their weight, yet
// keeps a share against other busy programs: at the lowest priority it got none, and a build
// sharing its two processors with two busy loops took 1.4 s instead of 0.9 s.
constexpr int readAheadNice = 10;

// Calls `transfer` (pread or pwrite) until all `size` bytes at `offset` have moved.
template <typename Bytes, typename Transfer>
bool transferAll(Transfer transfer, int fd, Bytes* bytes, size_t size, uint64_t offset) {
  while (size > 0) {
    ssize_t moved = transfer(fd, bytes, size, static_cast<off_t>(offset));
    if (moved < 0 && errno == EINTR)
      continue;
    if (moved <= 0)
      return false;
    bytes += moved;
    size -= static_cast<size_t>(moved);
    offset += static_cast<uint64_t>(moved);
  }
  return true;
}

class GzipSource : public LayerDecompressor::Source {
 public:
  explicit GzipSource(int fd) : inflater_(fd) {}
  long read(char* out, size_t capacity, std::string& error) override {
    return inflater_.read(out, capacity, error);
  }

 private:
  GzipInflater inflater_;
};

// Blobs in other compressions, or none, through libarchive's raw format.
class LibarchiveSource : public LayerDecompressor::Source {
 public:
  LibarchiveSource(int fd, std::string& error) : archive_(archive_read_new()) {
    if (!archive_) {
      error = "out of memory";
      return;
    }
    // Only the compressions image layers use: no external programs are run.
    archive_read_support_filter_none(archive_);
    archive_read_support_filter_gzip(archive_);
    archive_read_support_filter_zstd(archive_);
    archive_read_support_format_raw(archive_);
    archive_read_support_format_empty(archive_);
    struct archive_entry* entry = nullptr;
    int status = archive_read_open_fd(archive_, fd, chunkBytes);
    if (status == ARCHIVE_OK)
      status = archive_read_next_header(archive_, &entry);
    // An empty blob has no entry: an empty layer.
    if (status == ARCHIVE_EOF)
      ended_ = true;
    else if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
      error = failure();
  }
  ~LibarchiveSource() override {
    if (archive_)
      archive_read_free(archive_);
  }
  LibarchiveSource(const LibarchiveSource&) = delete;
  LibarchiveSource& operator=(const LibarchiveSource&) = delete;

  long read(char* out, size_t capacity, std::string& error) override {
    if (ended_)
      return 0;
    la_ssize_t got = archive_read_data(archive_, out, capacity);
    if (got < 0) {
      error = failure();
      return -1;
    }
    return static_cast<long>(got);
  }

 private:
  std::string failure() {
    const char* message = archive_error_string(archive_);
    return message ? message : "unreadable layer";
  }

  struct archive* archive_;
  bool ended_ = false;
};

std::unique_ptr<LayerDecompressor::Source> openSource(int fd, std::string& error) {
  if (GzipInflater::isGzip(fd))
    return std::make_unique<GzipSource>(fd);
  auto source = std::make_unique<LibarchiveSource>(fd, error);
  if (!error.empty())
    return nullptr;
  return source;
}

}  // namespace

LayerDecompressor::LayerDecompressor(int fd, Start start)
    : fd_(fd), startsAhead_(start == Start::ahead), storage_(chunkCount * chunkBytes) {
  for (size_t index = 0; index < chunkCount; ++index)
    spare_.push_back({storage_.data() + index * chunkBytes, 0});
  spill_ = ::memfd_create("layer", MFD_CLOEXEC);
  ahead_ = std::thread([this] { run(startsAhead_); });
}

LayerDecompressor::~LayerDecompressor() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  changed_.notify_all();
  // Where a thread carries on, it joins the one that read ahead.
  if (streaming_.joinable())
    streaming_.join();
  else
    ahead_.join();
  if (spill_ >= 0)
    ::close(spill_);
}

LayerDecompressor::Chunk LayerDecompressor::takeSpare() {
  // There is always one: the reader holds one chunk and at most chunksAhead are ready.
  std::lock_guard lock(mutex_);
  Chunk chunk = spare_.back();
  spare_.pop_back();
  return chunk;
}

bool LayerDecompressor::push(const Chunk& chunk) {
  std::unique_lock lock(mutex_);
  while (!cancelled_) {
    // Chunks ahead come before the memory file's bytes, which must all be taken back before
    // chunks are put ahead again.
    if (spilled_ == unspilled_ && ready_.size() < chunksAhead) {
      ready_.push_back(chunk);
      changed_.notify_all();
      return true;
    }
    if (!reading_ && spill_ >= 0 && !spillRefused_ && spilled_ + chunk.size <= maxSpilledBytes &&
        spill(chunk, lock)) {
      return true;
    }
    changed_.wait(lock);
  }
  return false;
}

bool LayerDecompressor::spill(const Chunk& chunk, std::unique_lock<std::mutex>& lock) {
  uint64_t offset = spilled_;
  lock.unlock();
  bool written = transferAll(::pwrite, spill_, chunk.bytes, chunk.size, offset);
  lock.lock();
  if (!written) {
    // A memory file refusing bytes (memory short): the chunks ahead alone from here on.
    spillRefused_ = true;
    return false;
  }
  spilled_ += chunk.size;
  spare_.push_back(chunk);
  changed_.notify_all();
  return true;
}

void LayerDecompressor::run(bool readingAhead) {
  if (readingAhead) {
    // Linux gives each thread a priority of its own. Raising it back takes a privilege, which is
    // why a new thread carries on once the reader has come.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), readAheadNice);
  }
  std::string error;
  {
    std::lock_guard lock(mutex_);
    if (finished_)
      return;
  }
  if (!source_) {
    source_ = openSource(fd_, error);
    if (!source_) {
      finish(std::move(error));
      return;
    }
  }
  while (true) {
    Chunk chunk = takeSpare();
    long got = source_->read(chunk.bytes, chunkBytes, error);
    if (got <= 0) {
      {
        std::lock_guard lock(mutex_);
        spare_.push_back(chunk);
      }
      finish(got == 0 ? std::string() : std::move(error));
      return;
    }
    chunk.size = static_cast<size_t>(got);
    if (!push(chunk))
      return;
    if (readingAhead) {
      std::lock_guard lock(mutex_);
      if (handedOver_)
        return;
    }
  }
}

void LayerDecompressor::finish(std::string error) {
  std::lock_guard lock(mutex_);
  finished_ = true;
  error_ = std::move(error);
  changed_.notify_all();
}

const LayerDecompressor::Chunk* LayerDecompressor::next(std::string& error) {
  std::unique_lock lock(mutex_);
  if (!reading_) {
    reading_ = true;
    if (startsAhead_ && !finished_) {
      try {
        streaming_ = std::thread([this] {
          ahead_.join();
          run(false);
        });
        handedOver_ = true;
      } catch (const std::system_error&) {
        // No thread to spare: the one that read ahead carries on at its low priority.
      }
    }
  }
  if (current_.bytes && (!unspillBuffer_ || current_.bytes != unspillBuffer_->data()))
    spare_.push_back(current_);
  current_ = {};
  changed_.wait(lock, [&] { return !ready_.empty() || unspilled_ < spilled_ || finished_; });
  if (!ready_.empty()) {
    current_ = ready_.front();
    ready_.pop_front();
    changed_.notify_all();
    return &current_;
  }
  if (unspilled_ < spilled_)
    return takeSpilled(lock, error);
  error = error_;
  return nullptr;
}

const LayerDecompressor::Chunk* LayerDecompressor::takeSpilled(std::unique_lock<std::mutex>& lock,
                                                               std::string& error) {
  size_t size = static_cast<size_t>(std::min<uint64_t>(chunkBytes, spilled_ - unspilled_));
  uint64_t offset = unspilled_;
  lock.unlock();
  if (!unspillBuffer_)
    unspillBuffer_ = std::make_unique<AlignedBuffer>(chunkBytes);
  bool read = transferAll(::pread, spill_, unspillBuffer_->data(), size, offset);
  int readError = errno;
  lock.lock();
  if (!read) {
    error = "read inflated bytes back: " + std::system_category().message(readError);
    return nullptr;
  }
  unspilled_ += size;
  current_ = {unspillBuffer_->data(), size};
  changed_.notify_all();
  return &current_;
}

uint64_t LayerDecompressor::bytesAhead() {
  std::lock_guard lock(mutex_);
  uint64_t bytes = spilled_ - unspilled_;
  for (const Chunk& chunk : ready_)
    bytes += chunk.size;
  return bytes;
}

}  // namespace runtime::rootfs
