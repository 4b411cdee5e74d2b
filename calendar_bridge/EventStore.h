#pragma once

#include <dirent.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar_bridge/ItemFiles.h"

namespace calendar_bridge {

// The calendars and reminder lists of the user, kept as vdir collections: one folder per
// calendar or list under a root, one iCalendar file per item, the title in a "displayname" file
// and the place in the list in an "order" file. Events live under $ORVANE_CALENDARS_DIR and
// reminders under $ORVANE_REMINDERS_DIR (by default $XDG_DATA_HOME/orvane/calendars and
// .../orvane/reminders). One instance serves one request on one thread.

enum class EntityType { event, reminder };

struct Collection {
  std::string folder;          // the folder's name under the root
  std::filesystem::path path;  // the folder itself
  std::string title;           // "displayname", else the folder's name; always valid UTF-8
  bool allowsContentModifications = true;  // writable and without a "readonly" marker
};

// The item files of a collection and its open folder, which they are named under.
struct CollectionItems {
  std::unique_ptr<DIR, int (*)(DIR*)> directory{nullptr, &::closedir};
  std::vector<ItemFile> items;
  // The items' names one after another, each ending in a NUL: a folder of thousands is listed
  // into one block rather than a string each, as every page of memory first touched costs a
  // listing more than the names it holds.
  std::vector<char> names;
  int folder() const { return ::dirfd(directory.get()); }
};

class EventStore {
 public:
  // Reads the roots and the default collections from the environment; touches no file.
  EventStore();

  // Succeeds when the root for the type opens. A missing default root is created (0700) with
  // one calendar "Calendar" or one list "Reminders"; a root named by the environment is never
  // created. Otherwise says on standard error which folder failed and throws the
  // AppleAppsFailure that tells the user how to grant access.
  void requestAccess(EntityType type);

  // Every collection for the type, by "order" (those without one last), then by folder name.
  const std::vector<Collection>& calendars(EntityType type);

  // The collection that $ORVANE_DEFAULT_CALENDAR or $ORVANE_DEFAULT_LIST names by folder, if any.
  std::optional<Collection> defaultCalendar(EntityType type);

  // The item files ("*.ics", hidden files left out) of the collection, by file name, and the
  // folder they are named in; nothing when the folder does not open.
  static std::optional<CollectionItems> itemsOf(const Collection& collection);

  // The collection's folder, open for listing its items; nothing when it does not open. Throws
  // where the process is out of descriptors, which would leave the collection out.
  using OpenFolder = std::unique_ptr<DIR, int (*)(DIR*)>;
  static OpenFolder openItemFolder(const Collection& collection);

  // Calls take with the name of every item file of the open folder ("*.ics", hidden files left
  // out) in the folder's own order, as it is listed, and whether the listing vouches for a
  // regular file. The name lives only during the call.
  static void listItemNames(DIR* folder,
                            const std::function<void(std::string_view name, bool regular)>& take);

  // Calls visit with the bytes of every item file ("*.ics", hidden files left out) of the
  // collection, by file name, that keep (when given) accepts. Items that vanish or cannot be read
  // are not part of the collection and are passed over. visit runs on the calling thread and
  // keep on reading threads (see ItemFiles.h: it may only look at its text). The text lives only
  // during the call.
  static void forEachItem(const Collection& collection,
                          const std::function<void(std::string_view text)>& visit,
                          const std::function<bool(std::string_view text)>& keep = {});

  // Stores a new item as "<uid>.ics" through a temporary file renamed into place, never
  // replacing an existing file, so a crash leaves no half-written item. kind ("calendar" or
  // "list") words the failure. Throws std::runtime_error with the reason on failure.
  static void saveNewItem(const Collection& collection, const std::string& uid,
                          std::string_view text, std::string_view kind);

 private:
  struct Root {
    std::optional<std::filesystem::path> path;
    bool named = false;  // by the environment, not the default
    std::optional<std::vector<Collection>> collections;
  };
  Root& root(EntityType type);

  Root events_;
  Root reminders_;
};

// Ask for full access to events or to reminders; the failure is the user's access sentence.
void requestCalendarAccess(EventStore& store);
void requestRemindersAccess(EventStore& store);

}  // namespace calendar_bridge
