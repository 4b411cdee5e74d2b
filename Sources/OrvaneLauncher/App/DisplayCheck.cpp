#include "Sources/OrvaneLauncher/App/DisplayCheck.h"

#include <cstdlib>

#include <xcb/xcb.h>

namespace launcher {

std::optional<std::string> missingDisplay() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || display[0] == '\0') {
    return "OrvaneLauncher: no X display: DISPLAY is not set (start it in a graphical session)";
  }
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool reached = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  if (reached) {
    return std::nullopt;
  }
  return std::string("OrvaneLauncher: cannot open X display \"") + display +
         "\" (start it in a graphical session)";
}

}  // namespace launcher
