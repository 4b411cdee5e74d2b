#include "Sources/OrvaneLauncher/X11/X11Windows.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

namespace launcher::X11Windows {

namespace {

xcb_connection_t* connection() {
  auto* x11 =
      qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_window_t rootOf(xcb_connection_t* x) {
  return xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
}

xcb_atom_t atom(xcb_connection_t* x, const char* name) {
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, std::strlen(name), name), nullptr),
      &std::free);
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

void sendToRoot(xcb_connection_t* x, xcb_window_t window, xcb_atom_t type,
                const std::uint32_t (&data)[5]) {
  xcb_client_message_event_t message{};
  message.response_type = static_cast<std::uint8_t>(XCB_CLIENT_MESSAGE);
  message.format = 32;
  message.window = window;
  message.type = type;
  for (int index = 0; index < 5; ++index) {
    message.data.data32[index] = data[index];
  }
  xcb_send_event(x, 0, rootOf(x),
                 static_cast<std::uint32_t>(XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT) |
                     static_cast<std::uint32_t>(XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY),
                 reinterpret_cast<const char*>(&message));
}

}  // namespace

bool compositorRunning() {
  xcb_connection_t* x = connection();
  if (x == nullptr) {
    return false;
  }
  int screen = 0;
  if (const char* display = std::getenv("DISPLAY"); display != nullptr) {
    const std::string name = display;
    if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > name.rfind(':')) {
      screen = std::atoi(name.c_str() + dot + 1);
    }
  }
  const std::string selection = "_NET_WM_CM_S" + std::to_string(screen);
  std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
      xcb_get_selection_owner_reply(x, xcb_get_selection_owner(x, atom(x, selection.c_str())),
                                    nullptr),
      &std::free);
  return owner && owner->owner != XCB_NONE;
}

std::uint32_t windowId(const QWidget& window) {
  return static_cast<std::uint32_t>(window.winId());
}

void markAsPanel(QWidget& window) {
  xcb_connection_t* x = connection();
  if (x == nullptr) {
    return;
  }
  const xcb_window_t id = windowId(window);
  const std::vector<xcb_atom_t> states = {
      atom(x, "_NET_WM_STATE_SKIP_TASKBAR"), atom(x, "_NET_WM_STATE_SKIP_PAGER"),
      atom(x, "_NET_WM_STATE_ABOVE"), atom(x, "_NET_WM_STATE_STICKY")};
  xcb_change_property(x, XCB_PROP_MODE_REPLACE, id, atom(x, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                      states.size(), states.data());
  const std::uint32_t allDesktops = 0xffffffff;
  xcb_change_property(x, XCB_PROP_MODE_REPLACE, id, atom(x, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL,
                      32, 1, &allDesktops);
  xcb_flush(x);
}

std::uint32_t activeWindow() {
  xcb_connection_t* x = connection();
  if (x == nullptr) {
    return 0;
  }
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
      xcb_get_property_reply(
          x,
          xcb_get_property(x, 0, rootOf(x), atom(x, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1),
          nullptr),
      &std::free);
  if (!reply || xcb_get_property_value_length(reply.get()) < 4) {
    return 0;
  }
  return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
}

bool hasKeyboardFocus(const QWidget& window) {
  xcb_connection_t* x = connection();
  if (x == nullptr) {
    return false;
  }
  std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> reply(
      xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr), &std::free);
  return reply && reply->focus == windowId(window);
}

void activate(QWidget& window, std::uint32_t time) {
  xcb_connection_t* x = connection();
  if (x == nullptr) {
    window.activateWindow();
    return;
  }
  const xcb_window_t id = windowId(window);
  if (time != 0) {
    xcb_change_property(x, XCB_PROP_MODE_REPLACE, id, atom(x, "_NET_WM_USER_TIME"),
                        XCB_ATOM_CARDINAL, 32, 1, &time);
  }
  // Source 1: a normal application acting on the user's behalf, at the time of that action.
  sendToRoot(x, id, atom(x, "_NET_ACTIVE_WINDOW"), {1, time, activeWindow(), 0, 0});
  xcb_flush(x);
}

}  // namespace launcher::X11Windows
