#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

namespace runtime::rootfs {

// Bytes on the heap that start on a page boundary, as writes that bypass the page cache need.
// Not zeroed. Not thread-safe.
class AlignedBuffer {
 public:
  static constexpr size_t alignment = 4096;

  explicit AlignedBuffer(size_t size)
      : bytes_(static_cast<char*>(
            std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment))),
        size_(size) {
    if (!bytes_)
      throw std::bad_alloc();
  }

  char* data() { return bytes_.get(); }
  const char* data() const { return bytes_.get(); }
  size_t size() const { return size_; }

 private:
  struct Free {
    void operator()(char* bytes) const { std::free(bytes); }
  };
  std::unique_ptr<char, Free> bytes_;
  size_t size_;
};

}  // namespace runtime::rootfs
