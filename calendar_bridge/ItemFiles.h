#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "calendar_bridge/ItemBatchReader.h"

namespace calendar_bridge {

// The reading of a collection's item files. A calendar of thousands of events is thousands of
// small files, and opening, reading and closing them costs more than anything done with most of
// them, so they are read on a few threads while the caller works through what they found.

// How many threads read besides the calling one.
unsigned readerCount();

// Below this many items, starting threads costs more than it saves.
constexpr size_t kItemsWorthThreads = 64;

// Calls visit, on the calling thread and in the order given, with what prepare made of the bytes
// of every item that is a regular file of at most kLargestItem bytes and can be read whole, where
// prepare made something. prepare runs on reading threads, at most once per item and concurrently
// with itself and with visit, so that the work of turning texts into values is shared out; it
// must be safe to run so. Otherwise as readItemFiles below.
template <typename Value>
void readItemValues(int folder, std::span<const ItemFile> items,
                    const std::function<std::optional<Value>(std::string_view text)>& prepare,
                    const std::function<void(Value& value)>& visit) {
  if (items.size() < kItemsWorthThreads) {
    std::string text;
    for (const ItemFile& item : items) {
      if (readItem(folder, item, text)) {
        if (std::optional<Value> value = prepare(text)) {
          visit(*value);
        }
      }
    }
    return;
  }

  // One item's outcome, handed from the thread that read it to the one that visits.
  struct Slot {
    std::atomic<bool> done{false};
    std::optional<Value> value;
    std::exception_ptr error;
  };
  std::vector<Slot> slots(items.size());
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  const auto finish = [](Slot& slot) {
    slot.done.store(true, std::memory_order_release);
    slot.done.notify_one();
  };
  // Each thread takes a batch at a time, so that the visits can start on the first batch while
  // the others are read.
  auto read = [&] {
    ItemBatchReader reader;
    constexpr size_t batchSize = ItemBatchReader::kBatchSize;
    for (size_t first = 0;
         !stop.load(std::memory_order_relaxed) &&
         (first = next.fetch_add(batchSize, std::memory_order_relaxed)) < items.size();) {
      const auto batch = items.subspan(first, std::min(batchSize, items.size() - first));
      size_t finished = 0;
      try {
        reader.read(folder, batch, [&](size_t index, const std::string_view* text) {
          Slot& slot = slots[first + index];
          try {
            if (text != nullptr) {
              slot.value = prepare(*text);
            }
          } catch (...) {
            slot.error = std::current_exception();
          }
          finish(slot);
          finished = index + 1;
        });
      } catch (...) {
        for (; finished < batch.size(); ++finished) {
          slots[first + finished].error = std::current_exception();
          finish(slots[first + finished]);
        }
      }
    }
  };
  std::vector<std::jthread> readers;
  // Declared after the readers, so that however the visits end, the readers are told to stop
  // before they are joined.
  struct StopOnExit {
    std::atomic<bool>& stop;
    ~StopOnExit() { stop.store(true); }
  } stopOnExit{stop};
  try {
    for (unsigned count = readerCount(); readers.size() < count;) {
      readers.emplace_back(read);
    }
  } catch (const std::system_error&) {
    if (readers.empty()) {
      read();  // no thread to be had: this one reads them all first
    }
  }
  for (Slot& slot : slots) {
    slot.done.wait(false, std::memory_order_acquire);
    if (slot.error) {
      std::rethrow_exception(slot.error);
    }
    if (slot.value) {
      visit(*slot.value);
      slot.value.reset();
    }
  }
}

// A batch of the item files of one folder, in the order the folder's listing gave them.
struct ListedBatch {
  size_t folder = 0;            // which of the folders listed, in the order they were listed
  int descriptor = -1;          // the open folder, which the names are under
  std::vector<ItemFile> items;  // at most ItemBatchReader::kBatchSize
  std::vector<char> names;      // the items' names, each ending in a NUL
};

// Batches handed from the thread that lists folders to the threads that read them, so that the
// reading starts with the first batch listed instead of after the last. add and finish belong to
// the listing thread; take is safe on any thread.
class ListedBatches {
 public:
  // Adds the next item listed in a folder; a full batch is handed on to the readers.
  void add(size_t folder, int descriptor, std::string_view name, bool regular);
  // Hands on what is left, and tells the readers that nothing more comes.
  void finish();
  // The next batch no thread has taken, once it is listed; nullptr once every batch is taken and
  // the listing is over. Batches live as long as this.
  const ListedBatch* take();

