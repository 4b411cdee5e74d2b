#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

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
