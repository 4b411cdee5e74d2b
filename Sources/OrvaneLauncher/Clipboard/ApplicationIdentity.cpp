#include "Sources/OrvaneLauncher/Clipboard/ApplicationIdentity.h"

#include <algorithm>
#include <cctype>

#include "Sources/OrvaneLauncher/Clipboard/GioDesktopEntries.h"

namespace launcher {
namespace {

FrontmostApplication fromEntry(const GioDesktopEntries::DesktopEntry& entry) {
  return {entry.id, entry.name.empty() ? std::nullopt : std::optional(entry.name)};
}

// An application that names its own desktop file keeps that id even without an installed entry.
FrontmostApplication named(std::string id) {
  if (std::optional<GioDesktopEntries::DesktopEntry> entry = GioDesktopEntries::byId(id))
    return fromEntry(*entry);
  return {std::move(id), std::nullopt};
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

}  // namespace

std::optional<FrontmostApplication> applicationOf(const XcbWindows::Identity& window) {
  if (!window.gtkApplicationId.empty())
    return named(window.gtkApplicationId);
  if (std::string id = desktopFileId(window.kdeDesktopFile); !id.empty())
    return named(id);
  for (const std::string& wmClass : {window.windowClass, window.windowInstance}) {
    if (auto entry = GioDesktopEntries::byWindowClass(wmClass))
      return fromEntry(*entry);
  }
  for (const std::string& name :
       {window.windowClass, window.windowInstance, lowercase(window.windowClass)}) {
    if (auto entry = GioDesktopEntries::byId(name))
      return fromEntry(*entry);
  }
  return std::nullopt;
}

}  // namespace launcher
