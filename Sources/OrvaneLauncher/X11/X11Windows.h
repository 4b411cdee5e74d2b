#pragma once

#include <cstdint>

class QRegion;
class QWidget;

namespace launcher::X11Windows {

// What the launcher asks of the X11 window manager and server for its panel, through the extended
// window manager hints and the shape extension on Qt's own X connection. Without an X11 display
// every call does nothing (and the answers are false or 0). Main thread only.

// Whether a compositing manager runs on the panel's screen, so that translucent windows blend.
bool compositorRunning();

// Marks a window that is not mapped yet as a background helper's panel: no taskbar or pager
// entry, above other windows, on every desktop. The window manager reads the marks when the
// window is next shown.
void markAsPanel(QWidget& window);

// The window that has the focus now (the root's _NET_ACTIVE_WINDOW), or 0.
std::uint32_t activeWindow();

// Whether the X server's keyboard focus is on `window` itself. It stays there while another
// client holds the keyboard for a moment (a global shortcut being pressed), although Qt then
// reports the window as no longer active.
bool hasKeyboardFocus(const QWidget& window);

// Gives `window`, just shown, the keyboard focus in answer to a user action at X server time
// `time` (0 when unknown), so that the window manager's focus-stealing prevention lets it.
void activate(QWidget& window, std::uint32_t time);

// Cuts a shown window to `outline` (in device pixels) with the X server's window shape, which
// is all that rounds its corners where no compositor blends translucent windows.
void cutToShape(QWidget& window, const QRegion& outline);

// The X window id of a shown widget's window.
std::uint32_t windowId(const QWidget& window);

}  // namespace launcher::X11Windows
