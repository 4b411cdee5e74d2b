#include "Sources/OrvaneLauncher/Clipboard/GioDesktopEntries.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <string>
#include <string_view>

namespace launcher::GioDesktopEntries {
namespace {

constexpr std::string_view suffix = ".desktop";

DesktopEntry entryOf(GDesktopAppInfo* info) {
  DesktopEntry entry;
  const char* id = g_app_info_get_id(G_APP_INFO(info));
  entry.id = id != nullptr ? id : "";
  if (entry.id.ends_with(suffix))
    entry.id.resize(entry.id.size() - suffix.size());
  const char* name = g_app_info_get_name(G_APP_INFO(info));
  entry.name = name != nullptr ? name : "";
  const char* categories = g_desktop_app_info_get_categories(info);
  entry.terminalEmulator =
      categories != nullptr &&
      (";" + std::string(categories) + ";").find(";TerminalEmulator;") != std::string::npos;
  return entry;
}

}  // namespace

std::optional<DesktopEntry> byId(const std::string& id) {
  if (id.empty())
    return std::nullopt;
  std::string file = id.ends_with(suffix) ? id : id + std::string(suffix);
  GDesktopAppInfo* info = g_desktop_app_info_new(file.c_str());
  if (info == nullptr)
    return std::nullopt;
  DesktopEntry entry = entryOf(info);
  g_object_unref(info);
  return entry;
}

std::optional<DesktopEntry> byWindowClass(const std::string& windowClass) {
  if (windowClass.empty())
    return std::nullopt;
  std::optional<DesktopEntry> found;
  GList* all = g_app_info_get_all();
  for (GList* item = all; item != nullptr && !found; item = item->next) {
    if (!G_IS_DESKTOP_APP_INFO(item->data))
      continue;
    auto* info = G_DESKTOP_APP_INFO(item->data);
    const char* startupClass = g_desktop_app_info_get_startup_wm_class(info);
    if (startupClass != nullptr && windowClass == startupClass)
      found = entryOf(info);
  }
  g_list_free_full(all, g_object_unref);
  return found;
}

}  // namespace launcher::GioDesktopEntries
