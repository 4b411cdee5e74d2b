#include "calendar_bridge/ItemFiles.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "runtime/FileSystem.h"

namespace calendar_bridge {

namespace {

using runtime::FileDescriptor;

// Most items are one read of this size.
constexpr size_t kItemReadSize = 16384;

}  // namespace

// The item's bytes, read whole into text; false when it vanished, is not a regular file (a
// symbolic link to a device or a pipe would never end or never answer) or is over the bound.
bool readItem(int folder, const ItemFile& item, std::string& text) {
  FileDescriptor file(
      ::openat(folder, item.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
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
