#pragma once

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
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

// The item files of one collection and its open folder.
struct FolderItems {
  int folder = -1;
  std::span<const ItemFile> items;
};

// Calls add with the bytes of every item of the folders that is a regular file of at most
// kLargestItem bytes and can be read whole, with the index of its folder and its index there, on
// the calling thread and a few others, each thread adding to a part of its own; gives the parts,
// in no particular order. No thread waits for another until all are read: on a loaded machine
// each hand-over waits for the scheduler to give the other thread a turn, and a listing of
// thousands of items handed over one by one waited more than it worked. Items that vanish or
// cannot be read are passed over. The first exception from add ends the reading and reaches the
// caller.
template <typename Part>
std::vector<Part> readItemsInParts(std::span<const FolderItems> folders,
                                   const std::function<void(Part& part, size_t folder, size_t index,
                                                            std::string_view text)>& add) {
  // The batches of every folder, taken by the threads in turn; a batch is of one folder.
  struct Batch {
    size_t folder;
    size_t first;
  };
  constexpr size_t batchSize = ItemBatchReader::kBatchSize;
  std::vector<Batch> batches;
  size_t itemCount = 0;
  for (size_t folder = 0; folder < folders.size(); ++folder) {
    for (size_t first = 0; first < folders[folder].items.size(); first += batchSize) {
      batches.push_back({folder, first});
    }
    itemCount += folders[folder].items.size();
  }
  const bool few = itemCount < kItemsWorthThreads;
  // The calling thread reads too, so as many threads read in all as readItemValues starts
  // besides its visiting caller: on a loaded machine a thread more costs more than it reads
  // (5,000 to-dos with taskset -c 0-3: 48 to 52 ms with three reading, 57 to 62 ms with four).
  const unsigned threads = few ? 0 : readerCount() - 1;
  std::vector<Part> parts(threads + 1);
  std::vector<std::exception_ptr> errors(threads + 1);
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  const auto read = [&](size_t part) {
    try {
      ItemBatchReader reader(few ? ItemBatchReader::Way::oneAtATime
                                 : ItemBatchReader::Way::fewestCalls);
      for (size_t taken = 0;
           !stop.load(std::memory_order_relaxed) &&
           (taken = next.fetch_add(1, std::memory_order_relaxed)) < batches.size();) {
        const Batch batch = batches[taken];
        const FolderItems& folder = folders[batch.folder];
        reader.read(folder.folder,
                    folder.items.subspan(batch.first,
                                         std::min(batchSize, folder.items.size() - batch.first)),
                    [&](size_t index, const std::string_view* text) {
                      if (text != nullptr) {
                        add(parts[part], batch.folder, batch.first + index, *text);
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
    read(0);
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
