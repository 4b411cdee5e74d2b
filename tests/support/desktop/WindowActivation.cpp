/*
 * Makes an X window active by messaging the root window, then watching until the root property
 * names the window and the keyboard focus lies in it, both in the same look. activateWindow
 * selects events first, then loops: look, ask when the last request is old enough, drain the event
 * queue, run the callback, sleep in poll. The helpers make blocking round trips on that one
 * connection, and a failed request counts as "not active yet" rather than as an error.
 */
#include "tests/support/desktop/WindowActivation.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto askAgainAfter = std::chrono::milliseconds(500);

// xcb hands out replies as malloc'ed blocks that the caller owns, so the deleter has to be free,
// not delete.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t atomNamed(xcb_connection_t* x, const char* name) {
  Reply<xcb_intern_atom_reply_t> atom(
      xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, std::strlen(name), name), nullptr),
      &std::free);
  return atom ? atom->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The window the window manager names as active on the root; none when it names none.
xcb_window_t activeWindow(xcb_connection_t* x, xcb_window_t root, xcb_atom_t property) {
  Reply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(x, xcb_get_property(x, 0, root, property, XCB_ATOM_WINDOW, 0, 1),
                             nullptr),
      &std::free);
  // One window id is a single 32-bit item, 4 bytes; a property that is absent or of another type
  // yields length 0.
  if (!reply || xcb_get_property_value_length(reply.get()) != 4)
    return XCB_NONE;
  return *static_cast<xcb_window_t*>(xcb_get_property_value(reply.get()));
}

// Whether the keyboard focus is on `window` or inside it.
bool hasFocus(xcb_connection_t* x, xcb_window_t window) {
  Reply<xcb_get_input_focus_reply_t> focus(
      xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr), &std::free);
  // Toolkits may focus a child window, so the walk climbs from the focus through its parents: with
  // the focus on a child of `window`, the second pass matches. It gives up at a direct child of
  // the root.
  for (xcb_window_t at = focus ? focus->focus : XCB_NONE;
       at != XCB_NONE && at != XCB_INPUT_FOCUS_POINTER_ROOT;) {
    if (at == window)
      return true;
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x, xcb_query_tree(x, at), nullptr),
                                       &std::free);
    if (!tree || tree->parent == tree->root || tree->parent == XCB_NONE)
      return false;
    at = tree->parent;
  }
  return false;
}

void askForActivation(xcb_connection_t* x, xcb_window_t root, xcb_window_t window,
                      xcb_atom_t property) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = property;
  message.data.data32[0] = 2;  // from a pager: honoured even when the user typed elsewhere
  message.data.data32[1] = XCB_CURRENT_TIME;
  // Window managers select these two masks on the root, which is how a message sent there reaches
  // them.
  xcb_send_event(x, 0, root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  // xcb buffers requests; without the flush this one could stay unsent while the caller sleeps in
  // poll.
  xcb_flush(x);
}

}  // namespace

bool activateWindow(std::uint32_t window, std::function<void()> meanwhile,
                    std::chrono::milliseconds limit) {
  xcb_connection_t* x = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(x)) {
    // xcb_connect returns an object even on failure, and that object must be released too.
    xcb_disconnect(x);
    return false;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
  const xcb_atom_t property = atomNamed(x, "_NET_ACTIVE_WINDOW");
  // Selected before the first look, so that no change between the look and the wait is missed.
  const std::uint32_t rootEvents = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &rootEvents);
  const std::uint32_t windowEvents = XCB_EVENT_MASK_FOCUS_CHANGE;
  xcb_change_window_attributes(x, window, XCB_CW_EVENT_MASK, &windowEvents);

  const auto deadline = Clock::now() + limit;
  // Backdated by one full interval so that the first pass asks at once.
  auto askedAt = Clock::now() - askAgainAfter;
  bool active = false;
  while (!(active = activeWindow(x, root, property) == window && hasFocus(x, window))) {
    const auto now = Clock::now();
    if (now >= deadline || xcb_connection_has_error(x))
      break;
    if (now - askedAt >= askAgainAfter) {
      askForActivation(x, root, window, property);
      askedAt = now;
    }
    // Any focus or property event wakes the next look; events the replies brought along already
    // sit in xcb's queue.
    bool queued = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(x)) {
      std::free(event);
      queued = true;
    }
    if (meanwhile)
      meanwhile();
    // Drained events may mean the state has changed, so the loop sleeps only when there were none
    // and otherwise looks again at once.
    if (!queued) {
      const auto untilAsking = askedAt + askAgainAfter - now;
      auto wait = std::min<Clock::duration>(untilAsking, deadline - now);
      if (meanwhile)
        wait = std::min<Clock::duration>(wait, std::chrono::milliseconds(10));
      // The cast drops fractions of a millisecond, so 0.4 ms would become a timeout of 0 and the
      // loop would spin; adding 1 makes it 1 ms.
      pollfd readable{xcb_get_file_descriptor(x), POLLIN, 0};
      ::poll(&readable, 1,
             static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()) +
                 1);
    }
  }
  xcb_disconnect(x);
  return active;
}

}  // namespace testsupport
