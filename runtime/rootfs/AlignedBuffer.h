#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <new>
#include <utility>

namespace runtime::rootfs {

// Bytes mapped straight from the kernel, starting on a page boundary. Mapped in whole at once:
// faulting the pages in one at a time cost a tenth of a root filesystem build's processor time on
// a virtual machine. Unmapped at once when destroyed, so that a build's buffers go back to the
// system instead of staying in the allocator's arenas. Not thread-safe.
class AlignedBuffer {
 public:
  static constexpr size_t alignment = 4096;

  explicit AlignedBuffer(size_t size)
      : mappedSize_((size + alignment - 1) / alignment * alignment), size_(size) {
    void* address = ::mmap(nullptr, mappedSize_, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (address == MAP_FAILED)
      throw std::bad_alloc();
    bytes_ = static_cast<char*>(address);
  }
  ~AlignedBuffer() {
    if (bytes_)
      ::munmap(bytes_, mappedSize_);
  }
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;

  char* data() { return bytes_; }
  const char* data() const { return bytes_; }
  size_t size() const { return size_; }

 private:
  char* bytes_ = nullptr;
  size_t mappedSize_;
  size_t size_;
};

}  // namespace runtime::rootfs
