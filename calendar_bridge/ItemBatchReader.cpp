#include "calendar_bridge/ItemBatchReader.h"

#include <fcntl.h>
#include <liburing.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "calendar_bridge/PresentPages.h"
#include "runtime/FileSystem.h"

namespace calendar_bridge {

namespace {

using runtime::FileDescriptor;

// What a completion reports, kept in its user data beside the item's index in the batch.
constexpr uint64_t kIndex = 0xffff;
constexpr uint64_t kOpened = uint64_t{1} << 32;  // the open or the close
constexpr uint64_t kRead = uint64_t{1} << 33;

}  // namespace

// The item's bytes, read whole into text; false when it vanished, is not a regular file (a
// symbolic link to a device or a pipe would never end or never answer) or is over the bound.
bool readItem(int folder, const ItemFile& item, std::string& text) {
  FileDescriptor file(::openat(folder, item.name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) {
    return false;
  }
  // The folder listing vouches for plain entries; anything else is looked at before it is read.
  const auto readable = [&] {
    struct stat status;
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > static_cast<off_t>(kLargestItem)) {
      return false;
    }
    if (status.st_size >= static_cast<off_t>(kItemReadSize)) {
      // A big item (a calendar exported whole is megabytes in one file) gets one allocation.
      text.reserve(static_cast<size_t>(status.st_size) + 1);
    }
    return true;
  };
  if (!item.regular && !readable()) {
    return false;
  }
  text.clear();
  char buffer[kItemReadSize];
  for (;;) {
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count == static_cast<ssize_t>(sizeof buffer) && text.empty() && item.regular &&
        !readable()) {
      return false;  // the name was swapped for something else after the listing
    }
    if (count > 0) {
      if (text.size() + count > kLargestItem) {
        return false;  // it grew past the bound while being read
      }
      text.append(buffer, count);
      // A regular file answers a read with fewer bytes than asked only at its end, so most
      // items take one read; anything else is read until it says so.
      if (count < static_cast<ssize_t>(sizeof buffer)) {
        return true;
      }
    } else if (count == 0) {
      return true;
    } else if (errno != EINTR) {
      return false;  // a folder or a broken file under an item's name
    }
  }
}

// The io_uring of one reader and a buffer per item of a batch. Each item of a batch is three
// linked requests: open into the ring's own descriptor table (no descriptor of the process is
// taken), read into the item's buffer, close. Nothing here waits: the read takes only what is at
// hand (a pipe swapped in after the listing, with a writer that never writes, would hold the
// batch for ever) and leaves the rest to the ordinary reading.
// The smallest unit of the kernel's file cache: a read that takes only what is cached stops at
// a multiple of it.
constexpr int kPageSize = 4096;

struct ItemBatchReader::Ring {
  io_uring ring{};
  bool made = false;
  std::unique_ptr<char[]> buffers{new char[kBatchSize * kItemReadSize]};

  ~Ring() {
    if (made) {
      ::io_uring_queue_exit(&ring);
    }
  }

  // The ring, or nothing where the kernel refuses one (older than 6.1, or io_uring turned off
  // or filtered away, as container runtimes often do).
  static std::unique_ptr<Ring> open() {
    auto opened = std::make_unique<Ring>();
    io_uring_params parameters{};
    // One thread submits and waits; completions are gathered only when it asks for them.
    parameters.flags = IORING_SETUP_SUBMIT_ALL | IORING_SETUP_COOP_TASKRUN |
                       IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
    opened->made = ::io_uring_queue_init_params(kRequestsPerItem * kBatchSize, &opened->ring,
                                                &parameters) == 0;
    if (!opened->made || ::io_uring_register_files_sparse(&opened->ring, kBatchSize) != 0) {
      return nullptr;
    }
    // Every buffer is written by the first batches.
    makePagesPresent(opened->buffers.get(), kBatchSize * kItemReadSize);
    return opened;
  }

  char* buffer(size_t index) { return buffers.get() + index * kItemReadSize; }

  static constexpr unsigned kRequestsPerItem = 3;

  // A read of the item in the slot at its current position that takes only what is at hand.
  io_uring_sqe* queueRead(unsigned slot, char* into, unsigned size, uint64_t data) {
    io_uring_sqe* read = ::io_uring_get_sqe(&ring);
    ::io_uring_prep_read(read, static_cast<int>(slot), into, size, -1);
    read->rw_flags = RWF_NOWAIT;
    // Hard links: a short or failed read must not cancel the close.
    read->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
    ::io_uring_sqe_set_data64(read, data);
    return read;
  }

