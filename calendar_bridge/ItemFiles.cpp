#include "calendar_bridge/ItemFiles.h"

#include <sched.h>

#include <algorithm>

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
