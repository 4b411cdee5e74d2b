#pragma once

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

namespace calendar_bridge {

// The reading of a collection's item files. A calendar of thousands of events is thousands of
// small files, and opening, reading and closing them costs more than anything done with most of
// them, so they are read on a few threads while the caller works through what they found.

// The largest item read: a calendar exported whole is a few megabytes; anything bigger is
// passed over like an unreadable item rather than held in memory.
constexpr size_t kLargestItem = 16 * 1024 * 1024;

struct ItemFile {
  std::string name;      // under the collection's folder
  bool regular = false;  // known from the folder listing to be a regular file
};

// The item's bytes into text; false when it vanished, is not a regular file or is larger than
// kLargestItem. Safe on any thread.
bool readItem(int folder, const ItemFile& item, std::string& text);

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
  auto read = [&] {
    std::string text;
    for (size_t i = 0; !stop.load(std::memory_order_relaxed) &&
                       (i = next.fetch_add(1, std::memory_order_relaxed)) < items.size();) {
      Slot& slot = slots[i];
      try {
        if (readItem(folder, items[i], text)) {
          slot.value = prepare(text);
        }
      } catch (...) {
        slot.error = std::current_exception();
      }
      slot.done.store(true, std::memory_order_release);
      slot.done.notify_one();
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
