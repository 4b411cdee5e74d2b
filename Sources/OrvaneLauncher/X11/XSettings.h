#pragma once

#include <optional>
#include <string>

namespace launcher::XSettings {

// The desktop's settings as its XSETTINGS manager (gnome-settings-daemon, xfsettingsd,
// xsettingsd...) publishes them on the X server named by $DISPLAY. Each call reads them afresh
// over a short connection of its own; safe from any thread.

// The text setting `name` (such as "Net/IconThemeName"); nothing without an X server, without a
// settings manager, or when it publishes no text under that name.
std::optional<std::string> text(const std::string& name);

}  // namespace launcher::XSettings