  // Queues the reading of each regular item and waits for it all; whole tells which items were
  // read whole, and sizes their lengths.
  void readAll(int folder, std::span<const ItemFile> batch, std::array<bool, kBatchSize>& whole,
               std::array<int, kBatchSize>& sizes) {
    unsigned queued = 0;
    for (size_t index = 0; index < batch.size(); ++index) {
      if (!batch[index].regular) {
        continue;  // looked at before it is read: the ordinary way
      }
      const unsigned slot = static_cast<unsigned>(index);
      // Not through a symbolic link, which may lead to a device that answers with endless
      // bytes; such a name is left to the ordinary reading, which looks at what it opened.
      io_uring_sqe* open = ::io_uring_get_sqe(&ring);
      ::io_uring_prep_openat_direct(open, folder, batch[index].name,
                                    O_RDONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0, slot);
      open->flags |= IOSQE_IO_LINK;  // no read where the open failed
      ::io_uring_sqe_set_data64(open, kOpened | index);
      queueRead(slot, buffer(index), kItemReadSize, kRead | index);
      io_uring_sqe* close = ::io_uring_get_sqe(&ring);
      ::io_uring_prep_close_direct(close, slot);
      ::io_uring_sqe_set_data64(close, kOpened | index);
      queued += kRequestsPerItem;
    }
    if (queued == 0) {
      return;
    }
    int submitted = 0;
    while ((submitted = ::io_uring_submit_and_wait(&ring, queued)) == -EINTR) {
    }
    if (submitted < 0) {
      throw std::system_error(-submitted, std::generic_category(), "read the items of a list");
    }
    for (unsigned seen = 0; seen < queued;) {
      io_uring_cqe* completion = nullptr;
      if (const int waited = ::io_uring_wait_cqe(&ring, &completion); waited != 0) {
        if (waited == -EINTR) {
          continue;
        }
        throw std::system_error(-waited, std::generic_category(), "read the items of a list");
      }
      const uint64_t data = ::io_uring_cqe_get_data64(completion);
      const size_t index = data & kIndex;
      if ((data & kRead) != 0) {
        sizes[index] = completion->res;
      }
      ::io_uring_cqe_seen(&ring, completion);
      ++seen;
    }
    for (size_t index = 0; index < batch.size(); ++index) {
      // A read that takes only what is at hand stops short of the end of a regular file where
      // the file's next page is not in memory, and so ends on a page's end; one that ends
      // anywhere else ended with the file (or took what a pipe swapped in had, as the ordinary
      // reading does). An item the size of whole pages is read again the ordinary way.
      whole[index] = batch[index].regular && sizes[index] >= 0 &&
                     static_cast<size_t>(sizes[index]) < kItemReadSize &&
                     (sizes[index] == 0 || sizes[index] % kPageSize != 0);
    }
  }
};

ItemBatchReader::ItemBatchReader(Way way) {
  if (way == Way::fewestCalls) {
    try {
      ring_ = Ring::open();
    } catch (const std::bad_alloc&) {
      // Read the ordinary way, which needs no buffers of its own.
    }
  }
}

ItemBatchReader::~ItemBatchReader() = default;

bool ItemBatchReader::readsInBatches() const {
  return ring_ != nullptr;
}

void ItemBatchReader::read(
    int folder, std::span<const ItemFile> batch,
    const std::function<void(size_t index, const std::string_view* text)>& each) {
  std::array<bool, kBatchSize> whole{};
  std::array<int, kBatchSize> sizes{};
  if (ring_) {
    ring_->readAll(folder, batch, whole, sizes);
  }
  for (size_t index = 0; index < batch.size(); ++index) {
    std::string_view text;
    if (whole[index]) {
      text = std::string_view(ring_->buffer(index), static_cast<size_t>(sizes[index]));
    } else if (readItem(folder, batch[index], text_)) {
      // Vanished, big, not at hand, swapped for something else after the listing, or not read
      // in the batch: the ordinary reading decides.
      text = text_;
    } else {
      each(index, nullptr);
      continue;
    }
    each(index, &text);
  }
}

}  // namespace calendar_bridge
