#include "tests/support/desktop/DesktopSession.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>

namespace testsupport {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Long enough for a loaded two-core machine; a session that needs longer is broken.
constexpr std::chrono::seconds startTimeout{20};

// Focus follows clicks and new windows, nothing else: no key is bound, so every key that a test
// sends reaches the test's own windows. Clicks are bound on the client only: a binding on the
// frame context grabs the button over the whole window and the client never sees the press.
constexpr const char* openboxConfiguration = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy></placement>
  <desktops><number>1</number></desktops>
  <keyboard></keyboard>
  <mouse>
    <context name="Client">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
    </context>
  </mouse>
</openbox_config>
)";

int millisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// True once a window manager has announced itself on the root window, as EWMH asks it to.
bool windowManagerRuns(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t check) {
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
  bool announced = reply != nullptr && xcb_get_property_value_length(reply) == 4;
  free(reply);
  return announced;
}

}  // namespace

DesktopSession::DesktopSession() : DesktopSession(Options{}) {}

DesktopSession::DesktopSession(const Options& options) : folder_("orvane-desktop") {
  for (const fs::path& folder :
       {configHome(), dataHome(), home() / ".cache", home() / ".local" / "state"})
    fs::create_directories(folder);
  privateFolder(runtimeDir());
  environment_ = std::make_unique<ScopedEnvironment>(ScopedEnvironment::Values{
      {"HOME", home().string()},
      {"XDG_CONFIG_HOME", configHome().string()},
      {"XDG_DATA_HOME", dataHome().string()},
      {"XDG_CACHE_HOME", (home() / ".cache").string()},
      {"XDG_STATE_HOME", (home() / ".local" / "state").string()},
      {"XDG_RUNTIME_DIR", runtimeDir().string()},
      {"XDG_SESSION_TYPE", "x11"},
      {"LC_ALL", "C.UTF-8"},
      {"LANG", "C.UTF-8"},
      {"QT_QPA_PLATFORM", "xcb"},
      {"QT_SCALE_FACTOR", "1"},
      {"QT_ENABLE_HIGHDPI_SCALING", "0"},
  });
  startXServer();
  startWindowManager();
  if (options.keyring)
    keyring_ = std::make_unique<KeyringSession>(*options.keyring);
  if (options.sound)
    sound_ = std::make_unique<SoundServer>();
}

// Members end in reverse order: sound, keyring, window manager, X server, then the environment.
DesktopSession::~DesktopSession() = default;

void DesktopSession::startXServer() {
  // -displayfd lets the server pick a free display and say which once it accepts clients. The
  // pipe's write end is inherited by the server alone: it is made just before the start and
  // closed here right after.
  int ready[2];
  if (::pipe(ready) != 0)
    throw std::runtime_error("cannot make a pipe for Xvfb");
  ::fcntl(ready[0], F_SETFD, FD_CLOEXEC);
  fs::path log = home() / "xvfb.log";
  try {
    xserver_ = std::make_unique<BackgroundProgram>(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0",
                                 "1280x1024x24", "-nolisten", "tcp", "-noreset"},
        std::map<std::string, std::string>{}, log);
  } catch (...) {
    ::close(ready[0]);
    ::close(ready[1]);
    throw;
  }
  ::close(ready[1]);

  std::string number;
  auto deadline = Clock::now() + startTimeout;
  char buffer[16];
  while (number.empty() || number.back() != '\n') {
    pollfd readable{ready[0], POLLIN, 0};
    if (::poll(&readable, 1, millisecondsLeft(deadline)) <= 0)
      break;
    ssize_t n = ::read(ready[0], buffer, sizeof buffer);
    if (n <= 0)
      break;
    number.append(buffer, static_cast<size_t>(n));
  }
  ::close(ready[0]);
  if (number.empty() || number.back() != '\n')
    failWithLog("Xvfb did not start", log);
  number.pop_back();
  display_ = ":" + number;
  displayVariable_ = std::make_unique<ScopedEnvironment>("DISPLAY", display_);
}

void DesktopSession::startWindowManager() {
  fs::path configuration = home() / "openbox-rc.xml";
  std::ofstream(configuration) << openboxConfiguration;
  fs::path log = home() / "openbox.log";
  windowManager_ = std::make_unique<BackgroundProgram>(
      std::vector<std::string>{"openbox", "--config-file", configuration.string(), "--sm-disable"},
      std::map<std::string, std::string>{}, log);

  xcb_connection_t* connection = xcb_connect(display_.c_str(), nullptr);
  if (xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);
    throw std::runtime_error("cannot connect to the test display " + display_);
  }
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  const char* name = "_NET_SUPPORTING_WM_CHECK";
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
  xcb_atom_t check = atom != nullptr ? atom->atom : xcb_atom_t{XCB_ATOM_NONE};
  free(atom);
  std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(connection);

  // Every property change on the root wakes the wait; the announcement is one of them.
  auto deadline = Clock::now() + startTimeout;
  bool runs = false;
  while (!(runs = windowManagerRuns(connection, root, check)) && millisecondsLeft(deadline) > 0) {
    // Events that arrived with the property reply already sit in xcb's queue, not the socket.
    bool queued = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
      free(event);
      queued = true;
    }
    if (!queued) {
      pollfd readable{xcb_get_file_descriptor(connection), POLLIN, 0};
      ::poll(&readable, 1, millisecondsLeft(deadline));
    }
  }
  xcb_disconnect(connection);
  if (!runs)
    failWithLog("openbox did not start", log);
}

}  // namespace testsupport
