// The global hot key on a real X server: macOS key codes and modifier names, the grab with and
// without lock keys, a combination another client holds, and a changed keyboard mapping.
#include <memory>

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <QSignalSpy>
#include <QTest>

#include <X11/keysym.h>

#include "Sources/OrvaneLauncher/X11/GlobalHotKey.h"
#include "Sources/OrvaneLauncher/X11/HotKeyCombination.h"
#include "tests/Sources/OrvaneLauncher/Views/DesktopApplication.h"
#include "tests/Sources/OrvaneLauncher/X11/OtherClientGrab.h"

namespace launcher {
namespace {

using paneltest::pressKeys;
using paneltest::waitLimitMs;

TEST(HotKeyCombinationTest, ModifierNamesAreCaseSensitiveAndUnknownOnesAddNothing) {
  const struct {
    std::vector<std::string> names;
    unsigned expected;
  } cases[] = {
      {{"option"}, hotKeyAlt},
      {{"command", "shift"}, hotKeySuper | hotKeyShift},
      {{"Command"}, 0},
      {{}, 0},
      {{"control", "control", "hyper"}, hotKeyControl},
      {{"option", "command", "control", "shift"},
       hotKeyAlt | hotKeySuper | hotKeyControl | hotKeyShift},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(hotKeyModifiers(item.names), item.expected) << ::testing::PrintToString(item.names);
  }
}

TEST(HotKeyCombinationTest, MacKeyCodesNameTheKeysOfTheAnsiKeyboard) {
  const struct {
    std::uint32_t code;
    std::optional<std::uint32_t> keysym;
  } cases[] = {
      {49, XK_space},  {0, XK_a},      {8, XK_c},          {9, XK_v},
      {18, XK_1},      {29, XK_0},     {36, XK_Return},    {48, XK_Tab},
      {53, XK_Escape}, {122, XK_F1},   {111, XK_F12},      {123, XK_Left},
      {126, XK_Up},    {44, XK_slash}, {52, std::nullopt}, {200, std::nullopt},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(keysymForMacKeyCode(item.code), item.keysym) << item.code;
  }
}

TEST(GlobalHotKeyTest, APressOfTheCombinationIsReportedAlsoWithCapsLockOn) {
  GlobalHotKey hotKey;
  QSignalSpy presses(&hotKey, &GlobalHotKey::pressed);
  ASSERT_EQ(hotKey.apply(49, {"option"}), 0);

  pressKeys("alt+space");
  ASSERT_TRUE(QTest::qWaitFor([&] { return presses.count() == 1; }, waitLimitMs));
  EXPECT_GT(presses.at(0).at(0).value<std::uint32_t>(), 0u);

  // Other combinations of the same key are not ours.
  pressKeys("ctrl+space");
  pressKeys("space");
  pressKeys("Caps_Lock");
  pressKeys("alt+space");
  pressKeys("Caps_Lock");
  ASSERT_TRUE(QTest::qWaitFor([&] { return presses.count() == 2; }, waitLimitMs));

  // A new combination replaces the old one.
  ASSERT_EQ(hotKey.apply(40, {"control", "shift"}), 0);
  pressKeys("alt+space");
  pressKeys("ctrl+shift+k");
  ASSERT_TRUE(QTest::qWaitFor([&] { return presses.count() == 3; }, waitLimitMs));
  QCoreApplication::processEvents();
  EXPECT_EQ(presses.count(), 3);
}

TEST(GlobalHotKeyTest, ACombinationAnotherClientHoldsIsRefusedWithBadAccessAndNothingIsHeld) {
  GlobalHotKey hotKey;
  const std::uint16_t altSuper = XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
  {
    // Only the plain variant is taken: the grabs of its lock-key variants succeed, and the
    // refusal must let them go again.
    OtherClientGrab other(XK_space, altSuper);
    EXPECT_EQ(hotKey.apply(49, {"option", "command"}), 10);  // BadAccess
  }
  // While the refused hot key still lives, another client can take every variant (each grab
  // below fails its test when one is still held here).
  const std::uint16_t lockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                        XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
  for (std::uint16_t locks : lockVariants) {
    OtherClientGrab afterwards(XK_space, static_cast<std::uint16_t>(altSuper | locks));
  }
  // Once the other client is gone the same combination is ours.
  EXPECT_EQ(hotKey.apply(49, {"option", "command"}), 0);
}

TEST(GlobalHotKeyTest, AKeyCodeWithoutAKeyIsRefused) {
  GlobalHotKey hotKey;
  EXPECT_EQ(hotKey.apply(52, {"option"}), GlobalHotKey::statusNoSuchKey);
}

// Puts `keysym` on key code `keycode` (alone), as a layout switch does.
void mapKey(xcb_keycode_t keycode, xcb_keysym_t keysym) {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  auto* map = xcb_get_keyboard_mapping_reply(
      connection, xcb_get_keyboard_mapping(connection, keycode, 1), nullptr);
  std::vector<xcb_keysym_t> symbols(map->keysyms_per_keycode, XCB_NO_SYMBOL);
  symbols[0] = keysym;
  xcb_generic_error_t* error = xcb_request_check(
      connection, xcb_change_keyboard_mapping_checked(connection, 1, keycode,
                                                      map->keysyms_per_keycode, symbols.data()));
  EXPECT_EQ(error, nullptr);
  free(error);
  free(map);
  xcb_disconnect(connection);
}

TEST(GlobalHotKeyTest, AChangedKeyboardMappingGrabsTheCombinationAgain) {
  GlobalHotKey hotKey;
  QSignalSpy regrabs(&hotKey, &GlobalHotKey::regrabbed);
  QSignalSpy presses(&hotKey, &GlobalHotKey::pressed);
  ASSERT_EQ(hotKey.apply(122, {"control"}), 0);  // Ctrl+F1
  mapKey(250, XK_F1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !regrabs.isEmpty(); }, waitLimitMs));
  EXPECT_EQ(regrabs.last().at(0).toInt(), 0);
  pressKeys("ctrl+F1");
  EXPECT_TRUE(QTest::qWaitFor([&] { return presses.count() == 1; }, waitLimitMs));
  mapKey(250, XCB_NO_SYMBOL);
}

}  // namespace
}  // namespace launcher
