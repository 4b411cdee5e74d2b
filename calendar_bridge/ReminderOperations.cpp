#include "calendar_bridge/ReminderOperations.h"

#include <sys/stat.h>

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <system_error>
#include <thread>
#include <tuple>

#include "calendar_bridge/AppleAppsFailure.h"
#include "calendar_bridge/BridgeTime.h"
#include "calendar_bridge/CalendarPicker.h"
#include "calendar_bridge/EarliestKept.h"
#include "calendar_bridge/NewItemAdding.h"
#include "calendar_bridge/NewItems.h"
#include "calendar_bridge/PresentPages.h"
#include "calendar_bridge/RawTodoText.h"

namespace calendar_bridge {

namespace {

constexpr size_t kMostReminders = 100;

// A reminder with the list it is in.
struct FoundReminder {
  ReminderItem item;
  const Collection* list;
};

// Where a reminder comes in the answer: soonest due first, undated ones as if due at the most
// distant moment (after all dated ones), and those due alike in the store's order of their files,
// which is the order of the lists and in a list that of the files' names (the order of their
// items within a file is the order they are offered in).
struct ReminderPlace {
  bool undated = true;
  Instant due;
  size_t list = 0;        // in the order of the lists
  const char* file = "";  // the file's name, held by the listing while places are compared

