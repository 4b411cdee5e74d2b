#include "calendar_bridge/ItemFiles.h"

#include <sched.h>

#include <algorithm>
#include <cstring>

namespace calendar_bridge {

// Threads that read besides the calling one: two even on two processors, where the calling
// thread mostly waits for the reading (5,000 events: 62 ms against 76 ms with one), and a third
// where there are four processors or more; beyond that they mostly wait on the folder's locks.
unsigned readerCount() {
  cpu_set_t allowed;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
    return 2;
  }
  return static_cast<unsigned>(std::clamp(CPU_COUNT(&allowed) - 1, 2, 3));
}

void ListedBatches::add(size_t folder, int descriptor, std::string_view name, bool regular) {
  if (!filling_.items.empty() && filling_.folder != folder) {
    handOn();
  }
  if (filling_.items.empty()) {
    filling_.folder = folder;
    filling_.descriptor = descriptor;
    filling_.items.reserve(ItemBatchReader::kBatchSize);
    filling_.names.reserve(ItemBatchReader::kBatchSize * 64);
  }
  filling_.names.insert(filling_.names.end(), name.begin(), name.end());
  filling_.names.push_back('\0');
  filling_.items.push_back({nullptr, regular});
  if (filling_.items.size() == ItemBatchReader::kBatchSize) {
    handOn();
  }
}

void ListedBatches::finish() {
  if (!filling_.items.empty()) {
    handOn();
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  finished_ = true;
  handedOn_.notify_all();
}

const ListedBatch* ListedBatches::take() {
  std::unique_lock<std::mutex> lock(mutex_);
  handedOn_.wait(lock, [&] { return taken_ < batches_.size() || finished_; });
  return taken_ < batches_.size() ? &batches_[taken_++] : nullptr;
}

void ListedBatches::handOn() {
  // The names no longer move: a vector keeps its block when it is moved.
  const char* name = filling_.names.data();
  for (ItemFile& item : filling_.items) {
    item.name = name;
    name += std::strlen(name) + 1;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    batches_.push_back(std::move(filling_));
    handedOn_.notify_one();
  }
  filling_ = ListedBatch{};
}

void readItemFiles(int folder, std::span<const ItemFile> items,
                   const std::function<bool(std::string_view text)>& keep,
                   const std::function<void(std::string_view text)>& visit) {
  readItemValues<std::string>(
      folder, items,
      [&](std::string_view text) -> std::optional<std::string> {
        if (keep && !keep(text)) {
          return std::nullopt;
        }
        return std::string(text);
      },
      [&](std::string& text) { visit(text); });
}

}  // namespace calendar_bridge
