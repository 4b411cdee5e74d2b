/*
 * Lists, looks up and launches installed applications through GIO. Whatever GIO finds is copied
 * into plain strings by describe(), so results stay valid after the GIO objects are released.
 * Lookups hold their object in an AppInfo, which drops the reference on every return.
 */
#include "Sources/OrvaneLauncher/Workspace/DesktopEntries.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <memory>
#include <set>

namespace launcher::DesktopEntries {
namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using AppInfo = std::unique_ptr<GAppInfo, GObjectUnref>;

// GIO answers null for an absent value, from which a std::string must not be built.
std::string text(const char* value) {
  return value ? value : "";
}

LaunchableApp describe(GAppInfo* info) {
  LaunchableApp app;
  app.id = text(g_app_info_get_id(info));
  app.name = text(g_app_info_get_name(info));
  if (G_IS_DESKTOP_APP_INFO(info))
    app.url = text(g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info)));
  // Either value can be handed to launch(), which tells a path from an id.
  if (app.url.empty())
    app.url = app.id;
  // A themed icon reads as its name, a file icon as its path.
  if (GIcon* icon = g_app_info_get_icon(info)) {
    // The string is newly allocated and may be null, which both text() and g_free() accept.
    gchar* serialised = g_icon_to_string(icon);
    app.icon = text(serialised);
    g_free(serialised);
  }
  return app;
}

}  // namespace

std::vector<Entry> scan() {
  std::vector<Entry> entries;
  std::set<std::string> seen;
  GList* all = g_app_info_get_all();
  for (GList* item = all; item; item = item->next) {
    auto* info = static_cast<GAppInfo*>(item->data);
    // Leaves out entries that ask not to be displayed or are not meant for this desktop.
    if (!g_app_info_should_show(info))
      continue;
    Entry entry{describe(info), {}};
    // insert() reports false for an id already seen, so the first entry of an id wins.
    if (entry.app.id.empty() || !seen.insert(entry.app.id).second)
      continue;
    if (G_IS_DESKTOP_APP_INFO(info))
      entry.windowClass = text(g_desktop_app_info_get_startup_wm_class(G_DESKTOP_APP_INFO(info)));
    entries.push_back(std::move(entry));
  }
  // Frees the list together with the reference it holds on each item.
  g_list_free_full(all, g_object_unref);
  return entries;
}

std::optional<LaunchableApp> byId(const std::string& id) {
  AppInfo info(G_APP_INFO(g_desktop_app_info_new(id.c_str())));
  if (!info)
    return std::nullopt;
  return describe(info.get());
}

std::optional<LaunchableApp> defaultFor(const std::string& contentType) {
  // FALSE also admits handlers that take only file paths, not URIs.
  AppInfo info(g_app_info_get_default_for_type(contentType.c_str(), FALSE));
  if (!info)
    return std::nullopt;
  return describe(info.get());
}

bool launch(const std::string& app) {
  // A leading slash means the path of a desktop file; anything else is looked up as a desktop id.
  AppInfo info(G_APP_INFO(app.starts_with('/') ? g_desktop_app_info_new_from_filename(app.c_str())
                                               : g_desktop_app_info_new(app.c_str())));
  if (!info)
    return false;
  GError* error = nullptr;
  // Starts the app without files; on failure the reason is dropped and only false is returned.
  const bool launched = g_app_info_launch(info.get(), nullptr, nullptr, &error);
  if (error)
    g_error_free(error);
  return launched;
}

}  // namespace launcher::DesktopEntries