  bool operator<(const ReminderPlace& other) const {
    if (std::tie(undated, due, list) != std::tie(other.undated, other.due, other.list)) {
      return std::tie(undated, due, list) < std::tie(other.undated, other.due, other.list);
    }
    return std::strcmp(file, other.file) < 0;
  }
};

// The reminders answered, in their order. A list of thousands is read whole for its total, and
// holding and sorting all of them would cost more than reading them.
using EarliestReminders = EarliestKept<ReminderPlace, FoundReminder>;

// A file to parse once the reading is over: its list, its place in the order of the lists, its
// name and its text.
struct UnscannedFile {
  const Collection* list;
  size_t listPlace;
  const char* file;
  std::string text;
};

// What one reading thread found: the earliest of the reminders it read, the files it met while
// another thread had its turn at libical's zones, and the files that only libical's parse reads.
struct FoundPart {
  EarliestReminders earliest{kMostReminders};
  std::vector<UnscannedFile> waiting;
  std::vector<UnscannedFile> unscanned;
};

void offerIncomplete(std::vector<ReminderItem>&& items, const Collection& list, size_t listPlace,
                     const char* file, EarliestReminders& earliest) {
  for (ReminderItem& item : items) {
    if (!item.completed) {
      const ReminderPlace place{!item.due, item.due.value_or(Instant{}), listPlace, file};
      earliest.offer(place, {std::move(item), &list});
    }
  }
}

// The size of the lists' folders, which grows with their entries: a hint of how many files they
// hold before they are listed. A folder that held many once stays large, which costs only a
// wasted guess.
off_t folderBytes(const std::vector<const Collection*>& lists) {
  off_t bytes = 0;
  for (const Collection* list : lists) {
    struct stat folder;
    if (::stat(list->path.c_str(), &folder) == 0) {
      bytes += folder.st_size;
    }
  }
  return bytes;
}

// Folders larger than one block of the common file systems hold more files than are worth
// reading on one thread (kItemsWorthThreads); four blocks, hundreds of files.
constexpr off_t kFolderBytesOfMany = 4096;
constexpr off_t kFolderBytesOfHundreds = 4 * 4096;

// The total of the incomplete reminders of the lists and the earliest of them, in their order.
struct FoundReminders {
  size_t total = 0;
  std::vector<ListedReminder> earliest;
};

// Finds every incomplete reminder of the lists. The files are read on the reading threads as the
// folders are listed, in the folders' own order, each thread keeping the earliest of its own,
// which are merged: a place tells every file apart, so the order offered in does not change what
// is kept, and the files need no sorting by name. Files met while libical's zones were busy are
// scanned again here, and the others parsed, once the reading is over, since libical is not to
// be used from two threads.
FoundReminders findReminders(const std::vector<const Collection*>& lists) {
  const off_t bytes = folderBytes(lists);
  // Lists of hundreds of files have dues in the machine's zone, most likely, and libical takes
  // milliseconds to describe the zone before the first of them is read; the listing of the
  // folders leaves a processor free for it meanwhile.
  std::jthread zonePreparation;
  if (bytes >= kFolderBytesOfHundreds) {
    try {
      zonePreparation = std::jthread(prepareLocalZoneReading);
    } catch (const std::system_error&) {
      // No thread to be had: the first due in the zone waits for it instead.
    }
  }
  // The listing's buffers and batches are made on this thread, a few kilobytes at a time: as many
  // bytes in all as the folders have, and half as many again for the items naming them.
  makeHeapPresent(static_cast<size_t>(bytes + bytes / 2));
  // Held open until the reading is over; the lists' places are their places here.
  std::vector<EventStore::OpenFolder> folders;
  std::vector<const Collection*> openedLists;
  for (const Collection* list : lists) {
    if (EventStore::OpenFolder folder = EventStore::openItemFolder(*list)) {
      folders.push_back(std::move(folder));
      openedLists.push_back(list);
    }
  }
  ListedBatches batches;  // holds the files' names while places are compared
  std::vector<FoundPart> parts = readItemsAsListed<FoundPart>(
      bytes > kFolderBytesOfMany, batches,
      [&](ListedBatches& listed) {
        for (size_t folder = 0; folder < folders.size(); ++folder) {
          DIR* const directory = folders[folder].get();
          EventStore::listItemNames(directory, [&](std::string_view name, bool regular) {
            listed.add(folder, ::dirfd(directory), name, regular);
          });
        }
      },
      [&](FoundPart& part, const ListedBatch& batch, size_t index, std::string_view text) {
        const Collection& list = *openedLists[batch.folder];
        const char* const file = batch.items[index].name;
        bool zonesBusy = false;
        if (auto items = scanReminderItems(text, ZoneTurn::skipIfBusy, &zonesBusy)) {
          offerIncomplete(std::move(*items), list, batch.folder, file, part.earliest);
        } else {
          (zonesBusy ? part.waiting : part.unscanned)
              .push_back({&list, batch.folder, file, std::string(text)});
        }
      });
  if (zonePreparation.joinable()) {
    zonePreparation.join();  // before libical's parse, which is not to run beside it
  }
  EarliestReminders earliest(kMostReminders);
  std::vector<UnscannedFile> unscanned;
  for (FoundPart& part : parts) {
    earliest.merge(std::move(part.earliest));
    for (UnscannedFile& waited : part.waiting) {
      if (auto items = scanReminderItems(waited.text)) {
        offerIncomplete(std::move(*items), *waited.list, waited.listPlace, waited.file, earliest);
      } else {
        unscanned.push_back(std::move(waited));
      }
    }
    std::move(part.unscanned.begin(), part.unscanned.end(), std::back_inserter(unscanned));
  }
  for (UnscannedFile& parsed : unscanned) {
    offerIncomplete(readReminderItems(parsed.text, ReminderReading::libicalOnly), *parsed.list,
                    parsed.listPlace, parsed.file, earliest);
  }
  return {
      .total = earliest.total(),
      .earliest = earliest.takeListed<ListedReminder>([](FoundReminder&& kept) {
        return ListedReminder{std::move(kept.item), kept.list->title};
      }),
  };
}

}  // namespace

RemindersListAnswer remindersList(const RemindersListRequest& request, EventStore& store) {
  const std::vector<Collection>& all = store.calendars(EntityType::reminder);
  std::vector<const Collection*> chosen;
  for (const Collection& list : all) {
    if (!request.list || sameTitleIgnoringCase(list.title, *request.list)) {
      chosen.push_back(&list);
    }
  }
  if (request.list && chosen.empty()) {
    std::vector<std::string> titles;
    for (const Collection& list : all) {
      titles.push_back(list.title);
    }
    throw AppleAppsFailure::noneCalled("list", *request.list, joinedTitles(std::move(titles)));
  }

  FoundReminders found = findReminders(chosen);
  return {
      .timeZone = currentTimeZoneName(),
      .total = found.total,
      .reminders = std::move(found.earliest),
  };
}

RemindersAddAnswer remindersAdd(const RemindersAddRequest& request, EventStore& store) {
  NewReminder reminder{
      .uid = {}, .title = request.title, .notes = request.notes, .due = request.due};
  const Collection list = addNewItem(store, request.list, reminder);
  return {
      .added = reminder.title,
      .list = list.title,
      .due = request.due ? std::optional<Instant>(request.due->instant) : std::nullopt,
      .timeZone = currentTimeZoneName(),
  };
}

}  // namespace calendar_bridge
