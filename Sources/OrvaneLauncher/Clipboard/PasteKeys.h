#pragma once

#include "Sources/OrvaneLauncher/X11/XcbWindows.h"

namespace launcher {

// How a window takes a paste from the keyboard. Terminals read Ctrl+V as their literal-next key,
// so they paste with their own keys. Plain functions, safe on any thread (desktop entries are
// looked up through GIO).
enum class PasteKeys {
  controlV,            // most applications
  controlShiftV,       // terminal emulators
  primaryShiftInsert,  // xterm: no clipboard key by default; Shift+Insert pastes PRIMARY
};

// The paste keys of a window: a terminal is one whose desktop entry's Categories hold
// TerminalEmulator, or whose WM_CLASS names a well-known terminal.
PasteKeys pasteKeysFor(const XcbWindows::Identity& window);

}  // namespace launcher
