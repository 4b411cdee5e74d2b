#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Sources/OrvaneLauncher/Model/LaunchableApp.h"

// The XDG desktop entries through GIO. GIO reads the entries of $XDG_DATA_HOME and
// $XDG_DATA_DIRS once per process and follows later changes itself. Safe on any thread.
namespace launcher::DesktopEntries {

struct Entry {
  LaunchableApp app;
  std::string windowClass;  // the entry's StartupWMClass; empty when it names none
};

// The entries that menus show, first of each id only, in GIO's order.
std::vector<Entry> scan();
// The entry with that desktop-file id, if installed.
std::optional<LaunchableApp> byId(const std::string& id);
// The default application for a content type ("text/calendar"), if there is one.
std::optional<LaunchableApp> defaultFor(const std::string& contentType);
// Starts the application of a desktop entry, given by its file's absolute path or by its id, as
// the entry's Exec line says (never through a shell). False when there is no such entry or it
// could not start.
bool launch(const std::string& app);

}  // namespace launcher::DesktopEntries
