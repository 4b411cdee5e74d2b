#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace launcher {

// One connection to the X server named by $DISPLAY, with the few synchronous helpers the
// clipboard code shares. Requests that wait only for the server (atoms, properties) are quick;
// nothing here waits for another client. Use it from one thread at a time.
class XcbConnection {
 public:
  // Nothing when no X server can be reached.
  static std::unique_ptr<XcbConnection> open();
  ~XcbConnection();
  XcbConnection(const XcbConnection&) = delete;
  XcbConnection& operator=(const XcbConnection&) = delete;

  xcb_connection_t* get() const { return connection_; }
  xcb_window_t root() const { return root_; }
  bool broken() const { return xcb_connection_has_error(connection_) != 0; }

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

 private:
  XcbConnection(xcb_connection_t* connection, xcb_window_t root)
      : connection_(connection), root_(root) {}

  xcb_connection_t* connection_;
  xcb_window_t root_;
};

// Frees an xcb reply when it goes.
template <typename Reply>
using XcbReply = std::unique_ptr<Reply, decltype(&free)>;

template <typename Reply>
XcbReply<Reply> xcbReply(Reply* reply) {
  return XcbReply<Reply>(reply, &free);
}

}  // namespace launcher
