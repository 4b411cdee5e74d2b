/*
 * Chooses the collection a new item goes into and words the titles for the failure when no title
 * matches. A requested name is matched against writable collections only, and a miss throws
 * without falling back to the default.
 */
#include "calendar_bridge/CalendarPicker.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "calendar_bridge/AppleAppsFailure.h"

namespace calendar_bridge {

bool sameTitleIgnoringCase(std::string_view a, std::string_view b) {
  const icu::UnicodeString first =
      icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())));
  const icu::UnicodeString second =
      icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), static_cast<int32_t>(b.size())));
  // Folding can change the length of a text, so "Straße" equals "STRASSE". Nothing is normalized,
  // so a precomposed é differs from an e with a combining accent.
  return first.caseCompare(second, U_FOLD_CASE_DEFAULT) == 0;
}

// Capitals sort before small letters: "apple" and "Zoo" give "Zoo, apple".
std::string joinedTitles(std::vector<std::string> titles) {
  // UTF-8 bytes compare in code-point order.
  std::sort(titles.begin(), titles.end());
  std::string joined;
  for (const std::string& title : titles) {
    if (!joined.empty()) {
      joined += ", ";
    }
    joined += title;
  }
  return joined;
}

Collection pickCalendar(const std::vector<Collection>& calendars,
                        const std::optional<std::string>& name,
                        const std::optional<Collection>& defaultCalendar, std::string_view kind) {
  // Points into the caller's vector and keeps its order, which decides between equal titles.
  std::vector<const Collection*> writable;
  for (const Collection& calendar : calendars) {
    if (calendar.allowsContentModifications) {
      writable.push_back(&calendar);
    }
  }
  if (name) {
    for (const Collection* calendar : writable) {
      if (sameTitleIgnoringCase(calendar->title, *name)) {
        return *calendar;
      }
    }
    std::vector<std::string> titles;
    for (const Collection* calendar : writable) {
      // Duplicates are dropped by exact comparison, so "Work" and "work" are both named.
      if (std::find(titles.begin(), titles.end(), calendar->title) == titles.end()) {
        titles.push_back(calendar->title);
      }
    }
    throw AppleAppsFailure::noneCalled(kind, *name, joinedTitles(std::move(titles)));
  }
  if (defaultCalendar) {
    return *defaultCalendar;
  }
  if (!writable.empty()) {
    return *writable.front();
  }
  throw AppleAppsFailure::nothingToAddTo(kind);
}

}  // namespace calendar_bridge
