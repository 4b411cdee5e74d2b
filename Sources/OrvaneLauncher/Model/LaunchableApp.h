#pragma once

#include <string>

namespace launcher {

// An installed application: one desktop entry that is shown in menus.
struct LaunchableApp {
  std::string id;    // the desktop-file id ("org.gnome.Calculator.desktop")
  std::string name;  // the entry's display name
  std::string url;   // the desktop entry's file path, what opening it takes
  std::string icon;  // an icon theme name or an image file's path; empty when it has none

  friend bool operator==(const LaunchableApp&, const LaunchableApp&) = default;
};

}  // namespace launcher
