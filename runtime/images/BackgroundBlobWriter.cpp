#include "runtime/images/BackgroundBlobWriter.h"

namespace runtime::images {
namespace {

// Bytes arrive in TLS records of 16 KiB; written in pieces this large they cost far fewer
// system calls.
constexpr size_t chunkSize = 1 << 20;
// How many chunks may wait for the disk: enough to ride out a slow flush, little memory.
constexpr size_t maxQueuedChunks = 8;

}  // namespace

std::string ChunkPool::take(size_t size) {
  std::string chunk;
  {
    std::lock_guard lock(mutex_);
    if (!chunks_.empty()) {
      chunk = std::move(chunks_.back());
      chunks_.pop_back();
    }
  }
  chunk.clear();
  chunk.reserve(size);
  return chunk;
}

void ChunkPool::give(std::string chunk) {
  std::lock_guard lock(mutex_);
  chunks_.push_back(std::move(chunk));
}

BackgroundBlobWriter::BackgroundBlobWriter(const ContentStore& store, std::string expectedDigest,
                                           ChunkPool& chunks, std::function<void()> stored)
    : writer_(store, std::move(expectedDigest)),
      chunks_(chunks),
      stored_(std::move(stored)),
      thread_([this] { run(); }) {}

BackgroundBlobWriter::~BackgroundBlobWriter() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void BackgroundBlobWriter::write(std::string_view bytes) {
  while (!bytes.empty()) {
    if (pending_.capacity() < chunkSize)
      pending_ = chunks_.take(chunkSize);
    size_t length = std::min(bytes.size(), chunkSize - pending_.size());
    pending_.append(bytes.data(), length);
    bytes.remove_prefix(length);
    if (pending_.size() == chunkSize)
      handOver(std::move(pending_));
  }
}

void BackgroundBlobWriter::handOver(std::string chunk) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock,
                [&] { return failure_ != nullptr || ended_ || queue_.size() < maxQueuedChunks; });
  if (failure_)
    std::rethrow_exception(failure_);
  queue_.push_back(std::move(chunk));
  lock.unlock();
  changed_.notify_all();
}

void BackgroundBlobWriter::finish() {
  if (!pending_.empty())
    handOver(std::move(pending_));
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
}

std::exception_ptr BackgroundBlobWriter::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

void BackgroundBlobWriter::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return ended_; });
  if (failure_)
    std::rethrow_exception(failure_);
}

void BackgroundBlobWriter::run() {
  std::exception_ptr failure;
  try {
    for (;;) {
      std::string chunk;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return cancelled_ || finished_ || !queue_.empty(); });
        if (cancelled_)
          break;
        if (queue_.empty()) {
          // Finished, and every byte is written.
          lock.unlock();
          writer_.commit();
          if (stored_)
            stored_();
          break;
        }
        chunk = std::move(queue_.front());
        queue_.pop_front();
      }
      changed_.notify_all();
      writer_.write(chunk);
      chunks_.give(std::move(chunk));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  {
    std::lock_guard lock(mutex_);
    failure_ = failure;
    ended_ = true;
    for (std::string& chunk : queue_)
      chunks_.give(std::move(chunk));
    queue_.clear();
  }
  changed_.notify_all();
}

}  // namespace runtime::images
