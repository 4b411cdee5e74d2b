/*
 * Creates a top-level window carrying the properties that identify an application, then waits for
 * it to become active. The constructor sets the properties, maps the window, starts the event
 * thread and only then waits. That thread records key presses and follows _NET_ACTIVE_WINDOW on
 * the root, while the test's thread reads both results under mutex_.
 */
#include "tests/Sources/OrvaneLauncher/Clipboard/TestWindow.h"

#include <unistd.h>

#include <QCoreApplication>

#include <stdexcept>

#include "tests/support/desktop/WindowActivation.h"

namespace clipboardtest {
namespace {

void setText(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
             xcb_atom_t type, const std::string& text) {
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, property, type, 8,
                      static_cast<std::uint32_t>(text.size()), text.data());
}

}  // namespace

TestWindow::TestWindow(const Application& application)
    : window_(xcb_generate_id(connection())), activeWindow_(atom("_NET_ACTIVE_WINDOW")) {
  std::uint32_t events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_FOCUS_CHANGE;
  xcb_create_window(connection(), XCB_COPY_FROM_PARENT, window_, root(), 0, 0, 200, 100, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                    &events);
  // WM_CLASS holds two strings, each ended by a zero byte: "a" and "B" give the four bytes a, 0,
  // B, 0. setText() passes the explicit length, so the inner zero survives.
  std::string wmClass = application.windowInstance + '\0' + application.windowClass + '\0';
  setText(connection(), window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, wmClass);
  setText(connection(), window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, application.windowClass);
  xcb_atom_t utf8 = atom("UTF8_STRING");
  if (!application.gtkApplicationId.empty())
    setText(connection(), window_, atom("_GTK_APPLICATION_ID"), utf8, application.gtkApplicationId);
  if (!application.kdeDesktopFile.empty())
    setText(connection(), window_, atom("_KDE_NET_WM_DESKTOP_FILE"), utf8,
            application.kdeDesktopFile);
  if (application.thisProcess) {
    auto pid = static_cast<std::uint32_t>(::getpid());
    xcb_change_property(connection(), XCB_PROP_MODE_REPLACE, window_, atom("_NET_WM_PID"),
                        XCB_ATOM_CARDINAL, 32, 1, &pid);
  }
  // The root's property changes tell which window is active.
  std::uint32_t rootEvents = XCB_EVENT_MASK_PROPERTY_CHANGE;
  // Selected before the window is mapped, so the change that makes it active is not missed.
  xcb_change_window_attributes(connection(), root(), XCB_CW_EVENT_MASK, &rootEvents);
  xcb_map_window(connection(), window_);
  xcb_flush(connection());
  start();
  // A constructor that throws does not run its own destructor, so the thread has to be joined
  // here; destroying a joinable std::thread ends the process.
  try {
    waitUntilActive();
  } catch (...) {
    stop();
    throw;
  }
}

TestWindow::~TestWindow() {
  stop();
  xcb_destroy_window(connection(), window_);
  xcb_flush(connection());
}

void TestWindow::activate() {
  waitUntilActive();
}

bool TestWindow::active() {
  std::lock_guard lock(mutex_);
  return currentlyActive_ == window_;
}

void TestWindow::waitUntilActive() {
  // The harness asks the window manager and waits for the focus; the launcher's own windows in
  // this process keep handling their events meanwhile.
  if (!testsupport::activateWindow(window_, [] { QCoreApplication::processEvents(); }))
    throw std::runtime_error("the test window did not become active");
  // The property is read directly because the thread may not have handled its notification yet,
  // and active() would then still return the old value.
  std::lock_guard lock(mutex_);
  currentlyActive_ = x().cardinal(root(), activeWindow_).value_or(0);
}

std::vector<TestWindow::KeyPress> TestWindow::keyPresses() {
  std::lock_guard lock(mutex_);
  return keyPresses_;
}

void TestWindow::handle(xcb_generic_event_t* event) {
  switch (event->response_type & 0x7f) {
    case XCB_KEY_PRESS: {
      auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
      keyPresses_.push_back({press->detail, press->state});
      break;
    }
    case XCB_PROPERTY_NOTIFY: {
      auto* change = reinterpret_cast<xcb_property_notify_event_t*>(event);
      // The event names the changed property but not its value, so the new active window is
      // fetched from the server; other root properties are ignored.
      if (change->window == root() && change->atom == activeWindow_)
        currentlyActive_ = x().cardinal(root(), activeWindow_).value_or(0);
      break;
    }
  }
}

}  // namespace clipboardtest
