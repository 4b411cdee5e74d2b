#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace launcher {

// One connection to the X server, the one type every X11 piece of the launcher talks through:
// either a connection of its own to the display named by $DISPLAY (open()), closed with this
// object, or Qt's own connection (application()), which Qt keeps. It holds the atoms interned
// through it, so each name costs one round trip per connection. Requests that wait only for the
// server (atoms, properties) are quick; nothing here waits for another client.
//
// Use an object from one thread at a time; the application's connection from the main thread
// only.
class XcbConnection {
 public:
  // A connection of its own; nothing when no X server can be reached.
  static std::unique_ptr<XcbConnection> open();
  // Qt's connection, while the application lives; nothing when it runs on no X11 display.
  static XcbConnection* application();
  ~XcbConnection();
  XcbConnection(const XcbConnection&) = delete;
  XcbConnection& operator=(const XcbConnection&) = delete;

  xcb_connection_t* get() const { return connection_; }
  // The screen named by $DISPLAY, and its root window.
  int screenNumber() const { return screenNumber_; }
  xcb_window_t root() const { return root_; }
  bool broken() const { return xcb_connection_has_error(connection_) != 0; }

  // The atom of `name`, interned on first use.
  xcb_atom_t atom(std::string_view name) const;

  struct Property {
    xcb_atom_t type = XCB_ATOM_NONE;
    std::uint8_t format = 0;
    std::string bytes;
    std::uint32_t bytesAfter = 0;  // what did not fit in the requested length
  };
  // Up to `maxBytes` of a window's property (of any type), or nothing when it is missing.
  std::optional<Property> property(xcb_window_t window, xcb_atom_t name, std::uint32_t maxBytes,
                                   bool remove = false) const;
  // A property holding one window or one 32-bit number.
  std::optional<std::uint32_t> cardinal(xcb_window_t window, xcb_atom_t name) const;

  // An unmapped 1×1 child of the root that reports property changes.
  xcb_window_t createHelperWindow() const;

  // A selection owner's answer to a request: the property that now holds the data, or
  // XCB_ATOM_NONE to refuse.
  void notifyRequestor(const xcb_selection_request_event_t& request, xcb_atom_t property) const;

  // A round trip: every event the server sent before it has arrived when this returns.
  void sync() const;

 private:
  XcbConnection(xcb_connection_t* connection, int screenNumber, bool owned);

  xcb_connection_t* connection_;
  int screenNumber_;
  xcb_window_t root_;
  bool owned_;
  mutable std::unordered_map<std::string, xcb_atom_t> atoms_;
};

// Frees an xcb reply when it goes.
template <typename Reply>
using XcbReply = std::unique_ptr<Reply, decltype(&free)>;

template <typename Reply>
XcbReply<Reply> xcbReply(Reply* reply) {
  return XcbReply<Reply>(reply, &free);
}

}  // namespace launcher
