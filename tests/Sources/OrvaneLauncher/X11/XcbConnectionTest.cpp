// The one connection type on a real X server: a connection of its own and Qt's, borrowed, agree
// on the display's screen and on every atom, and the atoms each keeps are the server's.
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <QGuiApplication>

#include "Sources/OrvaneLauncher/X11/XcbConnection.h"
#include "tests/Sources/OrvaneLauncher/Views/DesktopApplication.h"

namespace launcher {
namespace {

// The server's own name for `atom`, asked afresh.
std::string nameOf(const XcbConnection& x, xcb_atom_t atom) {
  auto reply =
      xcbReply(xcb_get_atom_name_reply(x.get(), xcb_get_atom_name(x.get(), atom), nullptr));
  if (!reply)
    return {};
  return {xcb_get_atom_name_name(reply.get()),
          static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get()))};
}

TEST(XcbConnectionTest, OwnAndQtsConnectionsAgreeOnTheScreenAndOnEveryAtom) {
  std::unique_ptr<XcbConnection> own = XcbConnection::open();
  ASSERT_NE(own, nullptr);
  XcbConnection* qt = XcbConnection::application();
  ASSERT_NE(qt, nullptr);
  EXPECT_EQ(qt->get(), qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection());
  EXPECT_EQ(XcbConnection::application(), qt);
  EXPECT_EQ(qt->screenNumber(), own->screenNumber());
  EXPECT_EQ(qt->root(), own->root());

  // A predefined atom, one the window manager interned, and one new to the server; each asked
  // twice, the second time from what the connection keeps.
  for (const char* name : {"WM_CLASS", "_NET_ACTIVE_WINDOW", "ORVANE_CONNECTION_TEST"}) {
    const xcb_atom_t atom = own->atom(name);
    ASSERT_NE(atom, xcb_atom_t{XCB_ATOM_NONE}) << name;
    EXPECT_EQ(nameOf(*own, atom), name);
    EXPECT_EQ(own->atom(name), atom) << name;
    EXPECT_EQ(qt->atom(name), atom) << name;
    EXPECT_EQ(qt->atom(name), atom) << name;
  }
  EXPECT_EQ(own->atom("WM_CLASS"), xcb_atom_t{XCB_ATOM_WM_CLASS});
  EXPECT_NE(own->atom("ORVANE_CONNECTION_TEST_A"), own->atom("ORVANE_CONNECTION_TEST_B"));
}

}  // namespace
}  // namespace launcher
