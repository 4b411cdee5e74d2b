/*
 * Wraps an xcb connection with its screen's root window and a cache of atoms, and offers helpers
 * for properties and selections. open makes a connection of its own that the destructor closes,
 * while application borrows the one Qt holds and leaves it open. Requests without a reply, such as
 * creating a window or notifying a requestor, stay in xcb's buffer until a flush or a call that
 * waits for an answer.
 */
#include "Sources/OrvaneLauncher/X11/XcbConnection.h"

#include <cstdlib>

#include <QGuiApplication>

namespace launcher {

namespace {

xcb_window_t rootOfScreen(xcb_connection_t* connection, int screenNumber) {
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
    xcb_screen_next(&screens);
  return screens.data->root;
}

// The screen that $DISPLAY names (":0.1" is screen 1); 0 when it names none.
int screenOfDisplay() {
  int screen = 0;
  char* host = nullptr;
  int display = 0;
  if (xcb_parse_display(nullptr, &host, &display, &screen) == 0)
    screen = 0;
  // The host name is allocated by xcb and is the caller's to free, though only the screen is
  // wanted.
  std::free(host);
  return screen;
}

}  // namespace

// The connection must be free of errors, because the root window is read from its setup data here.
XcbConnection::XcbConnection(xcb_connection_t* connection, int screenNumber, bool owned)
    : connection_(connection),
      screenNumber_(screenNumber),
      root_(rootOfScreen(connection, screenNumber)),
      owned_(owned) {}

std::unique_ptr<XcbConnection> XcbConnection::open() {
  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
  // xcb_connect returns an object even on failure, and that still has to be released.
  if (xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);
    return nullptr;
  }
  return std::unique_ptr<XcbConnection>(new XcbConnection(connection, screenNumber, true));
}

XcbConnection* XcbConnection::application() {
  // Kept until the application goes, which closes the connection and with it the atoms' worth.
  static std::unique_ptr<XcbConnection> borrowed;
  auto* x11 =
      qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
  if (connection == nullptr)
    return nullptr;
  // Atom numbers belong to one server, so a new connection gets a new wrapper with an empty cache.
  // The static keeps ownership; callers must not delete the pointer.
  if (!borrowed || borrowed->connection_ != connection) {
    borrowed.reset(new XcbConnection(connection, screenOfDisplay(), false));
    QObject::connect(qGuiApp, &QObject::destroyed, [] { borrowed.reset(); });
  }
  return borrowed.get();
}

XcbConnection::~XcbConnection() {
  if (owned_)
    xcb_disconnect(connection_);
}

xcb_atom_t XcbConnection::atom(std::string_view name) const {
  if (auto known = atoms_.find(std::string(name)); known != atoms_.end())
    return known->second;
  auto reply = xcbReply(xcb_intern_atom_reply(
      connection_,
      xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()),
      nullptr));
  // A failure is not cached, so the next call asks again.
  if (!reply)
    return XCB_ATOM_NONE;
  atoms_.emplace(name, reply->atom);
  return reply->atom;
}

// With remove set, the server deletes the property only if this read reaches its end; otherwise it
// stays and bytesAfter is above 0. A property that is set but empty gives empty bytes, not
// nullopt.
std::optional<XcbConnection::Property> XcbConnection::property(xcb_window_t window, xcb_atom_t name,
                                                               std::uint32_t maxBytes,
                                                               bool remove) const {
  // The server counts in four-byte units, rounded up here: 10 bytes become 3 units, so up to 12
  // can come back.
  std::uint32_t longs = maxBytes / 4 + (maxBytes % 4 != 0 ? 1 : 0);
  auto reply =
      xcbReply(xcb_get_property_reply(connection_,
                                      xcb_get_property(connection_, remove ? 1 : 0, window, name,
                                                       XCB_GET_PROPERTY_TYPE_ANY, 0, longs),
                                      nullptr));
  if (!reply || reply->type == XCB_ATOM_NONE)
    return std::nullopt;
  Property property;
  property.type = reply->type;
  property.format = reply->format;
  property.bytesAfter = reply->bytes_after;
  property.bytes.assign(static_cast<const char*>(xcb_get_property_value(reply.get())),
                        static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
  return property;
}

std::optional<std::uint32_t> XcbConnection::cardinal(xcb_window_t window, xcb_atom_t name) const {
  std::optional<Property> value = property(window, name, 4);
  // The type is not checked. Of a longer list the first value is returned, as the read stops after
  // four bytes.
  if (!value || value->format != 32 || value->bytes.size() != 4)
    return std::nullopt;
  std::uint32_t number = 0;
  value->bytes.copy(reinterpret_cast<char*>(&number), 4);
  return number;
}

xcb_window_t XcbConnection::createHelperWindow() const {
  xcb_window_t window = xcb_generate_id(connection_);
  // Makes the server report property changes on this window as events.
  std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  return window;
}

void XcbConnection::notifyRequestor(const xcb_selection_request_event_t& request,
                                    xcb_atom_t property) const {
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = request.time;
  notify.requestor = request.requestor;
  notify.selection = request.selection;
  notify.target = request.target;
  // By the ICCCM, XCB_ATOM_NONE here tells the requestor that the conversion was refused.
  notify.property = property;
  xcb_send_event(connection_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&notify));
}

// The server handles a connection's requests in order, so once this reply arrives the earlier ones
// have been processed. The answer itself is unused.
void XcbConnection::sync() const {
  std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

}  // namespace launcher
