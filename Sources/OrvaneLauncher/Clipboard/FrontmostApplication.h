#pragma once

#include <optional>
#include <string>

namespace launcher {

// The application in front when something is copied, by its desktop entry: the identifier that
// the clipboard policy and the excluded applications compare, and the name the history shows.
struct FrontmostApplication {
  std::string id;                   // desktop-file id without ".desktop", or the WM_CLASS class
  std::optional<std::string> name;  // the desktop entry's Name, or the window's title

  bool operator==(const FrontmostApplication&) const = default;
};

}  // namespace launcher
