#pragma once

#include <string>

#include <QPoint>

class QWidget;

namespace paneltest {

// How long a test lets the desktop take to answer, in milliseconds: the limit the tests give
// QTest::qWaitFor.
inline constexpr int waitLimitMs = 10'000;

// Makes `window` the active window through the window manager, as a pager or a click would, and
// waits until it has the focus and Qt knows it; whether it became active.
bool activate(QWidget& window);

// Presses keys through the X server into the active window, as a person would: xdotool's key
// names, such as "Down", "Tab" or "ctrl+k".
void pressKeys(const std::string& keys);

// Clicks the left button `count` times at `global` (screen coordinates) through the X server, as
// a person would with the mouse; the window manager sees the clicks first.
void clickOnScreen(QPoint global, int count = 1);

// Presses the left button at `from`, moves to `to` and lets go there (screen coordinates),
// through the X server: a selection drawn with the mouse.
void dragOnScreen(QPoint from, QPoint to);

}  // namespace paneltest
