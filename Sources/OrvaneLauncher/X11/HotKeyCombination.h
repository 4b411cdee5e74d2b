#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace launcher {

// The settings name hot keys the way the settings editor does: a macOS virtual key code and
// macOS modifier names. These turn them into the keys and modifiers of an X11 keyboard. Plain
// functions of their arguments: safe from any thread.

// The X keysym of a macOS virtual key code (ANSI layout): letters, digits, punctuation, space,
// return, tab, delete, escape, the function keys F1 to F20, the arrows and the navigation keys.
// Absent for a code outside that table.
std::optional<std::uint32_t> keysymForMacKeyCode(std::uint32_t keyCode);

// The modifiers of a hot key, independent of how the X server maps them to its modifier bits.
enum HotKeyModifier : unsigned {
  hotKeyShift = 1u << 0,
  hotKeyControl = 1u << 1,
  hotKeyAlt = 1u << 2,
  hotKeySuper = 1u << 3,
};

// "option" is Alt, "command" Super, "control" Ctrl and "shift" Shift. Names are case-sensitive;
// an unknown name adds nothing, a repeated one nothing more.
unsigned hotKeyModifiers(const std::vector<std::string>& names);

}  // namespace launcher
