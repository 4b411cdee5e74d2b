#include "calendar_bridge/EventStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "calendar_bridge/AppleAppsFailure.h"
#include "calendar_bridge/PresentPages.h"
#include "runtime/FileSystem.h"
#include "text/UnicodeText.h"

namespace calendar_bridge {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return std::string(value);
}

// A root named by the variable, else the default under the XDG data folder.
std::optional<fs::path> rootFromEnvironment(const char* variable, const char* folder, bool& named) {
  named = false;
  if (auto path = environment(variable)) {
    named = true;
    return fs::path(*path);
  }
  // XDG: a relative XDG_DATA_HOME is invalid and is ignored.
  auto dataHome = environment("XDG_DATA_HOME");
  if (!dataHome || dataHome->front() != '/') {
    auto home = environment("HOME");
    if (!home) {
      return std::nullopt;
    }
    dataHome = *home + "/.local/share";
  }
  return fs::path(*dataHome) / "orvane" / folder;
}

struct DirectoryCloser {
  void operator()(DIR* directory) const { closedir(directory); }
};
using Directory = std::unique_ptr<DIR, DirectoryCloser>;

using runtime::FileDescriptor;

std::runtime_error systemError(std::string_view what, const fs::path& path, int error) {
  return std::runtime_error(std::string(what) + " " + text::repairedUtf8(path.string()) + ": " +
                            std::strerror(error));
}

// The small metadata file's text without surrounding blanks and line breaks, if it exists.
std::optional<std::string> readMetadata(const fs::path& path) {
  // Only a regular file: a pipe or a device under the name would hang or flood the run.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat status;
  if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  ssize_t count = 0;
  while (text.size() < 65536 && (count = ::read(file.get(), buffer, sizeof buffer)) > 0) {
    text.append(buffer, count);
  }
  const size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) {
    return std::string();
  }
  const size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

bool pathExists(const fs::path& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0;
}

bool isDirectory(const fs::path& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

struct OrderedCollection {
  Collection collection;
  std::optional<double> order;
};

std::vector<Collection> listCollections(const fs::path& root) {
  std::vector<OrderedCollection> found;
  Directory directory(::opendir(root.c_str()));
  if (!directory) {
    return {};
  }
  while (const dirent* entry = ::readdir(directory.get())) {
    const std::string name = entry->d_name;
    if (name.empty() || name.front() == '.') {
      continue;
    }
    const fs::path path = root / name;
    if (!isDirectory(path)) {
      continue;
    }
    OrderedCollection item;
    item.collection.folder = name;
    item.collection.path = path;
    const auto displayName = readMetadata(path / "displayname");
    item.collection.title =
        text::repairedUtf8(displayName && !displayName->empty() ? *displayName : name);
    item.collection.allowsContentModifications =
        ::access(path.c_str(), W_OK | X_OK) == 0 && !pathExists(path / "readonly");
    if (const auto order = readMetadata(path / "order"); order && !order->empty()) {
      char* end = nullptr;
      const double value = std::strtod(order->c_str(), &end);
      if (end != nullptr && *end == '\0') {
        item.order = value;
      }
    }
    found.push_back(std::move(item));
  }
  std::sort(found.begin(), found.end(), [](const OrderedCollection& a, const OrderedCollection& b) {
    if (a.order.has_value() != b.order.has_value()) {
      return a.order.has_value();
    }
    if (a.order && *a.order != *b.order) {
      return *a.order < *b.order;
    }
    return a.collection.folder < b.collection.folder;
  });
  std::vector<Collection> collections;
  collections.reserve(found.size());
  for (auto& item : found) {
    collections.push_back(std::move(item.collection));
  }
  return collections;
}

bool hasIcsSuffix(std::string_view name) {
  return name.size() > 4 && name.substr(name.size() - 4) == ".ics";
}

void writeAll(int fd, std::string_view text, const fs::path& path) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw systemError("write", path, errno);
    }
    text.remove_prefix(written);
  }
}

// Moves temporary to final unless final exists. Falls back to a hard link on file systems that
// cannot rename without replacing.
void moveIntoPlaceWithoutReplacing(const fs::path& temporary, const fs::path& final) {
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, final.c_str(), RENAME_NOREPLACE) == 0) {
    return;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    throw systemError("rename into", final, errno);
  }
  if (::link(temporary.c_str(), final.c_str()) != 0) {
    throw systemError("link into", final, errno);
  }
  ::unlink(temporary.c_str());
}

