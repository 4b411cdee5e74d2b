#pragma once

#include <memory>

class QSocketNotifier;

namespace launcher {

// Turns SIGTERM and SIGINT (the session or the service manager ending the launcher) into a
// normal quit of the Qt event loop, so that the program ends the way its own quit row ends it:
// everything is torn down in order, and the clipboard history's queued writes are finished.
//
// Make one, on the main thread, once the application object exists; the signals are handled
// until it goes.
class QuitOnSignal final {
 public:
  QuitOnSignal();
  ~QuitOnSignal();
  QuitOnSignal(const QuitOnSignal&) = delete;
  QuitOnSignal& operator=(const QuitOnSignal&) = delete;

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace launcher
