/*
 * Answers questions about the desktop over a private X connection that the first call opens and
 * later ones share. The public calls go through connection(), and a null from it turns into an
 * empty list or false. Listing windows also needs the EWMH atoms, while the keyboard and power
 * calls work without them. The queries wait for the server's replies, so they block the calling
 * thread.
 */
#include "Sources/OrvaneLauncher/X11/X11Session.h"

#include <xcb/dpms.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xcb_icccm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Sources/OrvaneLauncher/X11/XcbConnection.h"

namespace launcher {

// xcb is borrowed from x. The destructor body runs before the members go, so the EWMH data is
// wiped while the connection object still exists.
struct X11Session::Connection {
  std::unique_ptr<XcbConnection> x;
  xcb_connection_t* xcb = nullptr;
  xcb_ewmh_connection_t ewmh{};
  bool ewmhReady = false;

  ~Connection() {
    if (ewmhReady)
      xcb_ewmh_connection_wipe(&ewmh);
  }

  // A text property written as UTF8_STRING; empty when it is unset or of another type.
  std::string textProperty(xcb_window_t window, xcb_atom_t property) {
    // The length counts four-byte units, so at most 1024 bytes are read.
    auto reply = xcbReply(xcb_get_property_reply(
        xcb, xcb_get_property(xcb, 0, window, property, x->atom("UTF8_STRING"), 0, 256), nullptr));
    std::string value;
    if (reply && reply->format == 8)
      value.assign(static_cast<const char*>(xcb_get_property_value(reply.get())),
                   xcb_get_property_value_length(reply.get()));
    return value;
  }
};

X11Session::X11Session() = default;
X11Session::~X11Session() = default;

// A failed attempt is remembered too: connection_ is set before anything can fail, and its empty x
// makes later calls return null without trying again.
X11Session::Connection* X11Session::connection() {
  if (connection_)
    return connection_->x ? connection_.get() : nullptr;
  connection_ = std::make_unique<Connection>();
  if (!std::getenv("DISPLAY"))
    return nullptr;
  connection_->x = XcbConnection::open();
  if (!connection_->x)
    return nullptr;
  xcb_connection_t* xcb = connection_->x->get();
  connection_->xcb = xcb;
  connection_->ewmhReady =
      xcb_ewmh_init_atoms_replies(&connection_->ewmh, xcb_ewmh_init_atoms(xcb, &connection_->ewmh),
                                  nullptr) != 0;
  return connection_.get();
}

std::vector<X11Session::Window> X11Session::applicationWindows() {
  std::vector<Window> windows;
  Connection* x = connection();
  if (!x || !x->ewmhReady)
    return windows;
  xcb_ewmh_get_windows_reply_t clients;
  if (!xcb_ewmh_get_client_list_reply(&x->ewmh, xcb_ewmh_get_client_list(&x->ewmh, 0), &clients,
                                      nullptr))
    return windows;
  for (uint32_t i = 0; i < clients.windows_len; ++i) {
    const xcb_window_t id = clients.windows[i];
    // Panels, docks, dialogs and windows kept off the task bar are not applications of their own.
    xcb_ewmh_get_atoms_reply_t atoms;
    // A window that states no type counts as ordinary. One that lists several passes if NORMAL is
    // among them.
    bool ordinary = true;
    if (xcb_ewmh_get_wm_window_type_reply(&x->ewmh, xcb_ewmh_get_wm_window_type(&x->ewmh, id),
                                          &atoms, nullptr)) {
      ordinary = std::find(atoms.atoms, atoms.atoms + atoms.atoms_len,
                           x->ewmh._NET_WM_WINDOW_TYPE_NORMAL) != atoms.atoms + atoms.atoms_len;
      xcb_ewmh_get_atoms_reply_wipe(&atoms);
    }
    if (xcb_ewmh_get_wm_state_reply(&x->ewmh, xcb_ewmh_get_wm_state(&x->ewmh, id), &atoms,
                                    nullptr)) {
      if (std::find(atoms.atoms, atoms.atoms + atoms.atoms_len,
                    x->ewmh._NET_WM_STATE_SKIP_TASKBAR) != atoms.atoms + atoms.atoms_len)
        ordinary = false;
      xcb_ewmh_get_atoms_reply_wipe(&atoms);
    }
    if (!ordinary)
      continue;
    Window window;
    window.applicationId = x->textProperty(id, x->x->atom("_GTK_APPLICATION_ID"));
    // An ordinary window without WM_CLASS is still listed, with both names empty.
    xcb_icccm_get_wm_class_reply_t wmClass;
    if (xcb_icccm_get_wm_class_reply(x->xcb, xcb_icccm_get_wm_class(x->xcb, id), &wmClass,
                                     nullptr)) {
      window.instance = wmClass.instance_name ? wmClass.instance_name : "";
      window.className = wmClass.class_name ? wmClass.class_name : "";
      xcb_icccm_get_wm_class_reply_wipe(&wmClass);
    }
    windows.push_back(std::move(window));
  }
  xcb_ewmh_get_windows_reply_wipe(&clients);
  return windows;
}

bool X11Session::anyKeyDown() {
  Connection* x = connection();
  if (!x)
    return false;
  auto reply = xcbReply(xcb_query_keymap_reply(x->xcb, xcb_query_keymap(x->xcb), nullptr));
  if (!reply)
    return false;
  // The reply is a bit map with one bit per key code: key code 38 is bit 6 of byte 4, so that byte
  // has 0x40 set while the key is down. Modifier keys count as well.
  return std::any_of(std::begin(reply->keys), std::end(reply->keys),
                     [](uint8_t bits) { return bits != 0; });
}

bool X11Session::displayOff() {
  Connection* x = connection();
  if (!x)
    return false;
  // xcb closes the whole connection when it is asked to send a request of an extension the
  // server lacks (Xvfb has no DPMS), so the extension is looked up first.
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(x->xcb, &xcb_dpms_id);
  // The looked-up answer belongs to xcb's cache and must not be freed.
  if (!extension || !extension->present)
    return false;
  auto capable = xcbReply(xcb_dpms_capable_reply(x->xcb, xcb_dpms_capable(x->xcb), nullptr));
  if (!capable || !capable->capable)
    return false;
  // Forcing a level needs DPMS enabled; a server with it switched off would refuse the request.
  xcb_dpms_enable(x->xcb);
  auto forced = xcbReply(
      xcb_request_check(x->xcb, xcb_dpms_force_level_checked(x->xcb, XCB_DPMS_DPMS_MODE_OFF)));
  // The check waits for the server and returns an error or null, so null means the request was
  // accepted.
  return forced == nullptr;
}

}  // namespace launcher
