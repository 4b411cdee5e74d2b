#pragma once

#include <QObject>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Sources/OrvaneLauncher/Model/Workspace.h"

namespace launcher {

class KeyReleaseWait;
class X11Session;

// The model's workspace on a Linux desktop: applications are the XDG desktop entries that GIO
// lists and starts, running applications come from the window manager's client list, and the
// display sleeps through DPMS. Main thread only; the scan, and every other look-up in GIO's index
// of entries, runs on Qt's thread pool.
class DesktopWorkspace final : public Workspace {
 public:
  DesktopWorkspace();
  ~DesktopWorkspace() override;

  void scanApplications(std::function<void(std::vector<LaunchableApp>)> done) override;
  LaunchableApp knownApplication(Known which) override;
  std::vector<std::string> runningApplications() override;
  void open(const std::string& app) override;
  void sleepDisplay() override;

 private:
  std::unique_ptr<X11Session> x11_;
  // The display's sleep waits for the key that chose it to be released.
  std::unique_ptr<KeyReleaseWait> keysUp_;
  // Told to late answers of the scan, so that none runs after us.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Looked up on the scan's thread with each scan: the rows ask for them at every keystroke.
  std::map<Known, LaunchableApp> known_;
  // Desktop-file ids by lower-case window class, from the last scan.
  std::map<std::string, std::string> idsByWindowClass_;
  // The desktop-file ids of the last scan.
  std::set<std::string> scannedIds_;
};

}  // namespace launcher
