/*
 * Finds which window has the user's attention, reads what tells its program apart, and can bring a
 * window forward or send it key strokes, all over one X connection opened here. Questions to the
 * server block for one or more round trips, while the acting methods queue requests and flush
 * them, so their return does not mean that the effect has taken place. Window ids are bare numbers
 * that other programs can destroy at any moment, so an id from one call may be gone by the next.
 */
#include "Sources/OrvaneLauncher/X11/XcbWindows.h"

#include <unistd.h>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <vector>

#include "Sources/OrvaneLauncher/X11/XcbConnection.h"

namespace launcher {
namespace {

// Texts are short; a property longer than this is not a name.
constexpr std::uint32_t longestText = 4096;

}  // namespace

std::unique_ptr<XcbWindows> XcbWindows::open() {
  std::unique_ptr<XcbConnection> x = XcbConnection::open();
  if (!x)
    return nullptr;
  return std::unique_ptr<XcbWindows>(new XcbWindows(std::move(x)));
}

XcbWindows::XcbWindows(std::unique_ptr<XcbConnection> x) : x_(std::move(x)) {}

XcbWindows::~XcbWindows() = default;

std::optional<XcbWindows::Window> XcbWindows::activeWindow() const {
  xcb_atom_t active = x_->atom("_NET_ACTIVE_WINDOW");
  // Reading zero bytes only tests whether the property exists. If it does, its value is final: a
  // value of no window gives nothing and does not fall through to the input focus below.
  if (x_->property(x_->root(), active, 0)) {
    std::optional<std::uint32_t> window = x_->cardinal(x_->root(), active);
    if (!window || *window == XCB_WINDOW_NONE)
      return std::nullopt;
    return *window;
  }
  auto focus =
      xcbReply(xcb_get_input_focus_reply(x_->get(), xcb_get_input_focus(x_->get()), nullptr));
  // None and PointerRoot are special focus values, not window ids, so they must not reach the walk
  // up the tree.
  if (!focus || focus->focus == XCB_WINDOW_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT ||
      focus->focus == x_->root())
    return std::nullopt;
  // The focus often sits on an inner child window, which carries no identity of its own.
  return topLevel(focus->focus);
}

// The nearest ancestor-or-self that carries WM_CLASS, the mark of a client's top-level window.
std::optional<XcbWindows::Window> XcbWindows::topLevel(Window window) const {
  while (window != XCB_WINDOW_NONE && window != x_->root()) {
    if (x_->property(window, XCB_ATOM_WM_CLASS, 0))
      return window;
    auto tree =
        xcbReply(xcb_query_tree_reply(x_->get(), xcb_query_tree(x_->get(), window), nullptr));
    if (!tree)
      return std::nullopt;
    window = tree->parent;
  }
  return std::nullopt;
}

bool XcbWindows::ownWindow(Window window) const {
  std::optional<std::uint32_t> pid = x_->cardinal(window, x_->atom("_NET_WM_PID"));
  // A window without the property counts as another program's.
  return pid && *pid == static_cast<std::uint32_t>(::getpid());
}

bool XcbWindows::exists(Window window) const {
  auto attributes = xcbReply(xcb_get_window_attributes_reply(
      x_->get(), xcb_get_window_attributes(x_->get(), window), nullptr));
  // For an id that is gone the server sends an error instead of a reply, which arrives here as
  // null.
  return attributes != nullptr;
}

std::string XcbWindows::text(Window window, const char* property) const {
  std::optional<XcbConnection::Property> value =
      x_->property(window, x_->atom(property), longestText);
  // Format 8 means a string of bytes; 16 or 32 would be numbers, so these read as no text, just
  // like a missing property.
  if (!value || value->format != 8)
    return {};
  return value->bytes;
}

XcbWindows::Identity XcbWindows::identity(Window window) const {
  Identity identity;
  identity.gtkApplicationId = text(window, "_GTK_APPLICATION_ID");
  identity.kdeDesktopFile = text(window, "_KDE_NET_WM_DESKTOP_FILE");
  identity.title = text(window, "_NET_WM_NAME");
  if (identity.title.empty())
    identity.title = text(window, "WM_NAME");
  // WM_CLASS is two NUL-terminated strings: the instance, then the class.
  std::optional<XcbConnection::Property> wmClass =
      x_->property(window, XCB_ATOM_WM_CLASS, longestText);
  if (wmClass && wmClass->format == 8) {
    const std::string& bytes = wmClass->bytes;
    std::size_t end = bytes.find('\0');
    identity.windowInstance = bytes.substr(0, end);
    // For "xterm\0XTerm\0", end is 5 and classEnd is 11, so the class is the 5 bytes from offset
    // 6. With no NUL at all, the whole value is the instance and the class stays empty.
    if (end != std::string::npos) {
      std::size_t classEnd = bytes.find('\0', end + 1);
      identity.windowClass = bytes.substr(
          end + 1, classEnd == std::string::npos ? std::string::npos : classEnd - end - 1);
    }
  }
  return identity;
}

void XcbWindows::activate(Window window) const {
  // Without this property on the root, no window manager is taken to be listening, so the focus is
  // set directly.
  if (!x_->property(x_->root(), x_->atom("_NET_ACTIVE_WINDOW"), 0)) {
    xcb_set_input_focus(x_->get(), XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
    xcb_flush(x_->get());
    return;
  }
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = x_->atom("_NET_ACTIVE_WINDOW");
  message.data.data32[0] = 2;  // source: a pager, which the user drives directly
  message.data.data32[1] = XCB_CURRENT_TIME;
  // The message goes to the root under the substructure masks, because that is where a window
  // manager listens for such requests.
  xcb_send_event(x_->get(), 0, x_->root(),
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(x_->get());
}

bool XcbWindows::canSynthesiseKeys() const {
  // The reply belongs to xcb's cache and must not be freed, so it is not wrapped in xcbReply().
  const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(x_->get(), &xcb_test_id);
  return xtest != nullptr && xtest->present != 0;
}

bool XcbWindows::typeKeys(const std::vector<std::uint32_t>& symbols) const {
  if (!canSynthesiseKeys())
    return false;
  const xcb_setup_t* setup = xcb_get_setup(x_->get());
  xcb_keycode_t first = setup->min_keycode;
  auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  auto mapping = xcbReply(xcb_get_keyboard_mapping_reply(
      x_->get(), xcb_get_keyboard_mapping(x_->get(), first, count), nullptr));
  if (!mapping)
    return false;
  const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
  int perKey = mapping->keysyms_per_keycode;
  // The key that carries the symbol, looking through the first group's plain level first.
  auto keycodeOf = [&](std::uint32_t keysym) -> xcb_keycode_t {
    // Columns form the outer loop, so a key with the symbol in column 0 wins over a lower keycode
    // that has it in a later column. The table is flat: with 7 symbols per key and first at 8,
    // index 14 is key 2, column 0, hence keycode 10.
    for (int column = 0; column < perKey; ++column) {
      for (int key = 0; key < count; ++key) {
        if (keysyms[key * perKey + column] == keysym)
          return static_cast<xcb_keycode_t>(first + key);
      }
    }
    // Zero is free to mean "not found", since X keycodes start at 8.
    return 0;
  };
  std::vector<xcb_keycode_t> keys;
  // Every symbol is resolved before any key is pressed, so an unknown one fails without leaving
  // keys held down.
  for (std::uint32_t keysym : symbols) {
    keys.push_back(keycodeOf(keysym));
    if (keys.back() == 0)
      return false;
  }
  for (xcb_keycode_t key : keys)
    xcb_test_fake_input(x_->get(), XCB_KEY_PRESS, key, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
  // Releasing in reverse keeps modifiers held around the key: Control, V gives Control down, V
  // down, V up, Control up.
  for (auto key = keys.rbegin(); key != keys.rend(); ++key)
    xcb_test_fake_input(x_->get(), XCB_KEY_RELEASE, *key, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0,
                        0);
  xcb_flush(x_->get());
  return true;
}

}  // namespace launcher
