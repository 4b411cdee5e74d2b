#include "calendar_bridge/ReminderOperations.h"

#include <sys/stat.h>

#include <algorithm>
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
// distant moment (after all dated ones), and those due alike in the store's order of their files
// (the order of their items within a file is the order they are offered in).
struct ReminderPlace {
  bool undated = true;
  Instant due;
  size_t file = 0;  // in the store's order

  bool operator<(const ReminderPlace& other) const {
    return std::tie(undated, due, file) < std::tie(other.undated, other.due, other.file);
  }
};

// The reminders answered, in their order. A list of thousands is read whole for its total, and
// holding and sorting all of them would cost more than reading them.
using EarliestReminders = EarliestKept<ReminderPlace, FoundReminder>;

// A file to parse once the reading is over, and its place in the store's order.
struct UnscannedFile {
  size_t file;
  const Collection* list;
  std::string text;
};

// What one reading thread found: the earliest of the reminders it read, the files it met while
// another thread had its turn at libical's zones, and the files that only libical's parse reads.
struct FoundPart {
  EarliestReminders earliest{kMostReminders};
  std::vector<UnscannedFile> waiting;
  std::vector<UnscannedFile> unscanned;
};

void offerIncomplete(std::vector<ReminderItem>&& items, size_t file, const Collection& list,
                     EarliestReminders& earliest) {
  for (ReminderItem& item : items) {
    if (!item.completed) {
      const ReminderPlace place{!item.due, item.due.value_or(Instant{}), file};
      earliest.offer(place, {std::move(item), &list});
    }
  }
}

// Offers every incomplete reminder of the lists. The common files are read on the reading
// threads, each keeping the earliest of its own, which are merged: a place tells every file
// apart, so the order offered in does not change what is kept. Files met while libical's zones
// were busy are scanned again here, and the others parsed, once the reading is over, since
// libical is not to be used from two threads.
// Whether the lists hold hundreds of files, going by the size of their folders, which grows with
// their entries; a folder that held many once stays large, which costs only a wasted guess.
bool manyFiles(const std::vector<const Collection*>& lists) {
  constexpr off_t kFolderBytesOfHundreds = 16 * 1024;
  off_t bytes = 0;
  for (const Collection* list : lists) {
    struct stat folder;
    if (::stat(list->path.c_str(), &folder) == 0) {
      bytes += folder.st_size;
    }
  }
  return bytes >= kFolderBytesOfHundreds;
}

void findReminders(const std::vector<const Collection*>& lists, EarliestReminders& earliest) {
  // Lists of hundreds of files have dues in the machine's zone, most likely, and libical takes
  // milliseconds to describe the zone before the first of them is read; the listing of the
  // folders leaves a processor free for it meanwhile.
  std::jthread zonePreparation;
  if (manyFiles(lists)) {
    try {
      zonePreparation = std::jthread(prepareLocalZoneReading);
    } catch (const std::system_error&) {
      // No thread to be had: the first due in the zone waits for it instead.
    }
  }
  std::vector<CollectionItems> opened;  // holds the folders open until the reading is over
  std::vector<const Collection*> openedLists;
  std::vector<FolderItems> folders;
  std::vector<size_t> listStarts;  // the place of each list's first file in the store's order
  size_t files = 0;
  for (const Collection* list : lists) {
    if (auto found = EventStore::itemsOf(*list)) {
      opened.push_back(std::move(*found));
      openedLists.push_back(list);
      listStarts.push_back(files);
      files += opened.back().items.size();
    }
  }
  for (const CollectionItems& found : opened) {
    folders.push_back({found.folder(), found.items});
  }
  std::vector<FoundPart> parts = readItemsInParts<FoundPart>(
      folders, [&](FoundPart& part, size_t folder, size_t index, std::string_view text) {
        const size_t file = listStarts[folder] + index;
        const Collection& list = *openedLists[folder];
        bool zonesBusy = false;
        if (auto items = scanReminderItems(text, ZoneTurn::skipIfBusy, &zonesBusy)) {
          offerIncomplete(std::move(*items), file, list, part.earliest);
        } else {
          (zonesBusy ? part.waiting : part.unscanned).push_back({file, &list, std::string(text)});
        }
      });
  if (zonePreparation.joinable()) {
    zonePreparation.join();  // before libical's parse, which is not to run beside it
  }
  std::vector<UnscannedFile> unscanned;
  for (FoundPart& part : parts) {
    earliest.merge(std::move(part.earliest));
    for (UnscannedFile& waited : part.waiting) {
      if (auto items = scanReminderItems(waited.text)) {
        offerIncomplete(std::move(*items), waited.file, *waited.list, earliest);
      } else {
        unscanned.push_back(std::move(waited));
      }
    }
    std::move(part.unscanned.begin(), part.unscanned.end(), std::back_inserter(unscanned));
  }
  for (UnscannedFile& parsed : unscanned) {
    offerIncomplete(readReminderItems(parsed.text, ReminderReading::libicalOnly), parsed.file,
                    *parsed.list, earliest);
  }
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

  EarliestReminders earliest(kMostReminders);
  findReminders(chosen, earliest);
  return {
      .timeZone = currentTimeZoneName(),
      .total = earliest.total(),
      .reminders = earliest.takeListed<ListedReminder>([](FoundReminder&& kept) {
        return ListedReminder{std::move(kept.item), kept.list->title};
      }),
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
