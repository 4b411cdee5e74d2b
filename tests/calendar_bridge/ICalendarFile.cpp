/*
 * Reads a collection folder back through libical so that tests can check what was written to it.
 * parsedItems returns items that own their component trees, and the property functions look into a
 * component of such a tree and return copies. A component pointer is valid only while its item
 * lives.
 */
#include "ICalendarFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "tests/support/FileContents.h"

namespace calendar_bridge {

namespace fs = std::filesystem;

std::vector<ParsedItem> parsedItems(const fs::path& folder) {
  std::vector<fs::path> paths;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name != "displayname" && name != "order" && name != "readonly") {
      paths.push_back(entry.path());
    }
  }
  // Directory iteration has no set order; sorting lets tests address items by index.
  std::sort(paths.begin(), paths.end());
  std::vector<ParsedItem> items;
  for (const fs::path& path : paths) {
    ParsedItem item;
    item.path = path;
    item.text = testsupport::readFile(path);
    // A null result fails the test but the item is still returned, so its calendar may be null.
    item.calendar = icalparser_parse_string(item.text.c_str());
    EXPECT_NE(item.calendar, nullptr) << path;
    if (item.calendar != nullptr) {
      EXPECT_EQ(icalcomponent_isa(item.calendar), ICAL_VCALENDAR_COMPONENT) << path;
      // libical keeps lines it cannot parse as error components, which this count reveals.
      EXPECT_EQ(icalcomponent_count_errors(item.calendar), 0) << item.text;
    }
    items.push_back(std::move(item));
  }
  return items;
}

std::string propertyText(icalcomponent* component, icalproperty_kind kind) {
  icalproperty* property = icalcomponent_get_first_property(component, kind);
  if (property == nullptr) {
    return "";
  }
  const icalvalue* value = icalproperty_get_value(property);
  // Text values come back unescaped, "Main St, 5" rather than "Main St\, 5".
  const char* text = value != nullptr && icalvalue_isa(value) == ICAL_TEXT_VALUE
                         ? icalvalue_get_text(value)
                         : icalproperty_get_value_as_string(property);
  return text != nullptr ? text : "";
}

std::string propertyTzid(icalcomponent* component, icalproperty_kind kind) {
  icalproperty* property = icalcomponent_get_first_property(component, kind);
  if (property == nullptr) {
    return "";
  }
  icalparameter* tzid = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
  return tzid != nullptr ? icalparameter_get_tzid(tzid) : "";
}

}  // namespace calendar_bridge
