#pragma once

#include <string>

// Which icon theme the launcher's application icons come from: the one the desktop uses, where
// Qt alone would know only hicolor outside a GNOME or KDE session. Main thread only (QIcon's
// theme settings are the application's).
namespace launcher::IconTheme {

// The theme the desktop names: its XSETTINGS manager's "Net/IconThemeName", or without a
// manager GNOME's setting org.gnome.desktop.interface icon-theme where that schema is installed;
// empty when neither names one.
std::string desktopThemeName();

// The theme to draw with: the desktop's when it is installed, else Adwaita when installed, else
// hicolor.
std::string chosenThemeName();

// Makes QIcon::fromTheme follow the chosen theme, then Adwaita for themes that inherit no other
// (hicolor always comes last), and /usr/share/pixmaps for bare icon names, as desktop entries
// allow. Call once, after the QGuiApplication exists and before any icon is looked up.
void useDesktopTheme();

}  // namespace launcher::IconTheme
