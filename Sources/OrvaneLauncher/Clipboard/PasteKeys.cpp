/*
 * Picks a window's paste shortcut from its WM_CLASS names first, and looks up its desktop entry
 * only when those names settle nothing.
 */
#include "Sources/OrvaneLauncher/Clipboard/PasteKeys.h"

#include <strings.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "Sources/OrvaneLauncher/Clipboard/ApplicationIdentity.h"

namespace launcher {
namespace {

// WM_CLASS names (lower case) of terminals that may run without an installed desktop entry.
constexpr const char* knownTerminals[] = {
    "alacritty",
    "aterm",
    "cool-retro-term",
    "eterm",
    "foot",
    "gnome-terminal",
    "gnome-terminal-server",
    "guake",
    "kitty",
    "konsole",
    "lxterminal",
    "mate-terminal",
    "mlterm",
    "qterminal",
    "rxvt",
    "sakura",
    "st",
    "st-256color",
    "terminator",
    "terminology",
    "tilix",
    "urxvt",
    "wezterm",
    "xfce4-terminal",
};

bool sameName(const std::string& name, const char* other) {
  return ::strcasecmp(name.c_str(), other) == 0;
}

// Whole names are compared, ignoring case: "Kitty" matches "kitty", but "st" does not match
// "st-256color", which therefore has its own row.
bool known(const std::string& name) {
  return std::any_of(std::begin(knownTerminals), std::end(knownTerminals),
                     [&](const char* terminal) { return sameName(name, terminal); });
}

}  // namespace

PasteKeys pasteKeysFor(const XcbWindows::Identity& window) {
  // This test must come first: a desktop entry listing TerminalEmulator would otherwise turn xterm
  // into a Ctrl+Shift+V window.
  if (sameName(window.windowClass, "xterm") || sameName(window.windowClass, "uxterm"))
    return PasteKeys::primaryShiftInsert;
  if (known(window.windowClass) || known(window.windowInstance))
    return PasteKeys::controlShiftV;
  std::optional<GioDesktopEntries::DesktopEntry> entry = desktopEntryOf(window);
  // A window without a desktop entry falls back to Ctrl+V.
  return entry && entry->terminalEmulator ? PasteKeys::controlShiftV : PasteKeys::controlV;
}

}  // namespace launcher
