#include "Sources/OrvaneLauncher/X11/XcbConnection.h"

#include <cstdlib>

namespace launcher {

std::unique_ptr<XcbConnection> XcbConnection::open() {
  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);
    return nullptr;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
    xcb_screen_next(&screens);
  return std::unique_ptr<XcbConnection>(new XcbConnection(connection, screens.data->root));
}

XcbConnection::~XcbConnection() {
  xcb_disconnect(connection_);
}

xcb_atom_t XcbConnection::atom(std::string_view name) const {
  auto reply = xcbReply(xcb_intern_atom_reply(
      connection_,
      xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()),
      nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::optional<XcbConnection::Property> XcbConnection::property(xcb_window_t window, xcb_atom_t name,
                                                               std::uint32_t maxBytes,
                                                               bool remove) const {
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
  if (!value || value->format != 32 || value->bytes.size() != 4)
    return std::nullopt;
  std::uint32_t number = 0;
  value->bytes.copy(reinterpret_cast<char*>(&number), 4);
  return number;
}

xcb_window_t XcbConnection::createHelperWindow() const {
  xcb_window_t window = xcb_generate_id(connection_);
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
  notify.property = property;
  xcb_send_event(connection_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&notify));
}

}  // namespace launcher
