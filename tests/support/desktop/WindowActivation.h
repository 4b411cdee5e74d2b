#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace testsupport {

// Makes the top-level X window `window` the active one the way a pager or a click does: asks the
// window manager through _NET_ACTIVE_WINDOW, then waits until the window has the keyboard focus
// (its FocusIn) and the window manager names it on the root (_NET_ACTIVE_WINDOW). A busy window
// manager may drop a request for a window it has not managed yet, so the request is sent again
// every half second. Whether it became active within `limit`. Safe from any thread: it uses an
// X connection of its own to the session's display. `meanwhile`, when given, runs every 10 ms or
// so while it waits (a test's own event loop: QCoreApplication::processEvents).
bool activateWindow(std::uint32_t window, std::function<void()> meanwhile = {},
                    std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace testsupport
