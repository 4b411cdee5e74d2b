/*
 * Picks the locale name from the first environment variable that is set and not empty, then strips
 * its encoding and modifier.
 */
#include "Sources/LauncherCore/UserLocale.h"

#include <cstdlib>

namespace launcher {

std::string userLocaleId(LocaleCategory category) {
  const char* names[] = {"LC_ALL", category == LocaleCategory::numbers ? "LC_NUMERIC" : "LC_TIME",
                         "LANG"};
  std::string value;
  for (const char* name : names) {
    const char* set = std::getenv(name);
    if (set && *set) {
      value = set;
      break;
    }
  }
  // Cut before the comparison, so that "C.UTF-8" also counts as "C".
  value = value.substr(0, value.find_first_of(".@"));
  if (value.empty() || value == "C" || value == "POSIX")
    return "en_US_POSIX";
  return value;
}

}  // namespace launcher
