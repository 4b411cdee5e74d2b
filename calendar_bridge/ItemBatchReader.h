#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace calendar_bridge {

// The largest item read: a calendar exported whole is a few megabytes; anything bigger is
// passed over like an unreadable item rather than held in memory.
constexpr size_t kLargestItem = 16 * 1024 * 1024;

// Most items are one read of this size.
constexpr size_t kItemReadSize = 16384;

struct ItemFile {
  const char* name = "";  // under the collection's folder; kept by whoever listed the folder
  bool regular = false;   // known from the folder listing to be a regular file
};

// The item's bytes into text; false when it vanished, is not a regular file or is larger than
// kLargestItem. Safe on any thread.
bool readItem(int folder, const ItemFile& item, std::string& text);

// Reads item files a batch at a time. A list of thousands of small files costs three system calls
// a file (open, read, close) when each is read on its own, and in a virtual machine each call
// costs more than the work it does; where the kernel offers io_uring, a whole batch is opened,
// read and closed in one call. One reader belongs to one thread.
class ItemBatchReader {
 public:
  // How many items one call reads at most.
  static constexpr size_t kBatchSize = 32;

  enum class Way {
    fewestCalls,  // io_uring where the kernel allows it, else one item at a time
    oneAtATime,   // open, read and close each item on its own
  };

  explicit ItemBatchReader(Way way = Way::fewestCalls);
  ~ItemBatchReader();
  ItemBatchReader(const ItemBatchReader&) = delete;
  ItemBatchReader& operator=(const ItemBatchReader&) = delete;

  // Whether batches are read with io_uring.
  bool readsInBatches() const;

  // Calls each, in the order of the batch (at most kBatchSize items), with every item's index in
  // the batch and its bytes, or without them where readItem would not read it (vanished, not a
  // regular file, over kLargestItem). The text lives only during the call.
  void read(int folder, std::span<const ItemFile> batch,
            const std::function<void(size_t index, const std::string_view* text)>& each);

 private:
  struct Ring;
  std::unique_ptr<Ring> ring_;  // none where io_uring is refused or not asked for
  std::string text_;            // an item read the ordinary way
};

}  // namespace calendar_bridge
