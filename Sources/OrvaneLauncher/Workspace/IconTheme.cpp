/*
 * Finds a theme name that has files behind it and hands it to Qt. The desktop's name comes from
 * XSETTINGS or GSettings, and counts only if one of Qt's theme folders holds that theme's
 * index.theme.
 */
#include "Sources/OrvaneLauncher/Workspace/IconTheme.h"

#include <gio/gio.h>

#include <QDir>
#include <QFileInfo>
#include <QIcon>

#include "Sources/OrvaneLauncher/X11/XSettings.h"

namespace launcher::IconTheme {
namespace {

constexpr const char* adwaita = "Adwaita";
constexpr const char* hicolor = "hicolor";

// GNOME's setting, read only where its schema is installed: GSettings ends the process when a
// schema is missing.
std::string gnomeThemeName() {
  // The default source is borrowed and not released here, unlike the schema looked up from it.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr)
    return {};
  GSettingsSchema* schema =
      g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (schema == nullptr)
    return {};
  std::string name;
  // GSettings also aborts on a key that the schema lacks.
  if (g_settings_schema_has_key(schema, "icon-theme")) {
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    gchar* value = g_settings_get_string(settings, "icon-theme");
    name = value != nullptr ? value : "";
    g_free(value);
    g_object_unref(settings);
  }
  g_settings_schema_unref(schema);
  return name;
}

bool installed(const std::string& theme) {
  // An empty name would make the path below the absolute "/index.theme".
  if (theme.empty())
    return false;
  for (const QString& folder : QIcon::themeSearchPaths()) {
    if (QFileInfo::exists(QDir(folder).filePath(QString::fromStdString(theme) + "/index.theme")))
      return true;
  }
  return false;
}

}  // namespace

std::string desktopThemeName() {
  // A name that is present but empty is returned too, without asking GNOME; installed() then
  // rejects it.
  if (std::optional<std::string> name = XSettings::text("Net/IconThemeName"))
    return *name;
  return gnomeThemeName();
}

std::string chosenThemeName() {
  for (const std::string& theme : {desktopThemeName(), std::string(adwaita)}) {
    if (installed(theme))
      return theme;
  }
  // Returned without a check, as the last resort.
  return hicolor;
}

void useDesktopTheme() {
  QIcon::setThemeName(QString::fromStdString(chosenThemeName()));
  QIcon::setFallbackThemeName(QString::fromLatin1(installed(adwaita) ? adwaita : hicolor));
  // Appends to the paths Qt already has instead of replacing them.
  QIcon::setFallbackSearchPaths(QIcon::fallbackSearchPaths() << "/usr/share/pixmaps");
}

}  // namespace launcher::IconTheme
