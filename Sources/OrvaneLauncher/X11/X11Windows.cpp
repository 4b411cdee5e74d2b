/*
 * Talks to the window manager and X server over the connection Qt already holds, fetched anew by
 * each function that needs it. Marks, shapes and activation are sent as one-way requests and then
 * flushed, since xcb would otherwise keep them buffered; the questions wait for a reply. A null
 * connection gives false, 0 or no action, except that activate falls back to Qt's own call.
 */
#include "Sources/OrvaneLauncher/X11/X11Windows.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QRegion>
#include <QWidget>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include "Sources/OrvaneLauncher/X11/XcbConnection.h"

namespace launcher::X11Windows {

namespace {

// The window manager listens on the root window, so the message goes there and names its subject
// in the window field. The event reaches clients that selected either of the two substructure
// masks on the root, as a window manager does.
void sendToRoot(const XcbConnection& x, xcb_window_t window, xcb_atom_t type,
                const std::uint32_t (&data)[5]) {
  xcb_client_message_event_t message{};
  message.response_type = static_cast<std::uint8_t>(XCB_CLIENT_MESSAGE);
  message.format = 32;
  message.window = window;
  message.type = type;
  for (int index = 0; index < 5; ++index) {
    message.data.data32[index] = data[index];
  }
  xcb_send_event(x.get(), 0, x.root(),
                 static_cast<std::uint32_t>(XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT) |
                     static_cast<std::uint32_t>(XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY),
                 reinterpret_cast<const char*>(&message));
}

}  // namespace

bool compositorRunning() {
  const XcbConnection* x = XcbConnection::application();
  if (x == nullptr) {
    return false;
  }
  // The compositor of screen 0 holds the selection _NET_WM_CM_S0; no owner means that none is
  // running.
  const std::string selection = "_NET_WM_CM_S" + std::to_string(x->screenNumber());
  auto owner = xcbReply(xcb_get_selection_owner_reply(
      x->get(), xcb_get_selection_owner(x->get(), x->atom(selection)), nullptr));
  return owner && owner->owner != XCB_NONE;
}

std::uint32_t windowId(const QWidget& window) {
  return static_cast<std::uint32_t>(window.winId());
}

void markAsPanel(QWidget& window) {
  const XcbConnection* x = XcbConnection::application();
  if (x == nullptr) {
    return;
  }
  const xcb_window_t id = windowId(window);
  // Replacing drops any states set before, so this list has to be complete.
  const std::vector<xcb_atom_t> states = {
      x->atom("_NET_WM_STATE_SKIP_TASKBAR"), x->atom("_NET_WM_STATE_SKIP_PAGER"),
      x->atom("_NET_WM_STATE_ABOVE"), x->atom("_NET_WM_STATE_STICKY")};
  xcb_change_property(x->get(), XCB_PROP_MODE_REPLACE, id, x->atom("_NET_WM_STATE"), XCB_ATOM_ATOM,
                      32, states.size(), states.data());
  // All bits set is the EWMH value for every desktop.
  const std::uint32_t allDesktops = 0xffffffff;
  xcb_change_property(x->get(), XCB_PROP_MODE_REPLACE, id, x->atom("_NET_WM_DESKTOP"),
                      XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
  xcb_flush(x->get());
}

std::uint32_t activeWindow() {
  const XcbConnection* x = XcbConnection::application();
  if (x == nullptr) {
    return 0;
  }
  auto reply = xcbReply(
      xcb_get_property_reply(x->get(),
                             xcb_get_property(x->get(), 0, x->root(), x->atom("_NET_ACTIVE_WINDOW"),
                                              XCB_ATOM_WINDOW, 0, 1),
                             nullptr));
  // An unset property comes back with no bytes and so gives 0.
  if (!reply || xcb_get_property_value_length(reply.get()) < 4) {
    return 0;
  }
  return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
}

bool hasKeyboardFocus(const QWidget& window) {
  const XcbConnection* x = XcbConnection::application();
  if (x == nullptr) {
    return false;
  }
  auto reply =
      xcbReply(xcb_get_input_focus_reply(x->get(), xcb_get_input_focus(x->get()), nullptr));
  // Focus on a child window does not count, as the ids must be equal.
  return reply && reply->focus == windowId(window);
}

void activate(QWidget& window, std::uint32_t time) {
  const XcbConnection* x = XcbConnection::application();
  if (x == nullptr) {
    window.activateWindow();
    return;
  }
  const xcb_window_t id = windowId(window);
  // EWMH reads a user time of 0 on a new window as a wish not to be focused, so an unknown time is
  // not written.
  if (time != 0) {
    xcb_change_property(x->get(), XCB_PROP_MODE_REPLACE, id, x->atom("_NET_WM_USER_TIME"),
                        XCB_ATOM_CARDINAL, 32, 1, &time);
  }
  // Source 1: a normal application acting on the user's behalf, at the time of that action.
  sendToRoot(*x, id, x->atom("_NET_ACTIVE_WINDOW"), {1, time, activeWindow(), 0, 0});
  xcb_flush(x->get());
}

// The new shape replaces the last one, and an empty outline leaves nothing of the window visible.
// Coordinates count from the window's top left corner and must fit 16 bits.
void cutToShape(QWidget& window, const QRegion& outline) {
  const XcbConnection* x = XcbConnection::application();
  if (x == nullptr) {
    return;
  }
  std::vector<xcb_rectangle_t> rectangles;
  for (const QRect& rect : outline) {
    rectangles.push_back({static_cast<std::int16_t>(rect.x()), static_cast<std::int16_t>(rect.y()),
                          static_cast<std::uint16_t>(rect.width()),
                          static_cast<std::uint16_t>(rect.height())});
  }
  xcb_shape_rectangles(x->get(), XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING,
                       XCB_CLIP_ORDERING_UNSORTED, windowId(window), 0, 0,
                       static_cast<std::uint32_t>(rectangles.size()), rectangles.data());
  xcb_flush(x->get());
}

}  // namespace launcher::X11Windows
