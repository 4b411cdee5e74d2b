#include "Sources/OrvaneLauncher/Clipboard/ApplicationIdentity.h"

#include <algorithm>
#include <cctype>

namespace launcher {
namespace {

FrontmostApplication fromEntry(const GioDesktopEntries::DesktopEntry& entry) {
  return {entry.id, entry.name.empty() ? std::nullopt : std::optional(entry.name)};
}

// _KDE_NET_WM_DESKTOP_FILE may hold a file name or a path, with or without ".desktop".
std::string desktopFileId(std::string file) {
  if (std::size_t slash = file.rfind('/'); slash != std::string::npos)
    file.erase(0, slash + 1);
  if (file.ends_with(".desktop"))
    file.resize(file.size() - 8);
  return file;
}

std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The desktop-file id that the window names itself, if it does.
std::string namedId(const XcbWindows::Identity& window) {
  if (!window.gtkApplicationId.empty())
    return window.gtkApplicationId;
  return desktopFileId(window.kdeDesktopFile);
}

}  // namespace

std::optional<GioDesktopEntries::DesktopEntry> desktopEntryOf(const XcbWindows::Identity& window) {
  // An application that names its own desktop file keeps that id even without an installed
  // entry, so no other entry is looked for.
  if (std::string id = namedId(window); !id.empty())
    return GioDesktopEntries::byId(id);
  for (const std::string& wmClass : {window.windowClass, window.windowInstance}) {
    if (auto entry = GioDesktopEntries::byWindowClass(wmClass))
      return entry;
  }
  for (const std::string& name :
       {window.windowClass, window.windowInstance, lowercase(window.windowClass)}) {
    if (auto entry = GioDesktopEntries::byId(name))
      return entry;
  }
  return std::nullopt;
}

std::optional<FrontmostApplication> applicationOf(const XcbWindows::Identity& window) {
  if (std::optional<GioDesktopEntries::DesktopEntry> entry = desktopEntryOf(window))
    return fromEntry(*entry);
  if (std::string id = namedId(window); !id.empty())
    return FrontmostApplication{std::move(id), std::nullopt};
  // Programs without a desktop entry (xmessage, a script's Tk window) still name themselves in
  // WM_CLASS: its class is stable enough to exclude, and the title reads better in the history.
  const std::string& id = window.windowClass.empty() ? window.windowInstance : window.windowClass;
  if (id.empty())
    return std::nullopt;
  return FrontmostApplication{id, window.title.empty() ? id : window.title};
}

}  // namespace launcher
