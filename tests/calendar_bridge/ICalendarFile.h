#pragma once

#include <libical/ical.h>

#include <filesystem>
#include <string>
#include <vector>

namespace calendar_bridge {

// The items a collection folder holds, parsed back with libical as khal and todoman would.
struct ParsedItem {
  std::filesystem::path path;
  std::string text;
  icalcomponent* calendar = nullptr;  // owned; freed with the item
  ParsedItem() = default;
  ParsedItem(const ParsedItem&) = delete;
  ParsedItem(ParsedItem&& other) noexcept
      : path(std::move(other.path)), text(std::move(other.text)), calendar(other.calendar) {
    other.calendar = nullptr;
  }
  ~ParsedItem() {
    if (calendar != nullptr) {
      icalcomponent_free(calendar);
    }
  }
  icalcomponent* first(icalcomponent_kind kind) const {
    return icalcomponent_get_first_component(calendar, kind);
  }
};

// Every file of the folder that is not metadata, parsed; fails the test for a file that does
// not parse as one VCALENDAR.
std::vector<ParsedItem> parsedItems(const std::filesystem::path& folder);

// The value of a property as iCalendar text ("20261105T143000"), its TZID, or "" when absent.
std::string propertyText(icalcomponent* component, icalproperty_kind kind);
std::string propertyTzid(icalcomponent* component, icalproperty_kind kind);

}  // namespace calendar_bridge
