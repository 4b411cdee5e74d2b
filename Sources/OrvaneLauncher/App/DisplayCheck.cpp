/*
 * Tells a missing or empty DISPLAY apart from a display that refuses the connection, so the
 * printed line names the actual cause.
 */
#include "Sources/OrvaneLauncher/App/DisplayCheck.h"

#include <cstdlib>

#include "Sources/OrvaneLauncher/X11/XcbConnection.h"

namespace launcher {

std::optional<std::string> missingDisplay() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || display[0] == '\0') {
    return "OrvaneLauncher: no X display: DISPLAY is not set (start it in a graphical session)";
  }
  // Actually connecting is the test, since DISPLAY may name a server that is gone.
  if (XcbConnection::open() != nullptr) {
    return std::nullopt;
  }
  return std::string("OrvaneLauncher: cannot open X display \"") + display +
         "\" (start it in a graphical session)";
}

}  // namespace launcher
