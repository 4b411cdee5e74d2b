#include "runtime/rootfs/LayerDecompressor.h"

#include <archive.h>
#include <archive_entry.h>

#include <sys/mman.h>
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

}  // namespace

LayerDecompressor::LayerDecompressor(int fd) : fd_(fd), storage_(chunkCount * chunkBytes) {
  for (size_t index = 0; index < chunkCount; ++index)
    spare_.push_back({storage_.data() + index * chunkBytes, 0});
  spill_ = ::memfd_create("layer", MFD_CLOEXEC);
  thread_ = std::thread([this] { run(); });
}

LayerDecompressor::~LayerDecompressor() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  changed_.notify_all();
  thread_.join();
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

bool LayerDecompressor::push(Chunk chunk) {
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

bool LayerDecompressor::produce(const std::function<long(char*, size_t)>& fill) {
  while (true) {
    Chunk chunk = takeSpare();
    long got = fill(chunk.bytes, chunkBytes);
    if (got <= 0) {
      std::lock_guard lock(mutex_);
      spare_.push_back(chunk);
      return got == 0;
    }
    chunk.size = static_cast<size_t>(got);
    if (!push(std::move(chunk)))
      return true;
  }
}

void LayerDecompressor::readThroughLibarchive(std::string& error) {
  struct archive* archive = archive_read_new();
  if (!archive) {
    error = "out of memory";
    return;
  }
  // Only the compressions image layers use: no external programs are run.
  archive_read_support_filter_none(archive);
  archive_read_support_filter_gzip(archive);
  archive_read_support_filter_zstd(archive);
  archive_read_support_format_raw(archive);
  archive_read_support_format_empty(archive);
  struct archive_entry* entry = nullptr;
  int status = archive_read_open_fd(archive, fd_, chunkBytes);
  if (status == ARCHIVE_OK)
    status = archive_read_next_header(archive, &entry);
  if (status == ARCHIVE_OK || status == ARCHIVE_WARN) {
    bool read = produce([&](char* out, size_t capacity) {
      return static_cast<long>(archive_read_data(archive, out, capacity));
    });
    if (!read)
      status = ARCHIVE_FATAL;
  }
  if (status != ARCHIVE_OK && status != ARCHIVE_WARN && status != ARCHIVE_EOF) {
    const char* message = archive_error_string(archive);
    error = message ? message : "unreadable layer";
  }
  archive_read_free(archive);
}

void LayerDecompressor::run() {
  std::string error;
  if (GzipInflater::isGzip(fd_)) {
    GzipInflater inflater(fd_);
    produce([&](char* out, size_t capacity) { return inflater.read(out, capacity, error); });
  } else {
    readThroughLibarchive(error);
  }
  std::lock_guard lock(mutex_);
  finished_ = true;
  error_ = std::move(error);
  changed_.notify_all();
}

const LayerDecompressor::Chunk* LayerDecompressor::next(std::string& error) {
  std::unique_lock lock(mutex_);
  reading_ = true;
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
  lock.lock();
  if (!read) {
    error = "read inflated bytes back: " + std::system_category().message(errno);
    return nullptr;
  }
  unspilled_ += size;
  current_ = {unspillBuffer_->data(), size};
  changed_.notify_all();
  return &current_;
}

}  // namespace runtime::rootfs
