#pragma once

#include <optional>
#include <string>

namespace launcher::GioDesktopEntries {

// The installed applications' desktop entries (XDG_DATA_HOME and XDG_DATA_DIRS), through GIO.
// Safe from any thread; byId reads GIO's current view of the entries.

struct DesktopEntry {
  std::string id;    // the desktop-file id without ".desktop", such as "org.gnome.TextEditor"
  std::string name;  // the entry's Name, localised
  bool terminalEmulator = false;  // its Categories hold TerminalEmulator
};

// The entry with that desktop-file id (with or without ".desktop"); nothing when it is missing
// or hidden.
std::optional<DesktopEntry> byId(const std::string& id);

// The entry whose StartupWMClass equals the given X11 window class; nothing when none does.
// Answered from an index of every entry's class: the first call builds it (see
// prepareWindowClasses), and once the applications folders change it is built again in the
// background, the previous index answering until then.
std::optional<DesktopEntry> byWindowClass(const std::string& windowClass);

// Builds the window-class index if it is not built yet; call it on a worker thread so that the
// first lookup on the main thread does not wait for every entry to be read.
void prepareWindowClasses();

}  // namespace launcher::GioDesktopEntries
