/*
 * Rounds a byte range inward to page boundaries and populates it with one madvise call; the heap
 * variant does so on a block it frees at once.
 */
#include "calendar_bridge/PresentPages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace calendar_bridge {

void makePagesPresent(void* begin, size_t bytes) {
  static const uintptr_t pageSize = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t start = (reinterpret_cast<uintptr_t>(begin) + pageSize - 1) & ~(pageSize - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(begin) + bytes) & ~(pageSize - 1);
  // With 4096-byte pages, 100 bytes at address 4100 give start 8192 and end 4096, whose unsigned
  // difference would wrap to a huge length.
  if (end > start) {
    ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
  }
}

void makeHeapPresent(size_t bytes) {
  if (void* const block = std::malloc(bytes)) {
    makePagesPresent(block, bytes);
    std::free(block);
  }
}

}  // namespace calendar_bridge
