#include "runtime/rootfs/LayerDecompressor.h"

#include <archive.h>
#include <archive_entry.h>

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

}  // namespace

LayerDecompressor::LayerDecompressor(int fd) : fd_(fd), storage_(chunkCount * chunkBytes) {
  for (size_t index = 0; index < chunkCount; ++index)
    spare_.push_back({storage_.data() + index * chunkBytes, 0});
  thread_ = std::thread([this] { run(); });
}

LayerDecompressor::~LayerDecompressor() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  changed_.notify_all();
  thread_.join();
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
  changed_.wait(lock, [&] { return cancelled_ || ready_.size() < chunksAhead; });
  if (cancelled_)
    return false;
  ready_.push_back(std::move(chunk));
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
  if (current_.bytes)
    spare_.push_back(std::exchange(current_, {}));
  changed_.wait(lock, [&] { return !ready_.empty() || finished_; });
  if (ready_.empty()) {
    error = error_;
    return nullptr;
  }
  current_ = ready_.front();
  ready_.pop_front();
  changed_.notify_all();
  return &current_;
}

}  // namespace runtime::rootfs
