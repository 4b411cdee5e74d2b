#pragma once

#include <cstddef>

// Memory about to be written, made present ahead of the writes. On a virtual machine the first
// touch of a page costs a fault of tens of microseconds, while asking for many pages at once costs
// about a microsecond a page; a listing of thousands of files first touches hundreds of pages.
// Safe on any thread.

namespace calendar_bridge {

// Makes the whole pages within the bytes present and writable in one call; where the kernel
// cannot (before 5.14), the writes fault them in one by one as before.
void makePagesPresent(void* begin, size_t bytes);

// Makes present a stretch of the calling thread's heap as large as bytes, out of which the small
// blocks made next are carved, instead of their pages being faulted in one by one. Pays only
// where freed memory stays with the allocator (as runAppleRequest sets it up).
void makeHeapPresent(size_t bytes);

}  // namespace calendar_bridge
