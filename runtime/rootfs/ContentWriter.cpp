#include "runtime/rootfs/ContentWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "runtime/Error.h"

namespace runtime::rootfs {
namespace {

// One buffer filling and two written or waiting: enough that the disk never waits for the
// unpacking nor the unpacking for the disk, with little fresh memory to touch.
constexpr size_t bufferCount = 3;
// Bytes written between two syncs of the file.
constexpr uint64_t syncBytes = 32u << 20;

}  // namespace

ContentWriter::ContentWriter(const std::filesystem::path& file, size_t bufferBytes) {
  fd_ = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd_ < 0)
    throw systemError("open " + file.string());
  filling_ = std::make_unique<AlignedBuffer>(bufferBytes);
  for (size_t index = 1; index < bufferCount; ++index)
    free_.push_back(std::make_unique<AlignedBuffer>(bufferBytes));
  thread_ = std::thread([this] { run(); });
  syncer_ = std::thread([this] { syncWhenAsked(); });
}

ContentWriter::~ContentWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
  syncer_.join();
  ::close(fd_);
}

void ContentWriter::throwIfFailed() {
  if (!failure_.empty())
    throw Error(failure_);
}

void ContentWriter::submit(uint64_t offset, size_t size) {
  std::unique_lock lock(mutex_);
  throwIfFailed();
  changed_.wait(lock, [&] { return !free_.empty() || !failure_.empty(); });
  throwIfFailed();
  queued_.push_back({std::exchange(filling_, std::move(free_.back())), offset, size});
  free_.pop_back();
  changed_.notify_all();
}

void ContentWriter::drain() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return (queued_.empty() && !writing_) || !failure_.empty(); });
  throwIfFailed();
}

void ContentWriter::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return !queued_.empty() || stopping_; });
    if (queued_.empty())
      return;
    Write next = std::move(queued_.front());
    queued_.pop_front();
    writing_ = true;
    lock.unlock();
    std::string failure = write(next.buffer->data(), next.size, next.offset);
    lock.lock();
    writing_ = false;
    free_.push_back(std::move(next.buffer));
    bytesSinceSync_ += next.size;
    if (bytesSinceSync_ >= syncBytes) {
      bytesSinceSync_ = 0;
      syncWanted_ = true;
    }
    if (!failure.empty() && failure_.empty()) {
      failure_ = std::move(failure);
      // What is queued behind a failed write is never written: the build fails anyway.
      for (Write& dropped : queued_)
        free_.push_back(std::move(dropped.buffer));
      queued_.clear();
    }
    changed_.notify_all();
  }
}

void ContentWriter::syncWhenAsked() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return syncWanted_ || stopping_; });
    if (stopping_)
      return;
    syncWanted_ = false;
    lock.unlock();
    // Only to spread the disk's work: a failure shows again, and is reported, at the final sync.
    ::fdatasync(fd_);
    lock.lock();
  }
}

std::string ContentWriter::write(const char* data, size_t size, uint64_t offset) {
  while (size > 0) {
    ssize_t written = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR)
      continue;
    if (written < 0)
      return systemError("write").message();
    if (written == 0)
      return "write: " + std::string(std::strerror(ENOSPC));
    data += written;
    offset += static_cast<uint64_t>(written);
    size -= static_cast<size_t>(written);
  }
  return {};
}

}  // namespace runtime::rootfs