// Creates the folder and any missing parents, private as XDG data folders are.
void createPrivateFolders(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) {
    return;
  }
  if (errno != ENOENT || folder.parent_path() == folder) {
    throw systemError("create", folder, errno);
  }
  createPrivateFolders(folder.parent_path());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw systemError("create", folder, errno);
  }
}

// Makes the missing root with the one collection a new desktop account starts with. The root
// is filled under a hidden name and renamed into place, so that a run beside this one sees
// either no root or the whole of it.
void createDefaultRoot(const fs::path& root, const char* folder, const char* title) {
  createPrivateFolders(root.parent_path());
  std::string pattern = (root.parent_path() / ("." + root.filename().string() + ".new-XXXXXX"));
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw systemError("create", pattern, errno);
  }
  const fs::path staging = pattern;
  try {
    const fs::path collection = staging / folder;
    if (::mkdir(collection.c_str(), 0700) != 0) {
      throw systemError("create", collection, errno);
    }
    const fs::path displayName = collection / "displayname";
    FileDescriptor file(::open(displayName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (file.get() < 0) {
      throw systemError("create", displayName, errno);
    }
    writeAll(file.get(), title, displayName);
    int moved = ::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, root.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
      moved = ::rename(staging.c_str(), root.c_str());  // replaces at most an empty folder
    }
    if (moved == 0) {
      return;
    }
    if (errno != EEXIST && errno != ENOTEMPTY) {
      throw systemError("create", root, errno);
    }
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    throw;
  }
  // Another run made the root first: its root stands and ours goes.
  std::error_code ignored;
  fs::remove_all(staging, ignored);
}

// Says on standard error which folder the user has to look at; the answer itself keeps the
// access sentence.
void tellWhyRefused(const std::string& reason) {
  std::fprintf(stderr, "orvane-computers: %s\n", text::repairedUtf8(reason).c_str());
}

}  // namespace

EventStore::EventStore() {
  events_.path = rootFromEnvironment("ORVANE_CALENDARS_DIR", "calendars", events_.named);
  reminders_.path = rootFromEnvironment("ORVANE_REMINDERS_DIR", "reminders", reminders_.named);
}

EventStore::Root& EventStore::root(EntityType type) {
  return type == EntityType::event ? events_ : reminders_;
}

void EventStore::requestAccess(EntityType type) {
  const Root& chosen = root(type);
  const bool events = type == EntityType::event;
  const char* const what = events ? "calendars" : "reminders";
  if (!chosen.path) {
    tellWhyRefused(std::string("no ") + what + " folder: neither " +
                   (events ? "ORVANE_CALENDARS_DIR" : "ORVANE_REMINDERS_DIR") + " nor HOME is set");
  } else if (Directory(::opendir(chosen.path->c_str()))) {
    return;
  } else if (errno == ENOENT && !chosen.named) {
    // On a new account the store starts with one calendar or list, as the desktop's does. A
    // folder the user named is theirs to make.
    try {
      createDefaultRoot(*chosen.path, events ? "calendar" : "reminders",
                        events ? "Calendar" : "Reminders");
      return;
    } catch (const std::exception& error) {
      tellWhyRefused(error.what());
    }
  } else {
    tellWhyRefused(std::string("cannot open the ") + what + " folder " + chosen.path->string() +
                   ": " + std::strerror(errno));
  }
  throw events ? AppleAppsFailure::accessRefused("Calendar", "Calendars")
               : AppleAppsFailure::accessRefused("Reminders", "Reminders");
}

const std::vector<Collection>& EventStore::calendars(EntityType type) {
  Root& chosen = root(type);
  if (!chosen.collections) {
    chosen.collections = chosen.path ? listCollections(*chosen.path) : std::vector<Collection>{};
  }
  return *chosen.collections;
}

std::optional<Collection> EventStore::defaultCalendar(EntityType type) {
  const auto folder =
      environment(type == EntityType::event ? "ORVANE_DEFAULT_CALENDAR" : "ORVANE_DEFAULT_LIST");
  if (!folder) {
    return std::nullopt;
  }
  for (const Collection& collection : calendars(type)) {
    if (collection.folder == *folder) {
      return collection;
    }
  }
  return std::nullopt;
}