 private:
  void handOn();

  ListedBatch filling_;  // the listing thread's
  std::mutex mutex_;
  std::condition_variable handedOn_;
  std::deque<ListedBatch> batches_;  // guarded by mutex_, as the two below
  size_t taken_ = 0;
  bool finished_ = false;
};

// Calls list on the calling thread, which adds the items of the folders to batches, while a
// few other threads read the batches listed so far; then the calling thread reads too. Calls add
// with the bytes of every item that is a regular file of at most kLargestItem bytes and can be
// read whole, with its batch and its index there, each thread adding to a part of its own; gives
// the parts, in no particular order. No thread waits for another but for the listing: on a
// loaded machine each hand-over waits for the scheduler to give the other thread a turn, and a
// listing of thousands of items handed over one by one waited more than it worked. many tells
// whether there are enough items for threads and batches to pay (kItemsWorthThreads). Items that
// vanish or cannot be read are passed over. The first exception from list or add ends the
// reading and reaches the caller. The batches, and the names in them, stay with the caller.
template <typename Part>
std::vector<Part> readItemsAsListed(
    bool many, ListedBatches& batches, const std::function<void(ListedBatches& batches)>& list,
    const std::function<void(Part& part, const ListedBatch& batch, size_t index,
                             std::string_view text)>& add) {
  // The calling thread reads too, so as many threads read in all as readItemValues starts
  // besides its visiting caller: on a loaded machine a thread more costs more than it reads
  // (5,000 to-dos with taskset -c 0-3: 48 to 52 ms with three reading, 57 to 62 ms with four).
  const unsigned threads = many ? readerCount() - 1 : 0;
  std::vector<Part> parts(threads + 1);
  std::vector<std::exception_ptr> errors(threads + 1);
  std::atomic<bool> stop{false};
  const auto read = [&](size_t part) {
    try {
      ItemBatchReader reader(many ? ItemBatchReader::Way::fewestCalls
                                  : ItemBatchReader::Way::oneAtATime);
      while (const ListedBatch* batch =
                 stop.load(std::memory_order_relaxed) ? nullptr : batches.take()) {
        reader.read(batch->descriptor, batch->items,
                    [&](size_t index, const std::string_view* text) {
                      if (text != nullptr) {
                        add(parts[part], *batch, index, *text);
                      }
                    });
      }
    } catch (...) {
      errors[part] = std::current_exception();
      stop.store(true);
    }
  };
  {
    std::vector<std::jthread> readers;
    try {
      for (size_t part = 1; part <= threads; ++part) {
        readers.emplace_back(read, part);
      }
    } catch (const std::system_error&) {
      // Fewer threads than hoped: the ones there are (and this one) read everything.
    }
    try {
      list(batches);
    } catch (...) {
      errors[0] = std::current_exception();
      stop.store(true);
    }
    batches.finish();
    if (!errors[0]) {
      read(0);
    }
  }
  for (const std::exception_ptr& error : errors) {
    if (error) {
      std::rethrow_exception(error);
    }
  }
  return parts;
}

// Calls visit, on the calling thread and in the order given, with the bytes of every item that
// is a regular file of at most kLargestItem bytes, can be read whole and that keep (when given)
// accepts. keep runs on reading threads, at most once per item and concurrently with itself and
// with visit, so it must only read the text it is given; it decides before visit sees the item.
// Items that vanish or cannot be read are passed over. folder is an open descriptor of the
// collection's folder; each text lives only during its call of visit. An exception from visit ends
// the reading and reaches the caller.
void readItemFiles(int folder, std::span<const ItemFile> items,
                   const std::function<bool(std::string_view text)>& keep,
                   const std::function<void(std::string_view text)>& visit);

}  // namespace calendar_bridge
