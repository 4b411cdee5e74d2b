/*
 * Answers questions about desktop applications from maps that one background scan fills. The scan
 * asks GIO on a pool thread, then queues its results to the application's thread, where the maps
 * are replaced and read, so they need no lock. Until a first scan has ended, running windows match
 * no id and known roles get their fallbacks.
 */
#include "Sources/OrvaneLauncher/Workspace/DesktopWorkspace.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <set>

#include "Sources/OrvaneLauncher/Workspace/DesktopEntries.h"
#include "Sources/OrvaneLauncher/X11/KeyReleaseWait.h"
#include "Sources/OrvaneLauncher/X11/X11Session.h"

namespace launcher {
namespace {

// In order of preference: the first installed one wins, and the first also names the fallback.
constexpr const char* orvaneEntries[] = {"com.valdrenik.orvane.desktop", "orvane.desktop"};

std::string lowered(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string withoutDesktopSuffix(const std::string& id) {
  // The suffix is 8 characters long: "org.example.Mail.desktop" becomes "org.example.Mail".
  return id.ends_with(".desktop") ? id.substr(0, id.size() - 8) : id;
}

// What a known application is when none is installed.
LaunchableApp fallback(Workspace::Known which) {
  if (which == Workspace::Known::orvane)
    return LaunchableApp{orvaneEntries[0], "Orvane", orvaneEntries[0], ""};
  return {};
}

// Finds the applications of every role; they come from the same GIO index as the scan.
std::map<Workspace::Known, LaunchableApp> findKnownApplications() {
  using Known = Workspace::Known;
  std::map<Known, LaunchableApp> known;
  for (const char* id : orvaneEntries) {
    if (auto app = DesktopEntries::byId(id); app && !known.contains(Known::orvane))
      known[Known::orvane] = *app;
  }
  // Does nothing when the loop found an installed entry, since emplace keeps an existing key.
  known.emplace(Known::orvane, fallback(Known::orvane));
  known[Known::calendar] =
      DesktopEntries::defaultFor("text/calendar").value_or(fallback(Known::calendar));
  known[Known::reminders] =
      DesktopEntries::defaultFor("text/x-vtodo").value_or(fallback(Known::reminders));
  return known;
}

}  // namespace

// x11_ is declared before keysUp_, so the session exists when the wait takes its reference, and
// outlives it on destruction.
DesktopWorkspace::DesktopWorkspace()
    : x11_(std::make_unique<X11Session>()), keysUp_(std::make_unique<KeyReleaseWait>(*x11_)) {}

DesktopWorkspace::~DesktopWorkspace() {
  *alive_ = false;
}

void DesktopWorkspace::scanApplications(std::function<void(std::vector<LaunchableApp>)> done) {
  // The flag is captured by value, so it can still be read after this object is gone; the pool
  // thread itself never touches a member.
  QThreadPool::globalInstance()->start([this, alive = alive_, done = std::move(done)] {
    auto entries = DesktopEntries::scan();
    auto known = findKnownApplications();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, alive, done, entries = std::move(entries), known = std::move(known)] {
          if (!*alive)
            return;
          known_ = known;
          // Emptied first because emplace below would let claims of the previous scan win.
          idsByWindowClass_.clear();
          scannedIds_.clear();
          std::vector<LaunchableApp> apps;
          // A window's class names its application in several ways; the first claim of each
          // name wins, the entry's own StartupWMClass first.
          for (const auto& entry : entries) {
            if (!entry.windowClass.empty())
              idsByWindowClass_.emplace(lowered(entry.windowClass), entry.app.id);
          }
          for (const auto& entry : entries) {
            const std::string name = lowered(withoutDesktopSuffix(entry.app.id));
            idsByWindowClass_.emplace(name, entry.app.id);
            // "org.example.mail" also claims "mail". Without a dot, rfind gives npos, npos + 1
            // wraps to 0 and the whole name is tried again, to no effect.
            idsByWindowClass_.emplace(name.substr(name.rfind('.') + 1), entry.app.id);
            scannedIds_.insert(entry.app.id);
            apps.push_back(entry.app);
          }
          // Called last, so that the callback already sees the new maps.
          done(std::move(apps));
        },
        Qt::QueuedConnection);
  });
}

LaunchableApp DesktopWorkspace::knownApplication(Known which) {
  if (const auto found = known_.find(which); found != known_.end())
    return found->second;
  // Not scanned yet: asking GIO now would wait for the scan, which holds GIO's lock while it
  // reads every entry. The rows are built again when the scan ends.
  return fallback(which);
}

std::vector<std::string> DesktopWorkspace::runningApplications() {
  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (const auto& window : x11_->applicationWindows()) {
    std::string id;
    // An application id that names a scanned entry exactly, case included, beats both class names.
    if (!window.applicationId.empty() && scannedIds_.contains(window.applicationId + ".desktop"))
      id = window.applicationId + ".desktop";
    for (const auto& name : {window.className, window.instance}) {
      // Once an id is set, id.empty() stops later names from replacing it, so the class goes
      // before the instance.
      if (const auto found = idsByWindowClass_.find(lowered(name));
          id.empty() && !name.empty() && found != idsByWindowClass_.end())
        id = found->second;
    }
    // Several windows of one application give one id, at the place of its first window.
    if (!id.empty() && seen.insert(id).second)
      ids.push_back(id);
  }
  return ids;
}

void DesktopWorkspace::open(const std::string& app) {
  DesktopEntries::launch(app);
}

void DesktopWorkspace::sleepDisplay() {
  keysUp_->then([x11 = x11_.get()] { x11->displayOff(); });
}

}  // namespace launcher
