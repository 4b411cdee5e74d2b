#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Sources/OrvaneLauncher/Model/LaunchableApp.h"

namespace launcher {

// The desktop as the model reaches it: installed and running applications, opening them, and the
// display. Main thread only.
class Workspace {
 public:
  // Applications the model opens by role rather than by a row of the scan.
  enum class Known {
    orvane,     // the assistant's own application
    calendar,   // the default handler of calendar files
    reminders,  // the default handler of to-do files
  };

  virtual ~Workspace() = default;

  // Lists the installed applications off the main thread, first found wins per id, and answers on
  // the main thread, never from inside the call.
  virtual void scanApplications(std::function<void(std::vector<LaunchableApp>)> done) = 0;
  // The application of that role. When none is installed: a LaunchableApp whose `url` names the
  // expected entry (opening it then does nothing) and whose icon is empty.
  virtual LaunchableApp knownApplication(Known which) = 0;
  // The ids of the ordinary applications that have windows open, in the desktop's order; empty
  // when that cannot be told.
  virtual std::vector<std::string> runningApplications() = 0;
  // Starts the application of a desktop entry's path or id; failures are not reported.
  virtual void open(const std::string& app) = 0;
  // Turns the display off once the keys now held are released.
  virtual void sleepDisplay() = 0;
};

}  // namespace launcher