EventStore::OpenFolder EventStore::openItemFolder(const Collection& collection) {
  OpenFolder folder(::opendir(collection.path.c_str()), &::closedir);
  // Out of descriptors is not an unreadable list: a listing would come out short.
  if (!folder && (errno == EMFILE || errno == ENFILE)) {
    throw std::runtime_error(
        "Too many lists to read at once: " + std::string(std::strerror(errno)) + ".");
  }
  return folder;
}

void EventStore::listItemNames(
    DIR* folder, const std::function<void(std::string_view name, bool regular)>& take) {
  while (const dirent* entry = ::readdir(folder)) {
    std::string_view name = entry->d_name;
    if (name.front() == '.' || !hasIcsSuffix(name)) {
      continue;
    }
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) {
      continue;
    }
    take(name, entry->d_type == DT_REG);
  }
}

std::optional<CollectionItems> EventStore::itemsOf(const Collection& collection) {
  CollectionItems found;
  found.directory = openItemFolder(collection);
  if (!found.directory) {
    return std::nullopt;
  }
  // Room from a hint, the folder's size, which grows with its entries and their names, so that
  // thousands of names are not copied at every growth: each copy is memory the process touches
  // for the first time, and a first touch costs far more than the copying itself. An entry takes
  // at least 16 bytes of its folder on the common file systems. The room is made present at once,
  // which costs a few times less than touching its pages one by one, even where part of it is
  // never used.
  struct stat folder;
  if (::fstat(found.folder(), &folder) == 0 && folder.st_size > 0) {
    const size_t size = std::min<size_t>(static_cast<size_t>(folder.st_size), size_t{1} << 24);
    found.names.reserve(size);
    found.items.reserve(size / 16);
    makePagesPresent(found.names.data(), found.names.capacity());
    makePagesPresent(found.items.data(), found.items.capacity() * sizeof(ItemFile));
  }
  listItemNames(found.directory.get(), [&](std::string_view name, bool regular) {
    found.names.insert(found.names.end(), name.data(), name.data() + name.size() + 1);
    found.items.push_back({nullptr, regular});
  });
  // The names are in the block in the order of the items, now that it no longer moves.
  const char* name = found.names.data();
  for (ItemFile& item : found.items) {
    item.name = name;
    name += std::strlen(name) + 1;
  }
  std::sort(found.items.begin(), found.items.end(),
            [](const ItemFile& a, const ItemFile& b) { return std::strcmp(a.name, b.name) < 0; });
  return found;
}

void EventStore::forEachItem(const Collection& collection,
                             const std::function<void(std::string_view text)>& visit,
                             const std::function<bool(std::string_view text)>& keep) {
  if (const auto found = itemsOf(collection)) {
    readItemFiles(found->folder(), found->items, keep, visit);
  }
}

void EventStore::saveNewItem(const Collection& collection, const std::string& uid,
                             std::string_view text, std::string_view kind) {
  if (!collection.allowsContentModifications) {
    throw std::runtime_error("the " + std::string(kind) + " \"" + collection.title +
                             "\" is read-only");
  }
  const fs::path final = collection.path / (uid + ".ics");
  // Hidden, so that readers of the collection never see it half-written; private to the user,
  // as the folders the store makes are.
  const fs::path temporary = collection.path / ("." + uid + ".ics.tmp");
  {
    FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (file.get() < 0) {
      throw systemError("create", temporary, errno);
    }
    try {
      writeAll(file.get(), text, temporary);
      if (::fsync(file.get()) != 0) {
        throw systemError("sync", temporary, errno);
      }
      if (file.close() != 0) {
        throw systemError("close", temporary, errno);
      }
      moveIntoPlaceWithoutReplacing(temporary, final);
    } catch (...) {
      ::unlink(temporary.c_str());
      throw;
    }
  }
  // Make the new name itself durable.
  FileDescriptor folder(::open(collection.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) {
    ::fsync(folder.get());
  }
}

void requestCalendarAccess(EventStore& store) {
  store.requestAccess(EntityType::event);
}

void requestRemindersAccess(EventStore& store) {
  store.requestAccess(EntityType::reminder);
}

}  // namespace calendar_bridge
